/*
 * Watches files and folders with inotify and reports changes under the path each was added with,
 * even after the object has moved. An entry uses one kernel watch on the object and, where
 * possible, one on the folder holding it; watches are shared between entries and
 * reference-counted. A thread polls the kernel, gathers the events into flags per path and queues
 * delivery on the main queue, to the delegate, the notification centre or both. One mutex per
 * watcher guards its State, and it is released before a delegate or observer is called.
 */
#include "VDKQueue.h"

#include "platform/core/Console.h"
#include "platform/core/FileDescriptor.h"
#include "platform/core/FileSystemRepresentation.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/ProcessShutdown.h"
#include "platform/observation/NotificationCenter.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <vector>

#include <climits>
#include <fcntl.h>
#include <limits>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What a watched object is watched for; a watched folder also for the entries coming and going in it (Write).
constexpr quint32 kObjectMask = IN_ATTRIB | IN_MODIFY | IN_MOVE_SELF | IN_DELETE_SELF | IN_DONT_FOLLOW | IN_MASK_ADD;
// A watched folder gets these on top of kObjectMask. Since one inode has one kernel watch, an
// object that is also the folder of another entry shares it; IN_MASK_ADD in the other masks makes
// the two requests add up instead of the later one replacing the earlier.
constexpr quint32 kFolderContentsMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
// What the folder holding a watched object is watched for: where the object moves and when its name goes.
constexpr quint32 kParentMask = IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE | IN_ONLYDIR | IN_MASK_ADD;

struct EventName
{
    quint32 flag;
    const char *name;
};
// The order of delivery.
constexpr EventName kEventNames[] = {
    { VDKQueueNotifyAboutRename, VDKQueueRenameNotification },
    { VDKQueueNotifyAboutWrite, VDKQueueWriteNotification },
    { VDKQueueNotifyAboutDelete, VDKQueueDeleteNotification },
    { VDKQueueNotifyAboutAttributeChange, VDKQueueAttributeChangeNotification },
    { VDKQueueNotifyAboutSizeIncrease, VDKQueueSizeIncreaseNotification },
    { VDKQueueNotifyAboutLinkCountChanged, VDKQueueLinkCountChangeNotification },
    { VDKQueueNotifyAboutAccessRevocation, VDKQueueAccessRevocationNotification },
};

QString fileName(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// "/a/b" gives "/a"; "/a" and a path without a slash both give "/".
QString folderOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// Uses lstat so that a symbolic link is examined itself, matching IN_DONT_FOLLOW in the object
// mask.
bool lstatPath(const QString &path, struct stat *st)
{
    return !path.isEmpty() && ::lstat(platform::fileSystemRepresentation(path).constData(), st) == 0;
}

// The O_PATH descriptors every watcher of the process holds. They are kept to a quarter of the open-file limit,
// so that many watched objects never take the descriptors the rest of the program needs; an object past that is
// followed through its folder, as on other volumes.
std::atomic<qint64> gHeldDescriptors { 0 };

bool mayHoldAnotherDescriptor()
{
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    // With a soft limit of 1024 open files the budget is 256 descriptors.
    const qint64 budget
        = limit.rlim_cur == RLIM_INFINITY ? std::numeric_limits<int>::max() / 4 : qint64(limit.rlim_cur / 4);
    return gHeldDescriptors.load() < budget;
}

// One kernel watch: an inode, watched as a watched object, as the folder of watched objects, or both.
struct Watch
{
    // Entries for the same inode share one record, for instance two hard links, so each role is
    // counted and the kernel watch goes only when both counts reach zero.
    int objectRefs = 0;
    int folderRefs = 0;
    // Device and inode identify the object, so that a path can later be checked for still naming
    // it.
    dev_t device = 0;
    ino_t inode = 0;
    // Size and link count as last measured; the next event is compared with them to detect growth
    // and link changes.
    qint64 size = 0;
    nlink_t links = 0;
    QString folderPath; // while it is watched as a folder
    bool ended = false; // deleted or unmounted: its end is reported already
};

// One added path. It is keyed in State::entries by the string the caller gave, which stays the
// same in reports while `current` follows the object.
struct Entry
{
    QString current; // where the object is now; empty once it went out of sight
    // -1 stands for no watch: the kernel dropped it, or, for the folder, it could not be set or
    // there is no folder to watch.
    int wd = -1;
    int folderWd = -1;
    // O_PATH, held only on the file systems of "/" and of the home folder, which are not unmounted while the
    // process runs: a held descriptor would keep a volume from being unmounted.
    platform::FileDescriptor handle;
    quint32 flags = 0;
    bool movingOut = false; // its name left the folder; where to is learnt from the next "moved to"
    // The kernel gives both halves of one rename the same cookie, which is how "moved from" and
    // "moved to" are paired.
    quint32 cookie = 0;
};

} // namespace

