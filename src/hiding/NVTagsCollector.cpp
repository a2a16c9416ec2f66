/*
 * Keeps an index of tags in step with the items that carry them. A batch is compared with the tag
 * strings recorded for each item at its last processing, the differences are gathered per tag, and
 * the tags are then changed in bulk and dropped if left empty. Three tables work together:
 * m_tagsStorage finds a tag by its string, m_tags holds the observable order, and m_memberships
 * remembers where each item was put. Batches move to the main thread first and enter the tags
 * queue second, while the mutex covers only short table accesses, so observers and the delegate
 * can call back into the getters.
 */
#include "NVTagsCollector.h"

#include "foundation/ChangeNotices.h"
#include "platform/dispatch/MainQueue.h"
#include "vault/FileAttributes.h"
#include "vault/NVFileMetaData.h"
#include "vault/groups/NVTag.h"
#include "vault/items/NVItem.h"

#include <QSet>

namespace {

// Runs `job` on the main thread: at once there, else hopping there and waiting.
void onMainThread(const std::function<void()> &job)
{
    // The caller waits in both branches, so jobs may capture locals by reference. A refused hop
    // means that the job did not run.
    if (platform::isMainThread())
        job();
    else
        (void)platform::runOnMainQueueSync(job); // refused only after the main loop has ended: nothing to show
}

} // namespace

NVTagsCollector::NVTagsCollector(Private)
    : m_tagsQueue(QStringLiteral("Tags"))
{ }

NVTagsCollector::~NVTagsCollector() = default;

// process() and removeItemsInArray() call shared_from_this(), so a collector has to be owned by a
// shared_ptr from the start.
std::shared_ptr<NVTagsCollector> NVTagsCollector::create()
{
    return std::make_shared<NVTagsCollector>(Private());
}

void NVTagsCollector::processItem(const std::shared_ptr<NVItem> &item)
{
    processItemsInArray(Items { item });
}

void NVTagsCollector::processItemsInArray(const Items &items)
{
    processItemsInArray(items, false);
}

void NVTagsCollector::processItemsInArray(const Items &items, bool silently)
{
    process(items, silently, true);
}

void NVTagsCollector::processLoadedItems(const Items &items)
{
    process(items, true, false);
}

void NVTagsCollector::process(const Items &items, bool silently, bool readTags)
{
    if (!platform::isMainThread()) {
        onMainThread([&] { process(items, silently, readTags); });
        return;
    }
    const auto self = shared_from_this(); // delegate calls may drop the owner's reference
    tagsQueue().sync([&] {
        // Membership changes are gathered per tag and made in one list change each: a tag lists thousands of items.
        QHash<QString, Items> additions, removals;
        QStringList order;
        QSet<QString> mayBeEmpty;
        for (const auto &item : items) {
            if (!item || item->removed())
                continue;
            if (readTags)
                item->updateTagNames();
            const QStringList names = item->tagNames();
            // The difference between the two lists decides what moves. With previous {A, B} and
            // names {B, C}, the item is noted for removal from A and for addition to C, and B is
            // left alone.
            const QStringList previous = membershipOf(item.get());
            if (names.isEmpty() && previous.isEmpty())
                continue; // most items carry no tag: nothing to move
            for (const QString &key : previous) {
                if (names.contains(key))
                    continue;
                removals[key] << item;
                // An item can stand twice in a batch with different tags each time. The later look
                // wins, so an addition still pending from the earlier one is withdrawn.
                if (const auto pending = additions.find(key); pending != additions.end())
                    pending->removeAll(item);
                // Only a candidate: whether the tag is really empty is known after the bulk
                // changes below.
                mayBeEmpty.insert(key);
            }
            for (const QString &name : names) {
                std::shared_ptr<NVTag> tag;
                {
                    // The lock ends before appendTag(), which takes the same non-recursive mutex
                    // and sends notices.
                    std::lock_guard lock(m_mutex);
                    if (!m_tagsStorage.contains(name)) {
                        tag = NVTag::tagWithName(name);
                        m_tagsStorage.insert(name, tag);
                    }
                }
                if (tag) {
                    // A new tag enters the list, and the delegate hears of it, before this batch's
                    // items are added to it.
                    appendTag(tag, silently);
                    // A new tag is a candidate too, since its item may lose it again later in the
                    // same batch.
                    mayBeEmpty.insert(name);
                }
                if (const auto pending = removals.find(name); pending != removals.end())
                    pending->removeAll(item);
                if (previous.contains(name))
                    continue;
                // A hash has no useful order, so the names are also listed as first met and the
                // tags are filled in that order.
                if (!additions.contains(name))
                    order << name;
                additions[name] << item;
            }
            // Recorded inside the loop, so that a second occurrence of the item is compared with
            // this result and not with the state before the batch.
            setMembership(item, names);
        }
        // A copy of the table lets the tags change their items without the mutex being held.
        const TagsStorage storage = tagsStorage();
        for (const auto &[key, removed] : removals.asKeyValueRange()) {
            // Withdrawn removals can leave an empty list behind, which is skipped.
            if (const auto tag = storage.value(key); tag && !removed.isEmpty())
                tag->removeItems(removed);
        }
        for (const QString &key : std::as_const(order)) {
            if (const auto tag = storage.value(key))
                tag->addItems(additions.value(key));
        }
        // Only tags left without items go: one emptied early in the batch and carried again later stays.
        Tags dropped;
        {
            std::lock_guard lock(m_mutex);
            for (const QString &key : std::as_const(mayBeEmpty)) {
                const auto tag = m_tagsStorage.value(key);
                if (tag && tag->items().isEmpty()) {
                    m_tagsStorage.remove(key);
                    dropped << tag;
                }
            }
        }
        dropTags(dropped, silently);
    });
}

