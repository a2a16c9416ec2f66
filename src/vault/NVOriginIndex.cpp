/*
 * Files items under their cleaned origin paths and answers how a given path conflicts with them.
 * Two containers change together under one mutex: a sorted map from origin to items, and a hash
 * from item to the key it was filed under. insertOnWorker() moves the filing to a pool thread and
 * raises m_filing, and the other public calls wait for that flag to drop before they touch either
 * container.
 */
#include "NVOriginIndex.h"

#include "vault/items/NVItem.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/WorkerPool.h"

#include <QDir>

NVOriginIndex::~NVOriginIndex()
{
    // The filing job uses this object, so it must have finished before the members go away.
    std::unique_lock lock(m_mutex);
    waitUntilFiledLocked(lock);
}

void NVOriginIndex::waitUntilFiledLocked(std::unique_lock<std::mutex> &lock) const
{
    m_filed.wait(lock, [this] { return !m_filing; });
}

void NVOriginIndex::insertAllLocked(const QList<std::shared_ptr<NVItem>> &items)
{
    m_originOf.reserve(m_originOf.size() + items.size());
    for (const auto &item : items) {
        // Filing an item twice would list it twice under its origin, and removeLocked() takes out
        // only one of them.
        if (item && !m_originOf.contains(item.get()))
            insertLocked(*item);
    }
}

void NVOriginIndex::insert(const QList<std::shared_ptr<NVItem>> &items)
{
    std::unique_lock lock(m_mutex);
    waitUntilFiledLocked(lock);
    insertAllLocked(items);
}

void NVOriginIndex::insertOnWorker(const QList<std::shared_ptr<NVItem>> &items)
{
    if (items.isEmpty())
        return;
    {
        std::unique_lock lock(m_mutex);
        waitUntilFiledLocked(lock);
        // Raised on the calling thread before the job is queued, so a call made after this one
        // returns cannot see the index without the new items.
        m_filing = true;
    }
    const auto file = [this, items] {
        const platform::MainThreadMayWaitScope mayWait; // the item getters take only the items' own locks
        std::lock_guard lock(m_mutex);
        insertAllLocked(items);
        m_filing = false;
        // Notified with the mutex held: a waiting destructor can only go on once the lock is
        // released, so the condition variable still exists here.
        m_filed.notify_all();
    };
    if (!platform::WorkerPool::run(file))
        file(); // the pool has shut down: filed here
}

void NVOriginIndex::remove(const QList<std::shared_ptr<NVItem>> &items)
{
    std::unique_lock lock(m_mutex);
    waitUntilFiledLocked(lock);
    for (const auto &item : items) {
        if (item)
            removeLocked(*item);
    }
}

void NVOriginIndex::update(const NVItem &item)
{
    std::unique_lock lock(m_mutex);
    waitUntilFiledLocked(lock);
    if (!m_originOf.contains(&item))
        return;
    removeLocked(item);
    insertLocked(item);
}

void NVOriginIndex::insertLocked(const NVItem &item)
{
    // Filed even without an origin, so that a later origin is filed too; an empty key never matches.
    const QString origin = QDir::cleanPath(item.originPath());
    m_originOf.insert(&item, origin);
    if (!origin.isEmpty())
        m_byOrigin[origin].append(&item);
}

void NVOriginIndex::removeLocked(const NVItem &item)
{
    const auto it = m_originOf.constFind(&item);
    if (it == m_originOf.cend())
        return;
    // Looked up by the key the item was filed under, not by its present origin, which may have
    // changed since. update() depends on this to find the old entry.
    const auto entry = m_byOrigin.find(it.value());
    if (entry != m_byOrigin.end()) {
        entry.value().removeOne(&item);
        // Without this, emptied origins would pile up as keys that the range scan in matches() has
        // to step over.
        if (entry.value().isEmpty())
            m_byOrigin.erase(entry);
    }
    m_originOf.erase(it);
}

bool NVOriginIndex::hasOther(const QList<const NVItem *> &entry, const NVItem *except)
{
    for (const NVItem *item : entry) {
        if (item != except)
            return true;
    }
    return false;
}

NVOriginIndex::Matches NVOriginIndex::matches(const QString &path, const NVItem *except) const
{
    Matches found;
    std::unique_lock lock(m_mutex);
    waitUntilFiledLocked(lock);
    if (const auto it = m_byOrigin.constFind(path); it != m_byOrigin.cend())
        found.equal = hasOther(it.value(), except);
    // Origins below the path sort together, right after "path/".
    const QString folder = path + QLatin1Char('/');
    // For "/a/b" the scan starts at "/a/b/": it accepts "/a/b/c" and leaves out "/a/bc". An origin
    // held only by `except` does not end the search.
    for (auto it = m_byOrigin.lowerBound(folder); it != m_byOrigin.cend() && it.key().startsWith(folder); ++it) {
        if (hasOther(it.value(), except)) {
            found.containsItem = true;
            break;
        }
    }
    // Origins above the path: each of its folders, the root included.
    for (qsizetype slash = path.indexOf(QLatin1Char('/')); slash >= 0 && !found.insideItem;
         slash = path.indexOf(QLatin1Char('/'), slash + 1)) {
        // For "/a/b/c" the loop tries "/", "/a" and "/a/b". The first slash needs its own case,
        // because the text before it is empty and would not name the root.
        const QString above = slash == 0 ? QStringLiteral("/") : path.left(slash);
        if (const auto it = m_byOrigin.constFind(above); it != m_byOrigin.cend())
            found.insideItem = hasOther(it.value(), except);
    }
    return found;
}
