#pragma once

#include <QHash>
#include <QList>
#include <QMap>
#include <QString>

#include <condition_variable>
#include <memory>
#include <mutex>

class NVItem;

// A vault's listed items by their cleaned origin path, for the vault's path tests: which kinds of item a path
// conflicts with (its own origin, an item below it, an item above it), in a time that grows with the depth of the
// path and not with the number of items. The vault keeps it in step with its list (add, load, remove) and items
// report a new origin through the vault. Items are not owned: an entry lives exactly as long as the item is listed.
// Safe from any thread. A load's items may be filed on a worker thread (insertOnWorker): every other call waits
// until they are filed, so the answers are those of an index filled at once.
class NVOriginIndex
{
public:
    NVOriginIndex() = default;
    // Waits for items still being filed.
    ~NVOriginIndex();

    struct Matches
    {
        bool equal = false; // an item's origin is the path
        bool containsItem = false; // an item's origin lies below the path
        bool insideItem = false; // the path lies below an item's origin
        int kinds() const { return int(equal) + int(containsItem) + int(insideItem); }
    };

    void insert(const QList<std::shared_ptr<NVItem>> &items);
    // The same on a worker thread, so that a large load does not hold the caller; the worker holds the items until
    // they are filed. It never waits for the main thread, so any thread may wait for it.
    void insertOnWorker(const QList<std::shared_ptr<NVItem>> &items);
    void remove(const QList<std::shared_ptr<NVItem>> &items);
    // Files `item` again under its current origin; an item not indexed stays out.
    void update(const NVItem &item);
    // The kinds of conflict of `path` (cleaned, absolute, not the root) with the indexed items other than `except`.
    Matches matches(const QString &path, const NVItem *except) const;

private:
    // Whether the entry lists an item other than `except`; under m_mutex.
    static bool hasOther(const QList<const NVItem *> &entry, const NVItem *except);
    void insertLocked(const NVItem &item);
    void removeLocked(const NVItem &item);
    // Waits until no worker is filing items; with m_mutex held by `lock`.
    void waitUntilFiledLocked(std::unique_lock<std::mutex> &lock) const;
    void insertAllLocked(const QList<std::shared_ptr<NVItem>> &items);

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_filed;
    bool m_filing = false; // a worker is filing a load's items
    QMap<QString, QList<const NVItem *>> m_byOrigin; // sorted: the items below a folder are one range
    QHash<const NVItem *, QString> m_originOf; // the key each indexed item is filed under
};
