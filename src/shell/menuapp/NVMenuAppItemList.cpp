#include "shell/menuapp/NVMenuAppItemList.h"

#include "foundation/ChangeNotices.h"
#include "foundation/logging/DDLog.h"
#include "hiding/operations/NVHideManager.h"
#include "hiding/vaults/NVVaultManager.h"
#include "vault/items/NVItem.h"

#include <QDateTime>
#include <QObject>

#include <limits>

using platform::KeyValueChangeKind;

struct NVMenuAppItemList::Entry
{
    std::shared_ptr<NVItem> item;
    qint64 lastUsed = 0; // ms since the epoch; the key of the recency order, changed only outside the set
    qsizetype index = 0; // place in the copy: breaks ties between equal dates as a stable sort would
    // The path as last folded; checked against the item's path at each search, so a moved item is folded anew.
    mutable QString path;
    mutable QString folded;
};

bool NVMenuAppItemList::ByRecency::operator()(const Entry *left, const Entry *right) const
{
    if (left->lastUsed != right->lastUsed)
        return left->lastUsed > right->lastUsed;
    if (left->index != right->index)
        return left->index < right->index;
    return left < right;
}

namespace {

qint64 lastUsedOf(const NVItem &item)
{
    const QDateTime date = item.lastUsedDate();
    return date.isValid() ? date.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
}

} // namespace

NVMenuAppItemList::NVMenuAppItemList() = default;

NVMenuAppItemList::~NVMenuAppItemList()
{
    m_itemsContext.reset();
    m_recency.clear();
    m_mirror.clear();
}

void NVMenuAppItemList::setupContent(const std::shared_ptr<NVVaultManager> &manager)
{
    m_itemsContext.reset();
    m_manager = manager;
    if (!m_manager)
        return;
    // The notices are made on the thread that changes the list; they are handled here, on the main thread, in
    // order, reading the manager's list of the moment.
    m_itemsContext = std::make_unique<QObject>();
    m_manager->addObserver(
        SELECTOR_KEY(NVVaultManager, items), m_itemsContext.get(), [this](const platform::KeyValueChange &change) {
            if (!change.isPrior)
                itemsDidChange(change);
        });
    // An item's last use changes only when a hide or unhide operation ends, inside the hide manager's
    // processing: its start and end mark the dates to be read again, rather than an observation per item.
    m_hideManager = &NVHideManager::sharedInstance();
    m_hideManager->addObserver(
        QStringLiteral("processing"), m_itemsContext.get(), [this](const platform::KeyValueChange &change) {
            if (!change.isPrior)
                hideManagerProcessingDidChange();
        });
    m_datesMayHaveChanged = false;
    readItemsAgain();
}

void NVMenuAppItemList::stopObserving()
{
    m_itemsContext.reset();
}

std::unique_ptr<NVMenuAppItemList::Entry> NVMenuAppItemList::makeEntry(const std::shared_ptr<NVItem> &item)
{
    auto entry = std::make_unique<Entry>();
    entry->item = item;
    entry->lastUsed = lastUsedOf(*item);
    return entry;
}

void NVMenuAppItemList::dropEntry(Entry *entry)
{
    m_recency.erase(entry);
}

void NVMenuAppItemList::hideManagerProcessingDidChange()
{
    m_datesMayHaveChanged = true;
    changed();
}

void NVMenuAppItemList::updateChangedDates() const
{
    // Only the entries whose date moved change places; the others stay where they are.
    if (!m_datesMayHaveChanged && !(m_hideManager && m_hideManager->isProcessing()))
        return;
    m_datesMayHaveChanged = false;
    for (const auto &entry : m_mirror) {
        const qint64 lastUsed = lastUsedOf(*entry->item);
        if (lastUsed == entry->lastUsed)
            continue;
        m_recency.erase(entry.get());
        entry->lastUsed = lastUsed;
        m_recency.insert(entry.get());
    }
}