void NVTagsCollector::removeItem(const std::shared_ptr<NVItem> &item)
{
    removeItemsInArray(Items { item });
}

void NVTagsCollector::removeItemsInArray(const Items &items)
{
    if (!platform::isMainThread()) {
        onMainThread([&] { removeItemsInArray(items); });
        return;
    }
    const auto self = shared_from_this();
    tagsQueue().sync([&] {
        QHash<QString, Items> removals;
        QStringList order;
        for (const auto &item : items) {
            if (!item)
                continue;
            // The tags the item was put in; they are its tag strings as last processed.
            QStringList keys = membershipOf(item.get());
            // Nothing is recorded for an item that was never processed or had no tags then, so its
            // present tag names are used instead.
            if (keys.isEmpty())
                keys = item->tagNames();
            // Erases the entry and with it the collector's own reference to the item.
            setMembership(item, {});
            for (const QString &key : std::as_const(keys)) {
                if (!removals.contains(key))
                    order << key;
                removals[key] << item;
            }
        }
        Tags dropped;
        for (const QString &key : std::as_const(order)) {
            std::shared_ptr<NVTag> tag;
            {
                std::lock_guard lock(m_mutex);
                tag = m_tagsStorage.value(key);
            }
            if (!tag)
                continue;
            tag->removeItems(removals.value(key));
            // A tag that still holds other items stays in the index.
            if (!tag->items().isEmpty())
                continue;
            {
                std::lock_guard lock(m_mutex);
                m_tagsStorage.remove(key);
            }
            dropped << tag;
        }
        dropTags(dropped, false);
    });
}

// The pointer serves only as a key and is not dereferenced. An empty list means that no tags are
// recorded, whether the item is unknown or untagged.
QStringList NVTagsCollector::membershipOf(const NVItem *item) const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_memberships.constFind(item);
    return found == m_memberships.cend() ? QStringList() : found->keys;
}

void NVTagsCollector::setMembership(const std::shared_ptr<NVItem> &item, const QStringList &keys)
{
    std::lock_guard lock(m_mutex);
    // Untagged items get no entry, which keeps the table to the items that are in some tag.
    if (keys.isEmpty())
        m_memberships.remove(item.get());
    else
        m_memberships.insert(item.get(), Membership { item, keys });
}

// Works on the calling thread, outside the tags queue. The recorded membership is not touched, so
// membershipOf() shows the tag only after process() has next looked at the item.
void NVTagsCollector::addTag(const std::shared_ptr<NVTag> &tag, const std::shared_ptr<NVItem> &toItem)
{
    if (!tag || !toItem)
        return;
    const QVariantMap attributes = NVFileMetaData::addTag(tag->title(), toItem->attributes());
    (void)toItem->updateAttributes(attributes); // memory and listeners have it either way; a failed store is logged
    tag->addItem(toItem);
    // For a hidden item the tag goes no further than its attributes and the tag object; nothing is
    // written at the origin path.
    if (toItem->isHidden())
        return;
    // Only the extended attributes (where the tag list lives): the rest of the stored dictionary may be older
    // than the file and must not be written back over it.
    const QVariant extended = attributes.value(QString::fromLatin1(FileAttributes::NSFileExtendedAttributes));
    if (extended.isValid())
        FileAttributes::setAttributesOfItemAtPath(
            { { QString::fromLatin1(FileAttributes::NSFileExtendedAttributes), extended } }, toItem->originPath());
}

