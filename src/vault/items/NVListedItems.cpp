/*
 * Keeps an ordered list of items and the count of its visible ones for an owner, whose observers
 * are told of changes to both. The adding methods pick out what to list and pass it to list(),
 * which appends it, registers the listener with each item and notes whether the item is visible.
 * Those marks wait in a plain vector until a lookup needs them in the hash; hide and unhide calls
 * then flip a mark and move the count with it. m_changeMutex spans a whole list change including
 * its notices, while m_mutex guards the values and is released before notices go out.
 */
#include "NVListedItems.h"

#include "NVItem.h"
#include "NVItemHiddenStateListener.h"
#include "platform/objectstore/ObjectID.h"

#include <QSet>

#include <optional>

namespace {

// Item identities by the rule of NVItem::isEqual: the object itself, or its stored record when it has one.
class Identities
{
public:
    bool contains(const NVItem &item) const
    {
        if (m_objects.contains(&item))
            return true;
        // A null ID is not compared, otherwise all items without a stored record would count as
        // the same one.
        const platform::ObjectID id = item.managedObjectID();
        return !id.isNull() && m_records.contains(id);
    }
    void insert(const NVItem &item)
    {
        m_objects.insert(&item);
        const platform::ObjectID id = item.managedObjectID();
        if (!id.isNull())
            m_records.insert(id);
    }

private:
    QSet<const NVItem *> m_objects;
    QSet<platform::ObjectID> m_records;
};

Identities identitiesOf(const NVListedItems::Items &items)
{
    Identities identities;
    for (const auto &item : items) {
        if (item)
            identities.insert(*item);
    }
    return identities;
}

// The stored records of the items of both lists.
QSet<platform::ObjectID> recordsOf(const NVListedItems::Items &listed, const NVListedItems::Items &more)
{
    QSet<platform::ObjectID> records;
    records.reserve(listed.size() + more.size());
    for (const auto *items : { &listed, &more }) {
        for (const auto &item : *items) {
            // Items are dereferenced unchecked, so both lists must be free of nulls.
            const platform::ObjectID id = item->managedObjectID();
            if (!id.isNull())
                records.insert(id);
        }
    }
    return records;
}

} // namespace

// Owner and listener are kept as references and must outlive this object. The owner must also be
// held by a shared_ptr before anything is listed, because list() calls its shared_from_this().
NVListedItems::NVListedItems(
    platform::Observable &owner, NVItemHiddenStateListener &listener, const QString &itemsKey, const QString &countKey)
    : m_owner(owner)
    , m_listener(listener)
    , m_itemsKey(itemsKey)
    , m_countKey(countKey)
{ }

NVListedItems::~NVListedItems()
{
    for (const auto &item : std::as_const(m_items))
        item->unregisterHiddenStateListener(&m_listener);
}

NVListedItems::Items NVListedItems::items() const
{
    std::lock_guard lock(m_mutex);
    return m_items;
}

bool NVListedItems::contains(const NVItem &item) const
{
    std::lock_guard lock(m_mutex);
    for (const auto &listed : m_items) {
        if (listed->isEqual(item))
            return true;
    }
    return false;
}

quint64 NVListedItems::unhiddenItemsCount() const
{
    std::lock_guard lock(m_mutex);
    return m_count;
}

// Lists the given items that are new and returns them in their given order. With A (record 1)
// listed and B (record 1), C (no record), C again and null given, only C is added.
NVListedItems::Items NVListedItems::add(const Items &items)
{
    std::lock_guard change(m_changeMutex);
    Items added;
    int first = 0;
    {
        std::lock_guard lock(m_mutex);
        fileNewMarks();
        // An item is known by its object (every listed one has a mark) or by its stored record. The records of the
        // listed items are gathered only when a given item has one: a drop of new items, listed one by one before
        // they are stored, then costs a constant time per item instead of a pass over the whole list.
        QSet<const NVItem *> given;
        std::optional<QSet<platform::ObjectID>> records;
        for (const auto &item : items) {
            if (!item || m_counted.contains(item.get()) || given.contains(item.get()))
                continue;
            const platform::ObjectID id = item->managedObjectID();
            if (!id.isNull()) {
                if (!records)
                    records = recordsOf(m_items, added);
                if (records->contains(id))
                    continue;
                // Remembered at once, so two given objects with the same stored record are listed
                // once.
                records->insert(id);
            }
            given.insert(item.get());
            added << item;
        }
        // Stays right after m_mutex is released: the list changes only under m_changeMutex, which
        // is still held.
        first = static_cast<int>(m_items.size());
    }
    if (!added.isEmpty())
        list(added, first);
    return added;
}

