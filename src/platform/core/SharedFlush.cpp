/*
 * Lets concurrent callers that want the same file system, file or key flushed share one flush. A
 * caller joins the group for its key, queues itself and waits until it has been served or no flush
 * is running; in the latter case it flushes for everyone queued. The registry's mutex guards the
 * group map and user counts, and each group's mutex guards its queue. No lock is held during the
 * flush itself.
 */
#include "platform/core/SharedFlush.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

// Callers waiting for the same flush target.
struct Group
{
    // Lives on its caller's stack. The pointers in the queue stay valid because a caller cannot
    // leave before `done` is set.
    struct Waiter
    {
        int fd = -1;
        quint64 stamp = 0;
        bool done = false;
        int error = 0;
    };
    std::mutex mutex;
    std::condition_variable changed;
    bool flushing = false;
    std::vector<Waiter *> waiting; // asked since the running flush (if any) started
    int users = 0; // callers holding the group; guarded by the registry's mutex
};

using Key = std::tuple<int, quint64, quint64>;

struct Registry
{
    std::mutex mutex;
    std::map<Key, std::shared_ptr<Group>> groups;
};

Registry &registry()
{
    static Registry *instance = new Registry; // never destroyed: flushes may run while the process ends
    return *instance;
}

std::atomic<quint64> g_stamps { 0 };

int sharedFlush(const Key &key, int fd, quint64 openedStamp, const SharedFlush::Flush &flush)
{
    std::shared_ptr<Group> group;
    {
        Registry &all = registry();
        std::lock_guard lock(all.mutex);
        auto &slot = all.groups[key];
        if (!slot)
            slot = std::make_shared<Group>();
        group = slot;
        ++group->users;
    }
    Group::Waiter me { fd, openedStamp };
    {
        std::unique_lock lock(group->mutex);
        group->waiting.push_back(&me);
        // Served by a flush that starts after this point, or the one to start it.
        group->changed.wait(lock, [&] { return me.done || !group->flushing; });
        if (!me.done) {
            group->flushing = true;
            std::vector<Group::Waiter *> served;
            // Taking the queue closes the batch: callers arriving during the flush go into the
            // emptied list and wait for the next one, as this flush may miss their writes. The
            // batch contains at least this caller.
            served.swap(group->waiting);
            const auto oldest = std::min_element(served.begin(), served.end(),
                [](const Group::Waiter *a, const Group::Waiter *b) { return a->stamp < b->stamp; });
            // Linux reports a writeback error through descriptors that were open when it happened,
            // so the one opened first covers the most. It stays open as long as its owner keeps it
            // open while blocked here.
            const int through = (*oldest)->fd;
            lock.unlock();
            const int error = flush(through);
            lock.lock();
            for (Group::Waiter *waiter : served) {
                waiter->error = error;
                waiter->done = true;
            }
            group->flushing = false;
            group->changed.notify_all();
        }
    }
    {
        Registry &all = registry();
        std::lock_guard lock(all.mutex);
        // Joining and leaving both happen under the registry's mutex, so a group is erased only
        // when nobody holds it or can be about to.
        if (--group->users == 0)
            all.groups.erase(key);
    }
    return me.error;
}

} // namespace

quint64 SharedFlush::stamp()
{
    return ++g_stamps;
}

int SharedFlush::syncFileSystem(int fd, quint64 openedStamp)
{
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0)
        return errno;
    // The first key element (0, 1 or 2) keeps file systems, files and caller-chosen keys apart
    // even when their numbers coincide.
    return sharedFlush(Key { 0, quint64(st.st_dev), 0 }, fd, openedStamp,
        [](int through) { return ::syncfs(through) == 0 ? 0 : errno; });
}

int SharedFlush::syncFile(int fd, quint64 openedStamp)
{
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0)
        return errno;
    return sharedFlush(Key { 1, quint64(st.st_dev), quint64(st.st_ino) }, fd, openedStamp,
        [](int through) { return ::fsync(through) == 0 ? 0 : errno; });
}

int SharedFlush::shared(quint64 key, int fd, quint64 openedStamp, const Flush &flush)
{
    return sharedFlush(Key { 2, key, 0 }, fd, openedStamp, flush);
}

int SharedFlush::waitingFor(quint64 key)
{
    std::shared_ptr<Group> group;
    {
        Registry &all = registry();
        std::lock_guard lock(all.mutex);
        const auto found = all.groups.find(Key { 2, key, 0 });
        if (found == all.groups.end())
            return 0;
        group = found->second;
    }
    std::lock_guard lock(group->mutex);
    // Counts callers not yet taken into a batch; those served by a running flush have already left
    // the queue.
    return int(group->waiting.size());
}

} // namespace platform
