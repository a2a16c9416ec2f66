#pragma once

#include "platform/observation/Observable.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <memory>
#include <mutex>
#include <vector>

class NVItem;
class NVItemHiddenStateListener;

// The items a vault, a group or a tag lists, and how many of them are not hidden. The owner is both the
// observable object that announces the changes and the hidden-state listener of every listed item.
//
// One lock guards the list and the count. An item is listed, registered with and counted in one step under it,
// and unlisted, unregistered and uncounted in one step. Each listed item carries a mark: counted or not.
// Registration answers the item's state at that moment and sets the mark; a hidden-state report sets it again and
// moves the count only when the mark changes; reports about items not listed are ignored. Items report their
// changes in the order they were made, so a report still on its way when an item leaves or joins says what
// registration said, and the count stays the number of listed items that are not hidden. It never goes below
// zero. The marks of newly listed items are kept in listing order and filed by item only when one is first looked
// up (a report, a removal, an addition that looks for duplicates): a load lists 100,000 items at once, most of which
// nobody reports about for a while.
//
// List changes announce themselves as indexed notices of the items key on the caller's thread (insertion 2,
// removal 3). One change with its two notices runs at a time, so notices follow the changes in order and an
// item added by two threads at once is listed once; observers of the list must therefore not wait for another
// thread that changes the same list. Count notices reach observers on the main thread.
class NVListedItems
{
public:
    using Items = QList<std::shared_ptr<NVItem>>;

    // `owner` is held by std::shared_ptr whenever items are added; `listener` is the owner itself.
    NVListedItems(platform::Observable &owner, NVItemHiddenStateListener &listener, const QString &itemsKey,
        const QString &countKey);
    // Stops listening to every listed item.
    ~NVListedItems();

    Items items() const;
    // By item equality: two items over one stored record are one item.
    bool contains(const NVItem &item) const;
    quint64 unhiddenItemsCount() const;

    // Lists the given items that are not listed yet, each once, with one insertion notice, listens to them and
    // counts those not hidden. Answers the items listed.
    Items add(const Items &items);
    // The same for items known to be distinct objects over distinct records (or none), none of them listed: a
    // load's items, listed without looking for duplicates. All of them are listed.
    void addLoaded(const Items &items);
    // The same for items distinct among themselves, as another list's items are: they are compared with the listed
    // items only, and not at all while none is listed. Answers the items listed.
    Items addDistinct(const Items &items);
    // Unlists every listed item equal to one of the given items, with one removal notice, stops listening to
    // them and to the given items, and uncounts the unlisted ones that are not hidden. Answers the items unlisted.
    Items remove(const Items &items);

    // The listener calls. A hide that finds the count at zero (after setUnhiddenItemsCount) leaves zero and
    // answers false.
    bool itemDidHide(const NVItem *item);
    void itemDidUnhide(const NVItem *item);
    // Replaces the count; the marks stay.
    void setUnhiddenItemsCount(quint64 count);

private:
    Q_DISABLE_COPY_MOVE(NVListedItems)

    void postCountNotices();
    // Lists `added` (not listed, distinct) at `first`, the list's end, with its notices; under m_changeMutex.
    void list(const Items &added, int first);
    // Files the marks of m_newMarks in m_counted; under m_mutex.
    void fileNewMarks();

    platform::Observable &m_owner;
    NVItemHiddenStateListener &m_listener;
    const QString m_itemsKey;
    const QString m_countKey;

    std::recursive_mutex m_changeMutex; // one list change with its notices at a time; taken before m_mutex
    mutable std::mutex m_mutex; // the list, the marks, the count, and registering with items
    Items m_items;
    QHash<const NVItem *, bool> m_counted; // the mark of each listed item but the newest ones:
    std::vector<bool> m_newMarks; // the marks of the last m_newMarks.size() listed items, in their order
    quint64 m_count = 0;
};