// Lists the items without any test, so the caller must pass none that is null, repeated or already
// listed.
void NVListedItems::addLoaded(const Items &items)
{
    std::lock_guard change(m_changeMutex);
    int first = 0;
    {
        std::lock_guard lock(m_mutex);
        first = static_cast<int>(m_items.size());
    }
    if (!items.isEmpty())
        list(items, first);
}

// Compares the given items only with those already listed, not with each other; the caller vouches
// that they are distinct.
NVListedItems::Items NVListedItems::addDistinct(const Items &items)
{
    std::lock_guard change(m_changeMutex);
    Items added;
    int first = 0;
    {
        std::lock_guard lock(m_mutex);
        first = static_cast<int>(m_items.size());
        if (m_items.isEmpty()) {
            added = items; // shares the list
            added.removeAll(nullptr);
        } else {
            fileNewMarks();
            const QSet<platform::ObjectID> records = recordsOf(m_items, {});
            added.reserve(items.size());
            for (const auto &item : items) {
                if (!item || m_counted.contains(item.get()))
                    continue;
                const platform::ObjectID id = item->managedObjectID();
                if (!id.isNull() && records.contains(id))
                    continue;
                added << item;
            }
        }
    }
    if (!added.isEmpty())
        list(added, first);
    return added;
}

// Expects m_changeMutex to be held and `first` to be the current size of the list: with three
// items listed and two added, the notices name indexes 3 and 4.
void NVListedItems::list(const Items &added, int first)
{
    const auto indexes = platform::IndexSet::fromRange(first, static_cast<int>(added.size()));
    m_owner.willChange(platform::KeyValueChangeKind::Insertion, indexes, m_itemsKey);
    // Shares the owner's ownership: the items hold it weakly.
    const std::shared_ptr<NVItemHiddenStateListener> listener(m_owner.shared_from_this(), &m_listener);
    quint64 counted = 0;
    {
        std::lock_guard lock(m_mutex);
        if (m_items.isEmpty())
            m_items = added; // shares the list
        else
            m_items.append(added);
        m_newMarks.reserve(m_newMarks.size() + size_t(added.size()));
        for (const auto &item : added) {
            // Registration returns the hidden state and happens under m_mutex: a hide that follows
            // at once waits in itemDidHide until the mark is in place, instead of finding none and
            // leaving the count too high.
            const bool visible = !item->registerHiddenStateListener(listener);
            m_newMarks.push_back(visible);
            counted += visible ? 1 : 0;
        }
        m_count += counted;
    }
    m_owner.didChange(platform::KeyValueChangeKind::Insertion, indexes, m_itemsKey);
    if (counted > 0)
        postCountNotices();
}