void NVMenuAppItemList::renumber()
{
    // Only the ties of the order read the indexes; the entries keep their places in the set while their
    // relative order in the copy is unchanged, which is so for every insertion and removal.
    for (std::size_t index = 0; index < m_mirror.size(); ++index)
        m_mirror[index]->index = static_cast<qsizetype>(index);
}

void NVMenuAppItemList::readItemsAgain()
{
    m_recency.clear();
    m_mirror.clear();
    const Items items = m_manager ? m_manager->items() : Items();
    m_mirror.reserve(static_cast<std::size_t>(items.size()));
    for (const auto &item : items) {
        if (item)
            m_mirror.push_back(makeEntry(item));
    }
    renumber();
    for (const auto &entry : m_mirror)
        m_recency.insert(m_recency.end(), entry.get());
    changed();
}

void NVMenuAppItemList::itemsDidChange(const platform::KeyValueChange &change)
{
    const platform::IndexSet &indexes = change.indexes;
    switch (change.kind) {
    case KeyValueChangeKind::Setting:
        readItemsAgain();
        return;
    case KeyValueChangeKind::Replacement:
        return;
    case KeyValueChangeKind::Removal: {
        if (indexes.isEmpty())
            return;
        const qsizetype mirrorCount = count();
        const Items items = m_manager->items();
        if (indexes.first() < 0 || indexes.last() >= mirrorCount) {
            DDLogError("Menu App: Error observing items. Removed items indexes out of range.");
            readItemsAgain();
            return;
        }
        if (items.size() != mirrorCount - indexes.count()) {
            DDLogError("Menu App: Error observing items. Items count differs from the manager's.");
            readItemsAgain();
            return;
        }
        const QList<int> removed = indexes.toList();
        for (auto it = removed.crbegin(); it != removed.crend(); ++it) {
            dropEntry(m_mirror[static_cast<std::size_t>(*it)].get());
            m_mirror.erase(m_mirror.begin() + *it);
        }
        renumber();
        changed();
        return;
    }
    case KeyValueChangeKind::Insertion: {
        if (indexes.isEmpty())
            return;
        const Items items = m_manager->items();
        const qsizetype newCount = count() + indexes.count();
        if (indexes.first() < 0 || indexes.last() >= newCount || items.size() != newCount) {
            DDLogError("Menu App: Error observing items. Inserted items do not fit the copy.");
            readItemsAgain();
            return;
        }
        std::vector<Entry *> added;
        for (const int index : indexes) { // ascending, so each lands at its final place
            auto entry = makeEntry(items.at(index));
            added.push_back(entry.get());
            m_mirror.insert(m_mirror.begin() + index, std::move(entry));
        }
        // The new entries' indexes must be right before they enter the order; the entries already in it keep
        // their relative places.
        renumber();
        for (Entry *entry : added)
            m_recency.insert(entry);
        changed();
        return;
    }
    }
}

void NVMenuAppItemList::changed() const
{
    if (m_changed)
        m_changed();
}

NVMenuAppItemList::Items NVMenuAppItemList::allItems() const
{
    Items items;
    items.reserve(count());
    for (const auto &entry : m_mirror)
        items.append(entry->item);
    return items;
}

NVMenuAppItemList::Items NVMenuAppItemList::recentItemsWithFilter(const NVMenuSearchPattern &filter) const
{
    Items rows;
    if (filter.isEmpty()) {
        updateChangedDates();
        for (auto it = m_recency.begin(); it != m_recency.end() && rows.size() < kMaximumRows; ++it)
            rows.append((*it)->item);
        return rows;
    }
    for (const auto &entry : m_mirror) {
        const QString path = entry->item->originPath();
        if (path != entry->path || (entry->folded.isEmpty() && !path.isEmpty())) {
            entry->path = path;
            entry->folded = NVMenuSearchPattern::fold(path);
        }
        if (filter.matchesFolded(entry->folded)) {
            rows.append(entry->item);
            if (rows.size() == kMaximumRows)
                break;
        }
    }
    return rows;
}