struct VDKQueue::State
{
    mutable std::mutex mutex; // everything below
    VDKQueue *owner = nullptr; // null once the watcher is going
    VDKQueueDelegate *delegate = nullptr;
    bool alwaysPost = false;
    platform::FileDescriptor inotify;
    platform::FileDescriptor wake;
    std::map<QString, Entry> entries;
    std::unordered_map<int, Watch> watches;
    std::thread thread;
    // Atomic because the thread tests it in its loop without taking the mutex.
    std::atomic<bool> running { false };
    bool stopped = false; // never starts a thread again

    void releaseWatch(int wd, bool asFolder);
    // Watches the folder now holding the entry's object instead of the one it left.
    void followToFolder(Entry &entry);
    void run(const std::weak_ptr<State> &self);
    // Reads what the kernel has; answers the reports, path → flags, in order of first appearance.
    std::vector<std::pair<QString, quint32>> readEvents();
    void stopThread();

    // The process shutdown ends every watcher thread; a state registers before its thread starts (false once
    // the shutdown has begun).
    static bool registerForShutdown(const std::shared_ptr<State> &state);
    static void stopEveryWatcherThread();
    // Never destroyed: read at shutdown, after statics may have gone.
    static std::vector<std::weak_ptr<State>> &registry()
    {
        static auto *states = new std::vector<std::weak_ptr<State>>();
        return *states;
    }
};

namespace {

// Guards the registry and gShutDown together, so that a state is either in the list the shutdown
// walks or refused.
std::mutex gRegistryMutex;
bool gShutDown = false;

} // namespace

// Collects strong references under the registry lock, so the states stay alive, and stops the
// threads after releasing it. addPath takes a state's mutex first and the registry lock second;
// calling stopThread, which takes the state's mutex, inside the registry lock would reverse that
// order and could deadlock.
void VDKQueue::State::stopEveryWatcherThread()
{
    std::vector<std::shared_ptr<State>> live;
    {
        std::lock_guard lock(gRegistryMutex);
        gShutDown = true;
        for (const auto &weak : registry()) {
            if (auto state = weak.lock())
                live.push_back(std::move(state));
        }
        registry().clear();
    }
    for (const auto &state : live)
        state->stopThread();
}

bool VDKQueue::State::registerForShutdown(const std::shared_ptr<State> &state)
{
    static std::once_flag hooked;
    std::call_once(hooked, [] { platform::addShutdownHook(stopEveryWatcherThread); });
    std::lock_guard lock(gRegistryMutex);
    if (gShutDown)
        return false;
    // Drops states whose watchers are gone, so the list does not grow with each watcher ever made.
    std::erase_if(registry(), [](const auto &weak) { return weak.expired(); });
    registry().push_back(state);
    return true;
}

// Gives back one reference in the given role. The mutex must be held unless no other thread can
// reach the state. A number with no record, such as one the kernel has already dropped, is
// ignored.
void VDKQueue::State::releaseWatch(int wd, bool asFolder)
{
    const auto it = watches.find(wd);
    if (it == watches.end())
        return;
    Watch &watch = it->second;
    (asFolder ? watch.folderRefs : watch.objectRefs) -= 1;
    if (watch.objectRefs > 0 || watch.folderRefs > 0)
        return;
    std::ignore = ::inotify_rm_watch(inotify.get(), wd); // an ended watch is gone already
    watches.erase(it);
}