void NVTagsCollector::appendTag(const std::shared_ptr<NVTag> &tag, bool silently)
{
    onMainThread([&] {
        int index = 0;
        {
            std::lock_guard lock(m_mutex);
            // The new tag goes to the end, so its index is the count before the append: with three
            // tags it is 3. Both notices carry this index, so the list must not change in between.
            index = static_cast<int>(m_tags.size());
        }
        willChange(
            platform::KeyValueChangeKind::Insertion, platform::IndexSet(index), SELECTOR_KEY(NVTagsCollector, tags));
        {
            std::lock_guard lock(m_mutex);
            m_tags.append(tag);
        }
        didChange(
            platform::KeyValueChangeKind::Insertion, platform::IndexSet(index), SELECTOR_KEY(NVTagsCollector, tags));
        if (!silently) {
            if (const auto listener = delegate())
                listener->tagsCollectorDidAddTag(this, tag);
        }
    });
}

void NVTagsCollector::dropTags(const Tags &dropped, bool silently)
{
    if (dropped.isEmpty())
        return;
    onMainThread([&] {
        // The indexes are positions before the removal and are all gathered first, because each
        // removal shifts the later tags. Dropping B and D from A, B, C, D reports 1 and 3,
        // although D stands at 2 once B is gone.
        platform::IndexSet indexes;
        {
            std::lock_guard lock(m_mutex);
            for (const auto &tag : dropped) {
                const qsizetype index = m_tags.indexOf(tag);
                if (index >= 0)
                    indexes.add(static_cast<int>(index));
            }
        }
        // Tags that are not in the list cause no change notice, but the delegate is still told of
        // them below.
        if (!indexes.isEmpty()) {
            willChange(platform::KeyValueChangeKind::Removal, indexes, SELECTOR_KEY(NVTagsCollector, tags));
            {
                std::lock_guard lock(m_mutex);
                for (const auto &tag : dropped)
                    m_tags.removeOne(tag);
            }
            didChange(platform::KeyValueChangeKind::Removal, indexes, SELECTOR_KEY(NVTagsCollector, tags));
        }
        if (!silently) {
            // The strong reference keeps the delegate alive through the loop. The list has already
            // changed, so tags() no longer contains the tags being reported.
            if (const auto listener = delegate()) {
                for (const auto &tag : dropped)
                    listener->tagsCollectorDidRemoveTag(this, tag);
            }
        }
    });
}

NVTagsCollector::Tags NVTagsCollector::tags() const
{
    std::lock_guard lock(m_mutex);
    return m_tags;
}

qsizetype NVTagsCollector::tagsCount() const
{
    std::lock_guard lock(m_mutex);
    return m_tags.size();
}

// Null when no delegate is set or the delegate is gone; the collector does not keep it alive.
std::shared_ptr<NVTagsCollectorDelegate> NVTagsCollector::delegate() const
{
    std::lock_guard lock(m_mutex);
    return m_delegate.lock();
}

void NVTagsCollector::setDelegate(const std::weak_ptr<NVTagsCollectorDelegate> &delegate)
{
    std::lock_guard lock(m_mutex);
    m_delegate = delegate;
}

NVTagsCollector::TagsStorage NVTagsCollector::tagsStorage() const
{
    std::lock_guard lock(m_mutex);
    return m_tagsStorage;
}

// Replaces the lookup table alone: m_tags and the memberships stay as they are, and no notice is
// sent.
void NVTagsCollector::setTagsStorage(const TagsStorage &storage)
{
    std::lock_guard lock(m_mutex);
    m_tagsStorage = storage;
}

// Returned by value so that sync() is called with the mutex free; the batches run there take the
// mutex themselves.
platform::SerialQueue NVTagsCollector::tagsQueue() const
{
    std::lock_guard lock(m_mutex);
    return m_tagsQueue;
}

void NVTagsCollector::setTagsQueue(const platform::SerialQueue &queue)
{
    std::lock_guard lock(m_mutex);
    m_tagsQueue = queue;
}