// Finds the indexes first, because observers must be told of them before the list changes, then
// removes. For A, B, C, D with B and D given, the indexes are 1 and 3 and A, C remain. Returns the
// listed objects, which may differ from the given ones when they match by stored record.
NVListedItems::Items NVListedItems::remove(const Items &items)
{
    std::lock_guard change(m_changeMutex);
    platform::IndexSet indexes;
    {
        std::lock_guard lock(m_mutex);
        // Has to run before the list shrinks, since waiting marks are matched to items by their
        // place at its end.
        fileNewMarks();
        const Identities given = identitiesOf(items);
        for (int i = 0; i < m_items.size(); ++i) {
            if (given.contains(*m_items.at(i)))
                indexes.add(i);
        }
    }
    if (!indexes.isEmpty())
        m_owner.willChange(platform::KeyValueChangeKind::Removal, indexes, m_itemsKey);
    quint64 uncounted = 0;
    Items unlisted;
    {
        std::lock_guard lock(m_mutex);
        QList<bool> leaving(m_items.size(), false);
        for (int index : indexes)
            leaving[index] = true;
        Items kept;
        for (int i = 0; i < m_items.size(); ++i) {
            const auto &item = m_items.at(i);
            if (!leaving.at(i)) {
                kept << item;
                continue;
            }
            item->unregisterHiddenStateListener(&m_listener);
            // take() gives false for an item without a mark, so only items marked visible lower
            // the count.
            uncounted += m_counted.take(item.get()) ? 1 : 0;
            unlisted << item;
        }
        m_items = kept;
        // A given item that was not listed is not counted, but must not be heard either.
        for (const auto &item : items) {
            if (item)
                item->unregisterHiddenStateListener(&m_listener);
        }
        // The count is unsigned; taking off no more than it holds keeps it from wrapping round.
        m_count -= qMin(uncounted, m_count);
    }
    if (!indexes.isEmpty())
        m_owner.didChange(platform::KeyValueChangeKind::Removal, indexes, m_itemsKey);
    if (uncounted > 0)
        postCountNotices();
    return unlisted;
}

// Acts only on an item marked visible, so a repeated hide or an unlisted item changes nothing.
// Returns false when the count was already 0 although the mark said visible; the count then stays
// 0.
bool NVListedItems::itemDidHide(const NVItem *item)
{
    bool changed = false;
    bool inRange = true;
    {
        std::lock_guard lock(m_mutex);
        fileNewMarks();
        const auto mark = m_counted.find(item);
        if (mark != m_counted.end() && mark.value()) {
            mark.value() = false;
            changed = true;
            inRange = m_count > 0;
            m_count -= inRange ? 1 : 0;
        }
    }
    if (changed)
        postCountNotices();
    return inRange;
}

void NVListedItems::itemDidUnhide(const NVItem *item)
{
    bool changed = false;
    {
        std::lock_guard lock(m_mutex);
        fileNewMarks();
        const auto mark = m_counted.find(item);
        // Only a listed item marked hidden is counted, so a repeated unhide does not count it
        // twice.
        if (mark != m_counted.end() && !mark.value()) {
            mark.value() = true;
            changed = true;
            ++m_count;
        }
    }
    if (changed)
        postCountNotices();
}

// Moves the waiting marks into the hash; the caller holds m_mutex. They belong to the last items
// of the list: with five items and two marks, `first` is 3 and the marks go to items 3 and 4.
void NVListedItems::fileNewMarks()
{
    if (m_newMarks.empty())
        return;
    const qsizetype first = m_items.size() - qsizetype(m_newMarks.size());
    m_counted.reserve(m_counted.size() + qsizetype(m_newMarks.size())); // one rehash for a load's many
    for (size_t i = 0; i < m_newMarks.size(); ++i)
        m_counted.insert(m_items.at(first + qsizetype(i)).get(), m_newMarks[i]);
    // A new vector gives up the storage, which clear() would keep.
    m_newMarks = std::vector<bool>();
}

// Replaces the count alone; the items' marks stay as they are.
void NVListedItems::setUnhiddenItemsCount(quint64 count)
{
    m_owner.postWillChangeOnMainThread(m_countKey);
    {
        std::lock_guard lock(m_mutex);
        m_count = count;
    }
    m_owner.postDidChangeOnMainThread(m_countKey);
}

// Called with m_mutex released, since an observer that reads the count takes that mutex.
void NVListedItems::postCountNotices()
{
    // Main-thread notices arrive after the change anyway; the pair is posted once the count holds its new value.
    m_owner.postWillChangeOnMainThread(m_countKey);
    m_owner.postDidChangeOnMainThread(m_countKey);
}
