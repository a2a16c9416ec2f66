#include "shell/menuapp/NVMenuAppItemList.h"

#include "foundation/ChangeNotices.h"
#include "foundation/logging/DDLog.h"
#include "hiding/operations/NVHideManager.h"
#include "hiding/vaults/NVVaultManager.h"
#include "vault/items/NVItem.h"

#include <QDateTime>
#include <QObject>

#include <algorithm>
#include <limits>

using platform::KeyValueChangeKind;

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

void NVMenuAppItemList::hideManagerProcessingDidChange()
{
    m_datesMayHaveChanged = true;
    changed();
}

void NVMenuAppItemList::readItemsAgain()
{
    m_mostRecent.reset();
    m_mirror.clear();
    const Items items = m_manager ? m_manager->items() : Items();
    m_mirror.reserve(static_cast<std::size_t>(items.size()));
    for (const auto &item : items) {
        if (item)
            m_mirror.emplace_back(item);
    }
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
        // One pass that closes the gaps, in order.
        std::size_t kept = 0;
        auto next = indexes.begin();
        for (std::size_t index = 0; index < m_mirror.size(); ++index) {
            if (next != indexes.end() && static_cast<std::size_t>(*next) == index) {
                ++next;
                continue;
            }
            if (kept != index)
                m_mirror[kept] = std::move(m_mirror[index]);
            ++kept;
        }
        m_mirror.erase(m_mirror.begin() + static_cast<std::ptrdiff_t>(kept), m_mirror.end());
        m_mostRecent.reset();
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
        m_mirror.reserve(static_cast<std::size_t>(newCount));
        for (const int index : indexes) // ascending, so each lands at its final place (at the end for a load's)
            m_mirror.emplace(m_mirror.begin() + index, items.at(index));
        m_mostRecent.reset();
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
        items.append(entry.item);
    return items;
}

NVMenuAppItemList::Items NVMenuAppItemList::recentItemsWithFilter(const NVMenuSearchPattern &filter) const
{
    Items rows;
    if (filter.isEmpty())
        return mostRecentItems();
    for (const auto &entry : m_mirror) {
        const QString path = entry.item->originPath();
        if (path != entry.path || (entry.folded.isEmpty() && !path.isEmpty())) {
            entry.path = path;
            entry.folded = NVMenuSearchPattern::fold(path);
        }
        if (filter.matchesFolded(entry.folded)) {
            rows.append(entry.item);
            if (rows.size() == kMaximumRows)
                break;
        }
    }
    return rows;
}

NVMenuAppItemList::Items NVMenuAppItemList::mostRecentItems() const
{
    // While an operation runs its dates may change at any moment; after it, once.
    const bool readDates = m_datesMayHaveChanged || (m_hideManager && m_hideManager->isProcessing());
    if (m_mostRecent && !readDates)
        return *m_mostRecent;
    m_datesMayHaveChanged = false;
    // One walk keeps the newest entries, newest first; an equal date never passes an earlier entry, so ties stay in
    // the copy's order as a stable sort would leave them.
    std::vector<const Entry *> newest;
    newest.reserve(static_cast<std::size_t>(kMaximumRows) + 1);
    for (const Entry &entry : m_mirror) {
        if (!entry.dated || readDates) {
            entry.lastUsed = lastUsedOf(*entry.item);
            entry.dated = true;
        }
        if (std::ssize(newest) == kMaximumRows && entry.lastUsed <= newest.back()->lastUsed)
            continue;
        const auto place = std::find_if(
            newest.begin(), newest.end(), [&](const Entry *kept) { return entry.lastUsed > kept->lastUsed; });
        newest.insert(place, &entry);
        if (std::ssize(newest) > kMaximumRows)
            newest.pop_back();
    }
    Items rows;
    rows.reserve(std::ssize(newest));
    for (const Entry *entry : newest)
        rows.append(entry->item);
    m_mostRecent = rows;
    return rows;
}
