#pragma once

#include "platform/observation/Observable.h"
#include "shell/menuapp/NVMenuSearchPattern.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <set>
#include <vector>

class NVHideManager;
class NVItem;
class QObject;
class NVVaultManager;

// The tray panel's copy of the vault manager's items and the choice of its rows. The copy follows the
// manager's indexed "items" notices; beside it the list keeps the items ordered by their last use (newest
// first) and each item's path folded for the search. So choosing the rows never sorts nor folds all items: the
// five most recent are the first five of the kept order, and a search walks the copy in the manager's order
// and stops at the fifth match. An item's last use changes only at the end of a hide or unhide operation: after
// the hide manager's "processing" notices the next choice reads the dates again and moves the entries whose
// date changed (a walk without a sort, and none while no operation ran), which costs far less at the unlock
// than an observation of every item.
//
// A notice that does not fit the copy is logged and the copy is read again from the manager. Main thread only.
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
    qsizetype count() const { return static_cast<qsizetype>(m_mirror.size()); }
    // Without a search: the most recently used items, newest first (equal dates in the manager's order). With
    // one: the first matching items in the manager's order. At most kMaximumRows.
    Items recentItemsWithFilter(const NVMenuSearchPattern &filter) const;

private:
    struct Entry;
    struct ByRecency
    {
        bool operator()(const Entry *left, const Entry *right) const;
    };

    void itemsDidChange(const platform::KeyValueChange &change);
    void readItemsAgain();
    std::unique_ptr<Entry> makeEntry(const std::shared_ptr<NVItem> &item);
    void dropEntry(Entry *entry);
    void hideManagerProcessingDidChange();
    void updateChangedDates() const;
    void renumber();
    void changed() const;

    std::shared_ptr<NVVaultManager> m_manager;
    // Lives while the manager is followed; its notices, made on any thread, are handled on the main thread.
    std::unique_ptr<QObject> m_itemsContext;
    std::vector<std::unique_ptr<Entry>> m_mirror;
    // Reordered by updateChangedDates() from the const choice of rows.
    mutable std::set<Entry *, ByRecency> m_recency;
    NVHideManager *m_hideManager = nullptr; // the process-wide one
    mutable bool m_datesMayHaveChanged = false;
    std::function<void()> m_changed;
};