void VDKQueue::State::followToFolder(Entry &entry)
{
    // The old watch is released only after the new one is taken. If both are the same folder, its
    // count then never touches zero and the kernel watch is not removed in between.
    const int former = entry.folderWd;
    entry.folderWd = -1;
    if (!entry.current.isEmpty() && entry.current != QStringLiteral("/")) {
        const QString folder = folderOf(entry.current);
        const int wd
            = ::inotify_add_watch(inotify.get(), platform::fileSystemRepresentation(folder).constData(), kParentMask);
        if (wd >= 0) {
            Watch &watch = watches[wd];
            if (watch.folderRefs++ == 0)
                watch.folderPath = folder;
            entry.folderWd = wd;
        }
    }
    if (former >= 0)
        releaseWatch(former, true);
}

// Ends the thread for good, and may be called more than once: the thread object is moved out under
// the lock, so a second call finds nothing to join. The join happens without the mutex, because
// the thread may need it to finish readEvents.
void VDKQueue::State::stopThread()
{
    std::thread ending;
    {
        std::lock_guard lock(mutex);
        stopped = true;
        running = false;
        ending = std::move(thread);
    }
    const quint64 one = 1;
    // Wakes the poll at once; otherwise the join could wait for its one-second timeout. `running`
    // is already false by then, so the woken thread leaves its loop.
    std::ignore = ::write(wake.get(), &one, sizeof one);
    if (ending.joinable()) {
        if (ending.get_id() == std::this_thread::get_id())
            ending.detach(); // cannot happen: delegates run on the main thread
        else
            ending.join();
    }
}

