#pragma once

#include "platform/observation/Observable.h"
#include "shell/menuapp/NVMenuSearchPattern.h"

#include <QList>
#include <QString>

#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

class NVHideManager;
class NVItem;
class QObject;
class NVVaultManager;

// The tray panel's copy of the vault manager's items and the choice of its rows. The copy follows the
// manager's indexed "items" notices (taking the manager's list itself while the copy is empty: the load's one
// notice costs no copy of its items); beside it the list keeps each item's last use and its path folded for the
// search, both read when first needed. So choosing the rows never sorts nor folds all items: the five most recent
// are picked in one walk over the kept dates and kept until the copy changes, and a search walks the copy in the
// manager's order and stops at the fifth match. An item's last use changes only at the end of a hide or unhide
// operation: after the hide manager's "processing" notices the next choice reads the dates again, which costs far
// less than an observation of every item.
// Reading every date walks every item (tens of milliseconds at 100,000): when the copy is taken afresh (the
// unlock's load) and when an operation has ended, the dates are read on a worker and handed to the main thread,
// so the first opening of the panel finds them read. A read that a later change of the copy or of the dates
// overtook is dropped and made again; a choice made before a read lands reads on the main thread as before.
class NVMenuAppItemList
{
public:
    using Items = QList<std::shared_ptr<NVItem>>;
    static constexpr qsizetype kMaximumRows = 5;

    NVMenuAppItemList();
    ~NVMenuAppItemList();
    NVMenuAppItemList(const NVMenuAppItemList &) = delete;
    NVMenuAppItemList &operator=(const NVMenuAppItemList &) = delete;

    // Copies the manager's items and follows its notices from now on; a second call while following copies
    // afresh and keeps one observation.
    void setupContent(const std::shared_ptr<NVVaultManager> &manager);
    // Stops following the manager (the lock); the copy keeps its last contents.
    void stopObserving();
    bool isObserving() const { return m_itemsContext != nullptr; }

    // Called after every handled change of the copy or of an item's last use.
    void setChangeHandler(std::function<void()> handler) { m_changed = std::move(handler); }

    // The copy, in the manager's order.
    Items allItems() const;
    qsizetype count() const { return m_items.size(); }
    // Without a search: the most recently used items, newest first (equal dates in the manager's order). With
    // one: the first matching items in the manager's order. At most kMaximumRows.
    Items recentItemsWithFilter(const NVMenuSearchPattern &filter) const;
    // Every item's last use is held and current: choosing the rows reads none.
    bool holdsEveryDate() const;

private:
    struct Folded
    {
        QString path; // the path as last folded, checked at each search so a moved item is folded anew
        QString folded;
    };

    void itemsDidChange(const platform::KeyValueChange &change);
    void readItemsAgain();
    void hideManagerProcessingDidChange();
    // The most recently used items, from the kept rows while the copy and the dates are unchanged.
    Items mostRecentItems() const;
    void changed() const;
    // The copy or the dates changed: a read on a worker in flight no longer answers for them.
    void copyChanged() { ++m_generation; }
    // Reads every date of the copy on a worker unless a read is in flight (it is made again when it lands stale).
    void readDatesInBackground();
    void takeReadDates(quint64 generation, std::vector<qint64> dates);

    std::shared_ptr<NVVaultManager> m_manager;
    // Lives while the manager is followed; its notices, made on any thread, are handled on the main thread.
    std::unique_ptr<QObject> m_itemsContext;
    Items m_items;
    // One per item of the copy once a choice of rows or a search needed them, else empty.
    // Milliseconds since the epoch (the least value for an item never used); kNotRead before it is read.
    static constexpr qint64 kNotRead = std::numeric_limits<qint64>::max();
    mutable std::vector<qint64> m_lastUsed;
    mutable std::vector<Folded> m_folded;
    // The rows without a search as last chosen; dropped by every change of the copy.
    mutable std::optional<Items> m_mostRecent;
    NVHideManager *m_hideManager = nullptr; // the process-wide one
    mutable bool m_datesMayHaveChanged = false;
    quint64 m_generation = 0; // counts the changes of the copy and of the dates
    bool m_readInFlight = false;
    // Held by the list; a read landing after the list is gone finds it expired.
    std::shared_ptr<NVMenuAppItemList *> m_self = std::make_shared<NVMenuAppItemList *>(this);
    std::function<void()> m_changed;
};
