#include "shell/menuapp/NVMenuAppItemList.h"

#include "foundation/ChangeNotices.h"
#include "foundation/logging/DDLog.h"
#include "hiding/operations/NVHideManager.h"
#include "hiding/vaults/NVVaultManager.h"
#include "platform/dispatch/ConcurrentQueue.h"
#include "platform/dispatch/MainQueue.h"
#include "shell/AutomationLog.h"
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

// Removes the entries at `indexes` (ascending) in one pass that keeps the others in their order.
template <typename List> void closeGapsAt(List &list, const platform::IndexSet &indexes)
{
    qsizetype kept = 0;
    auto next = indexes.begin();
    for (qsizetype index = 0; index < static_cast<qsizetype>(list.size()); ++index) {
        if (next != indexes.end() && *next == index) {
            ++next;
            continue;
        }
        if (kept != index)
            list[kept] = std::move(list[index]);
        ++kept;
    }
    list.erase(list.begin() + kept, list.end());
}

// Makes an empty entry at each of `indexes`, ascending places in the list that results.
template <typename List>
void openGapsAt(List &list, const platform::IndexSet &indexes, const typename List::value_type &gap = {})
{
    for (const int index : indexes)
        list.insert(list.begin() + index, gap);
}

} // namespace

NVMenuAppItemList::NVMenuAppItemList() = default;

NVMenuAppItemList::~NVMenuAppItemList()
{
    m_itemsContext.reset();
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
    copyChanged();
    m_datesMayHaveChanged = true;
    const bool processing = m_hideManager && m_hideManager->isProcessing();
    if (m_hideManager && !processing)
        readDatesInBackground();
    changed();
    AutomationLog::write(processing ? QStringLiteral("operations busy") : QStringLiteral("operations idle"));
}

void NVMenuAppItemList::readItemsAgain()
{
    copyChanged();
    m_mostRecent.reset();
    m_lastUsed.clear();
    m_folded.clear();
    m_items = m_manager ? m_manager->items() : Items(); // shares the manager's list
    m_items.removeAll(nullptr);
    readDatesInBackground();
    changed();
}

bool NVMenuAppItemList::holdsEveryDate() const
{
    if (m_datesMayHaveChanged || (m_hideManager && m_hideManager->isProcessing()))
        return false;
    return m_lastUsed.size() == static_cast<std::size_t>(m_items.size())
        && std::find(m_lastUsed.begin(), m_lastUsed.end(), kNotRead) == m_lastUsed.end();
}

void NVMenuAppItemList::readDatesInBackground()
{
    if (m_items.isEmpty() || m_readInFlight)
        return;
    m_readInFlight = true;
    const std::weak_ptr<NVMenuAppItemList *> self = m_self;
    platform::ConcurrentQueue::global().async([self, generation = m_generation, items = m_items]() mutable {
        std::vector<qint64> dates;
        dates.reserve(static_cast<std::size_t>(items.size()));
        for (const auto &item : std::as_const(items))
            dates.emplace_back(lastUsedOf(*item));
        // The items go with the dates, so that the last hold on an item that left meanwhile ends on the main
        // thread, as the copy's own would.
        platform::runOnMainQueueAsync(
            [self, generation, dates = std::move(dates), items = std::move(items)]() mutable {
                if (const auto list = self.lock())
                    (*list)->takeReadDates(generation, std::move(dates));
            });
    });
}

void NVMenuAppItemList::takeReadDates(quint64 generation, std::vector<qint64> dates)
{
    m_readInFlight = false;
    if (generation != m_generation) {
        // Overtaken by a change: read again for the copy of the moment, unless the choices have read it since or
        // an operation runs (its end reads them).
        if (!holdsEveryDate() && !(m_hideManager && m_hideManager->isProcessing()))
            readDatesInBackground();
        return;
    }
    m_lastUsed = std::move(dates);
    m_datesMayHaveChanged = false;
    m_mostRecent.reset();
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
        copyChanged();
        closeGapsAt(m_items, indexes);
        if (!m_lastUsed.empty())
            closeGapsAt(m_lastUsed, indexes);
        if (!m_folded.empty())
            closeGapsAt(m_folded, indexes);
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
        copyChanged();
        if (m_items.isEmpty()) {
            m_items = items; // every item is new: the manager's list is the copy, shared
        } else {
            for (const int index : indexes) // ascending, so each lands at its final place
                m_items.insert(index, items.at(index));
        }
        if (!m_lastUsed.empty())
            openGapsAt(m_lastUsed, indexes, kNotRead); // the few new dates are read by the next choice
        else
            readDatesInBackground(); // none read yet: a vault's load
        if (!m_folded.empty())
            openGapsAt(m_folded, indexes);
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
    return m_items;
}

NVMenuAppItemList::Items NVMenuAppItemList::recentItemsWithFilter(const NVMenuSearchPattern &filter) const
{
    if (filter.isEmpty())
        return mostRecentItems();
    Items rows;
    if (m_folded.size() != static_cast<std::size_t>(m_items.size()))
        m_folded.assign(static_cast<std::size_t>(m_items.size()), Folded());
    for (qsizetype index = 0; index < m_items.size(); ++index) {
        const auto &item = m_items.at(index);
        Folded &entry = m_folded[static_cast<std::size_t>(index)];
        const QString path = item->originPath();
        if (path != entry.path || (entry.folded.isEmpty() && !path.isEmpty())) {
            entry.path = path;
            entry.folded = NVMenuSearchPattern::fold(path);
        }
        if (filter.matchesFolded(entry.folded)) {
            rows.append(item);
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
    if (m_lastUsed.size() != static_cast<std::size_t>(m_items.size()))
        m_lastUsed.assign(static_cast<std::size_t>(m_items.size()), kNotRead);
    // One walk keeps the places of the newest items, newest first; an equal date never passes an earlier item, so
    // ties stay in the copy's order as a stable sort would leave them.
    std::vector<std::size_t> newest;
    newest.reserve(static_cast<std::size_t>(kMaximumRows) + 1);
    for (std::size_t index = 0; index < m_lastUsed.size(); ++index) {
        qint64 &lastUsed = m_lastUsed[index];
        if (lastUsed == kNotRead || readDates)
            lastUsed = lastUsedOf(*m_items.at(static_cast<qsizetype>(index)));
        if (std::ssize(newest) == kMaximumRows && lastUsed <= m_lastUsed[newest.back()])
            continue;
        const auto place = std::find_if(
            newest.begin(), newest.end(), [&](std::size_t kept) { return lastUsed > m_lastUsed[kept]; });
        newest.insert(place, index);
        if (std::ssize(newest) > kMaximumRows)
            newest.pop_back();
    }
    Items rows;
    rows.reserve(std::ssize(newest));
    for (const std::size_t index : newest)
        rows.append(m_items.at(static_cast<qsizetype>(index)));
    m_mostRecent = rows;
    return rows;
}