// Drains the inotify queue and merges what it finds: two writes and a rename of one path come back
// as a single report carrying both flags. The mutex is taken per buffer, after the read.
std::vector<std::pair<QString, quint32>> VDKQueue::State::readEvents()
{
    std::vector<std::pair<QString, quint32>> reports;
    std::map<QString, size_t> index;
    auto report = [&](const QString &path, const Entry &entry, quint32 flag) {
        // Flags the entry was not added for are dropped here, so the callers below need not check.
        if (!(entry.flags & flag))
            return;
        const auto [it, added] = index.try_emplace(path, reports.size());
        if (added)
            reports.emplace_back(path, 0);
        reports[it->second].second |= flag;
    };
    // The object's own state, through a held descriptor or a path that still names it.
    auto statObject = [&](int wd, const Watch &watch, struct stat *st) {
        // Held descriptors are tried first, as they reach the object even after its name has gone.
        // A path counts only if it still leads to the same device and inode, since another object
        // may have taken the name.
        for (const auto &[path, entry] : entries) {
            if (entry.wd == wd && entry.handle && ::fstat(entry.handle.get(), st) == 0)
                return true;
        }
        for (const auto &[path, entry] : entries) {
            if (entry.wd == wd && lstatPath(entry.current, st) && st->st_dev == watch.device
                && st->st_ino == watch.inode)
                return true;
        }
        return false;
    };

    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t length = ::read(inotify.get(), buffer, sizeof buffer);
        if (length < 0 && errno == EINTR)
            continue;
        // The descriptor is non-blocking, so an empty queue ends the loop here with -1 and EAGAIN.
        if (length <= 0)
            break;
        std::lock_guard lock(mutex);
        for (ssize_t offset = 0; offset < length;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + offset);
            // Events vary in length: a fixed header plus `len` bytes of padded name. Advancing
            // before the checks keeps each `continue` below from looping on the same event.
            offset += ssize_t(sizeof(inotify_event) + event->len);
            // Events may still be queued for a watch that was released meanwhile; they have no
            // record and are skipped.
            const auto found = watches.find(event->wd);
            if (found == watches.end())
                continue;
            const int wd = event->wd;
            const quint32 mask = event->mask;

            if (event->len > 0) {
                // An entry inside a watched folder.
                const QString name = platform::stringWithFileSystemRepresentation(QByteArrayView(
                    static_cast<const char *>(event->name), qsizetype(::strnlen(event->name, event->len))));
                const QString folderPath = found->second.folderPath;
                if (found->second.folderRefs > 0) {
                    std::vector<Entry *> arrived;
                    for (auto &[path, entry] : entries) {
                        // Leaving only marks the entry. When /a/x becomes /a/y with cookie 7,
                        // "moved from" x sets the mark and cookie, and "moved to" y with cookie 7
                        // then sets the current path to /a/y.
                        if ((mask & IN_MOVED_FROM) && entry.folderWd == wd && fileName(entry.current) == name) {
                            entry.movingOut = true;
                            entry.cookie = event->cookie;
                        }
                        // Any entry may match, whatever its folder watch, because the destination
                        // can be a different watched folder from the one it left.
                        if ((mask & IN_MOVED_TO) && entry.movingOut && entry.cookie == event->cookie)
                            arrived.push_back(&entry);
                        // The name going away counts as a deletion even if another hard link keeps
                        // the object itself alive.
                        if ((mask & IN_DELETE) && entry.folderWd == wd && fileName(entry.current) == name)
                            report(path, entry, VDKQueueNotifyAboutDelete);
                    }
                    for (Entry *entry : arrived) {
                        if (entry->handle)
                            continue; // its descriptor tells where it went
                        // Taken before the old reference is released: in a rename within one
                        // folder both are the same watch, which would otherwise drop to zero and
                        // be removed.
                        ++found->second.folderRefs;
                        releaseWatch(entry->folderWd, true);
                        entry->folderWd = wd;
                        entry->current = folderPath == QStringLiteral("/") ? QLatin1Char('/') + name
                                                                           : folderPath + QLatin1Char('/') + name;
                        // Tells the IN_MOVE_SELF event that follows that the new path is already
                        // known; with the mark still set, that step clears the path.
                        entry->movingOut = false;
                    }
                }
                const auto watch = watches.find(wd);
                // A watch on a folder also tells of its children being modified or changing
                // attributes. Only entries coming and going count as a write to the folder.
                if (watch != watches.end() && watch->second.objectRefs > 0 && (mask & kFolderContentsMask)) {
                    for (const auto &[path, entry] : entries) {
                        if (entry.wd == wd)
                            report(path, entry, VDKQueueNotifyAboutWrite);
                    }
                }
                continue;
            }

            Watch &watch = found->second;
            struct stat st;
            // Measured once per event for all entries sharing the watch. The remembered values are
            // replaced only after the loop, so each entry is compared with the same former state.
            const bool measured = (mask & (IN_MODIFY | IN_ATTRIB)) && statObject(wd, watch, &st);
            std::vector<Entry *> moved;
            for (auto &[path, entry] : entries) {
                if (entry.wd != wd)
                    continue;
                if (mask & IN_MOVE_SELF) {
                    moved.push_back(&entry);
                    report(path, entry, VDKQueueNotifyAboutRename);
                }
                if (mask & IN_MODIFY) {
                    report(path, entry, VDKQueueNotifyAboutWrite);
                    // Growing from 100 to 250 bytes reports both a write and a size increase.
                    // Being cut to 40 reports only the write, and 40 becomes the new base.
                    if (measured && st.st_size > watch.size)
                        report(path, entry, VDKQueueNotifyAboutSizeIncrease);
                }
                if (mask & IN_DELETE_SELF)
                    report(path, entry, VDKQueueNotifyAboutDelete);
                if (mask & IN_ATTRIB) {
                    // The last link went; a descriptor held on the object delays IN_DELETE_SELF until it closes.
                    if (measured && st.st_nlink == 0)
                        report(path, entry, VDKQueueNotifyAboutDelete);
                    report(path, entry, VDKQueueNotifyAboutAttributeChange);
                    // When the object can no longer be measured, the link count is taken as
                    // changed.
                    if (!measured || st.st_nlink != watch.links)
                        report(path, entry, VDKQueueNotifyAboutLinkCountChanged);
                }
                // IN_IGNORED also follows a deletion or an unmount. `ended` keeps that one from
                // being reported as a revocation on top of what was already told.
                if ((mask & IN_UNMOUNT) || ((mask & IN_IGNORED) && !watch.ended))
                    report(path, entry, VDKQueueNotifyAboutAccessRevocation);
            }
            if (measured) {
                watch.size = st.st_size;
                watch.links = st.st_nlink;
            }
            if (mask & (IN_DELETE_SELF | IN_UNMOUNT))
                watch.ended = true;
            if (mask & IN_IGNORED) {
                // The kernel dropped the watch; its number may be given to another one.
                for (auto &[path, entry] : entries) {
                    if (entry.wd == wd)
                        entry.wd = -1;
                    if (entry.folderWd == wd)
                        entry.folderWd = -1;
                }
                // `watch` refers into the erased record, so the rest of this pass, which reads it,
                // must be skipped.
                watches.erase(wd);
                continue;
            }
            for (Entry *entry : moved) {
                const QString former = entry->current;
                struct stat now;
                if (entry->handle) {
                    // The kernel names the object wherever it went.
                    const QByteArray link = "/proc/self/fd/" + QByteArray::number(entry->handle.get());
                    char target[PATH_MAX];
                    const ssize_t size = ::readlink(link.constData(), target, sizeof target);
                    // readlink gives no sign of truncation beyond filling the buffer, so a full
                    // buffer is treated as an unknown path.
                    entry->current = size > 0 && size < ssize_t(sizeof target)
                        ? platform::stringWithFileSystemRepresentation(QByteArrayView(target, size))
                        : QString();
                    // For a deleted object the link text ends in " (deleted)". The identity check
                    // turns that, or a name now held by another object, into an empty path.
                    if (!lstatPath(entry->current, &now) || now.st_dev != watch.device || now.st_ino != watch.inode)
                        entry->current.clear();
                } else if (entry->movingOut || !lstatPath(entry->current, &now) || now.st_dev != watch.device
                    || now.st_ino != watch.inode) {
                    // Its "moved to" was not seen (a folder nobody watches), or the path no longer names it (a hard
                    // link that stayed put still does).
                    entry->current.clear();
                }
                entry->movingOut = false;
                // A rename within the same folder keeps its folder watch. With an empty path
                // followToFolder just gives the old watch up.
                if (entry->current.isEmpty() || folderOf(entry->current) != folderOf(former))
                    followToFolder(*entry);
            }
        }
    }
    return reports;
}

void VDKQueue::State::run(const std::weak_ptr<State> &self)
{
    // The wake counter is not read back: it is written only after `running` was cleared, so the
    // loop ends on that wake-up.
    pollfd fds[2] = { { inotify.get(), POLLIN, 0 }, { wake.get(), POLLIN, 0 } };
    while (running) {
        const int ready = ::poll(fds, 2, 1000);
        if (!running)
            break;
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            platform::consoleLog("Error in VDKQueue watcherThread: %@", QString::fromLocal8Bit(std::strerror(errno)));
            break;
        }
        if (ready == 0 || !(fds[0].revents & POLLIN))
            continue;
        for (auto &[path, flags] : readEvents()) {
            QStringList names;
            // One report becomes one notification per flag set, in the order of the table.
            for (const EventName &event : kEventNames) {
                if (flags & event.flag)
                    names << QString::fromLatin1(event.name);
            }
            // Captures only a weak pointer, so a delivery still queued when the watcher is
            // destroyed does nothing.
            platform::runOnMainQueueAsync([self, path = std::move(path), names = std::move(names)] {
                for (const QString &name : names) {
                    // Looked up anew for each name, since handling the previous one may have
                    // destroyed the watcher. The strong reference keeps the State alive during the
                    // call.
                    const auto state = self.lock();
                    if (!state)
                        return;
                    VDKQueue *owner;
                    VDKQueueDelegate *delegate;
                    bool post;
                    {
                        // Copied under the lock and used after it is released: the delegate may
                        // call addPath or removePath, which lock the same non-recursive mutex.
                        std::lock_guard lock(state->mutex);
                        owner = state->owner;
                        delegate = state->delegate;
                        post = !delegate || state->alwaysPost;
                    }
                    if (!owner)
                        return;
                    if (delegate)
                        delegate->VDKQueueReceivedNotification(owner, name, path);
                    if (post) {
                        std::unique_lock lock(state->mutex);
                        // The delegate may have destroyed the watcher in the call just made, so
                        // the owner is checked again before it is used as the sender.
                        if (!state->owner)
                            return;
                        lock.unlock();
                        platform::NotificationCenter::defaultCenter().postNotificationName(
                            name, owner, { { QStringLiteral("path"), path } });
                    }
                }
            });
        }
    }
}

std::unique_ptr<VDKQueue> VDKQueue::create()
{
    auto state = std::make_shared<State>();
    state->inotify.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    state->wake.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!state->inotify || !state->wake)
        return nullptr;
    std::unique_ptr<VDKQueue> queue(new VDKQueue(state));
    // No thread exists before the first addPath, so this needs no lock.
    state->owner = queue.get();
    return queue;
}

VDKQueue::VDKQueue(std::shared_ptr<State> state)
    : d(std::move(state))
{ }

VDKQueue::~VDKQueue()
{
    {
        // Clearing the owner first turns deliveries already queued into no-ops. The thread is
        // joined next, and only then are the watches it used removed.
        std::lock_guard lock(d->mutex);
        d->owner = nullptr;
        d->delegate = nullptr;
    }
    d->stopThread();
    removeAllPaths();
}

bool VDKQueue::addPath(const QString &path)
{
    if (path.isEmpty())
        return false;
    std::lock_guard lock(d->mutex);
    // Adding the same string again succeeds without taking further references, so a single
    // removePath undoes it.
    if (d->entries.count(path))
        return true;
    // Only the entry's current path is cleaned; the key stays as given. Adding "/a/b/" reports as
    // "/a/b/" while the object is followed at "/a/b".
    const QString clean = QDir::cleanPath(path);
    const QByteArray native = platform::fileSystemRepresentation(clean);
    struct stat st;
    int wd = -1;
    if (::lstat(native.constData(), &st) == 0)
        wd = ::inotify_add_watch(
            d->inotify.get(), native.constData(), kObjectMask | (S_ISDIR(st.st_mode) ? kFolderContentsMask : 0));
    if (wd < 0) {
        // Saved at once, because building the log message may change errno.
        const int error = errno;
        platform::consoleLog("VDKQueue tried to add the path %@ to watchedPathEntries, but the VDKQueuePathEntry was "
                             "nil. \nIt's possible that the host process has hit its max open file descriptors limit. "
                             "(%@)",
            path, QString::fromLocal8Bit(std::strerror(error)));
        return false;
    }
    Watch &watch = d->watches[wd];
    // The record may already exist for its folder role alone, in which case its identity, size and
    // link count have not been filled in yet.
    if (watch.objectRefs == 0) {
        watch.device = st.st_dev;
        watch.inode = st.st_ino;
        watch.size = st.st_size;
        watch.links = st.st_nlink;
        watch.ended = false;
    }
    ++watch.objectRefs;

    Entry entry;
    entry.current = clean;
    entry.wd = wd;
    entry.flags = VDKQueueNotifyDefault;
    struct stat system;
    // Equal device numbers mean the object is on the file system of "/" or of the home folder,
    // where holding a descriptor is acceptable.
    if ((::stat("/", &system) == 0 && system.st_dev == st.st_dev)
        || (::stat(QFile::encodeName(QDir::homePath()).constData(), &system) == 0 && system.st_dev == st.st_dev)) {
        if (mayHoldAnotherDescriptor())
            entry.handle.reset(::open(native.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat opened;
        if (entry.handle && (::fstat(entry.handle.get(), &opened) != 0 || opened.st_ino != st.st_ino))
            entry.handle.reset(); // replaced meanwhile: follow it through its folder instead
        if (entry.handle)
            ++gHeldDescriptors;
    }
    d->followToFolder(entry);
    d->entries.emplace(path, std::move(entry));

    // The thread starts with the first path. Once the process shutdown has begun, the path is
    // still recorded but no thread is started for it.
    if (!d->running && !d->stopped && State::registerForShutdown(d)) {
        if (d->thread.joinable())
            d->thread.join(); // a thread that left its loop on an error
        d->running = true;
        // The raw pointer is enough for the thread, as it is joined before the State can go. The
        // weak one is passed on to the queued deliveries.
        d->thread = std::thread([state = d.get(), weak = std::weak_ptr<State>(d)] { state->run(weak); });
        pthread_setname_np(d->thread.native_handle(), "VDKQueue");
    }
    return true;
}

// Adds the path with the default flags and then replaces them. A path that is already watched
// keeps the flags it has.
void VDKQueue::addPath(const QString &path, quint32 flags)
{
    {
        std::lock_guard lock(d->mutex);
        if (d->entries.count(path))
            return;
    }
    if (!addPath(path))
        return;
    std::lock_guard lock(d->mutex);
    // Searched again because the mutex was free between the two steps and the path may have been
    // removed.
    if (const auto it = d->entries.find(path); it != d->entries.end())
        it->second.flags = flags;
}

void VDKQueue::removePath(const QString &path)
{
    std::lock_guard lock(d->mutex);
    const auto it = d->entries.find(path);
    if (it == d->entries.end())
        return;
    // Moved out so that the descriptor closes when this function returns. The process-wide count
    // is lowered by hand, matching the increment in addPath.
    const Entry entry = std::move(it->second);
    d->entries.erase(it);
    if (entry.handle)
        --gHeldDescriptors;
    if (entry.wd >= 0)
        d->releaseWatch(entry.wd, false);
    if (entry.folderWd >= 0)
        d->releaseWatch(entry.folderWd, true);
}

void VDKQueue::removeAllPaths()
{
    // The paths are copied first because removePath takes the mutex itself and erases from the
    // map.
    QStringList paths;
    {
        std::lock_guard lock(d->mutex);
        for (const auto &[path, entry] : d->entries)
            paths << path;
    }
    for (const QString &path : std::as_const(paths))
        removePath(path);
}

unsigned VDKQueue::numberOfWatchedPaths() const
{
    std::lock_guard lock(d->mutex);
    return unsigned(d->entries.size());
}

QString VDKQueue::currentPathForPath(const QString &path) const
{
    std::lock_guard lock(d->mutex);
    const auto it = d->entries.find(path);
    // Empty both for a path that is not watched and for an object that has gone out of sight.
    return it == d->entries.end() ? QString() : it->second.current;
}

VDKQueueDelegate *VDKQueue::delegate() const
{
    std::lock_guard lock(d->mutex);
    return d->delegate;
}

void VDKQueue::setDelegate(VDKQueueDelegate *delegate)
{
    std::lock_guard lock(d->mutex);
    // Kept as a plain pointer, so it must be set to null before the delegate is destroyed, or a
    // later delivery would still call it.
    d->delegate = delegate;
}

bool VDKQueue::alwaysPostNotifications() const
{
    std::lock_guard lock(d->mutex);
    return d->alwaysPost;
}

void VDKQueue::setAlwaysPostNotifications(bool always)
{
    std::lock_guard lock(d->mutex);
    // Read at delivery time, so it also applies to reports already queued.
    d->alwaysPost = always;
}
