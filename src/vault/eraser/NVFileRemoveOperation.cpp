#include "vault/eraser/NVFileRemoveOperation.h"

#include "foundation/NVFileManager.h"
#include "foundation/logging/DDLog.h"
#include "platform/core/FileDescriptor.h"
#include "platform/dispatch/ProcessShutdown.h"
#include "platform/system/StringTable.h"

#include <QDir>
#include <QFile>

#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <memory>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <linux/ioprio.h>
#include <pthread.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <tuple>
#include <unistd.h>

using platform::FileDescriptor;

namespace {

constexpr size_t kChunkSize = 1 << 20;
// A pass starts the write-back of what it wrote into one file every this many bytes.
constexpr off_t kWriteBackStep = off_t(8) << 20;
constexpr quint64 kSecureFlags = REMOVEFILE_SECURE_1_PASS | REMOVEFILE_SECURE_3_PASS | REMOVEFILE_SECURE_1_PASS_ZERO;
constexpr char kSeparatorName[] = ".NSETemp";

// The built-in erase settings, the same as the preferences store's registered defaults.
constexpr bool kDefaultSecureEraseEnabled = true;
constexpr quint64 kDefaultSecureEraseMode = 0;

std::atomic<const NVSecureEraseSettings *> g_eraseSettings { nullptr };

// ---- the remover ----------------------------------------------------------------------------------------

struct Pass
{
    bool random = false;
    unsigned char byte = 0;
};

std::vector<Pass> passesFor(quint64 flags)
{
    if (flags & REMOVEFILE_SECURE_3_PASS)
        return { { true, 0 }, { true, 0 }, { false, 0xAA } };
    if (flags & REMOVEFILE_SECURE_1_PASS)
        return { { true, 0 } };
    if (flags & REMOVEFILE_SECURE_1_PASS_ZERO)
        return { { false, 0 } };
    return {};
}

// What a file's inode says about its contents: any write, truncate, chmod or link since a look changes the
// status-change time (and a write past the end the size).
struct ChangeStamp
{
    qint64 ctimeSeconds = 0;
    qint64 ctimeNanoseconds = 0;
    off_t size = 0;
    friend bool operator==(const ChangeStamp &, const ChangeStamp &) = default;
};

ChangeStamp stampOf(const struct stat &st)
{
    return { st.st_ctim.tv_sec, st.st_ctim.tv_nsec, st.st_size };
}

struct EntryInfo
{
    mode_t type = 0;
    mode_t permissions = 0;
    nlink_t linkCount = 0;
    dev_t device = 0;
    ino_t inode = 0;
    bool mountRoot = false;
    ChangeStamp stamp;
};

int statEntry(int dirFd, const char *name, EntryInfo *info)
{
    struct statx sx;
    if (::statx(dirFd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
            STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_INO | STATX_CTIME | STATX_SIZE, &sx)
        != 0)
        return errno;
    info->type = sx.stx_mode & S_IFMT;
    info->permissions = sx.stx_mode & 07777;
    info->linkCount = sx.stx_nlink;
    info->device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    info->inode = sx.stx_ino;
    info->mountRoot = (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
    info->stamp = { sx.stx_ctime.tv_sec, sx.stx_ctime.tv_nsec, static_cast<off_t>(sx.stx_size) };
    return 0;
}

bool sameFile(int fd, dev_t device, ino_t inode, struct stat *st)
{
    return ::fstat(fd, st) == 0 && st->st_dev == device && st->st_ino == inode;
}

QByteArray joinPath(const QByteArray &folder, const QByteArray &name)
{
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

// A folder of the remove walk. Its files' unlinks may still be running after the walk has moved on; the folder is
// removed once the walk has left it (and checked where it sits) and nothing in it is pending any more, and then
// its parent's count drops.
struct FolderNode
{
    std::shared_ptr<FolderNode> parent; // null for the folder that holds the removal's path
    std::shared_ptr<const FileDescriptor> parentFd; // the checked parent, set when the walk leaves the folder
    QByteArray nameInParent;
    size_t pending = 0; // unlinks and child folders in it not yet gone
    bool left = false;
};

using SharedFd = std::shared_ptr<const FileDescriptor>;

void moveThreadToBackground();

// The eraser's background threads, two sets for the process: the unlink threads (shared()), started as removals
// hand work over, up to kMaxThreads, and kept for later removals instead of new threads for every erase; and the
// threads that run the background removals themselves (removals()): an operation queue runs on the process's
// shared worker threads, and a thread once moved into the background cannot come back, so a removal below the
// default priority runs here instead of lowering a worker that later serves other work. Both run in the
// background (nice 10, the lowest best-effort I/O priority). Unlink tasks never block, so a task waits only for a
// thread to come free; a removal waits for its unlinks, which run on the other set, and the eraser's queue runs
// fewer removals at once than kMaxThreads. The last step of the process's shutdown joins both (shutdown()); a
// later task starts threads again.
class UnlinkThreads
{
public:
    static constexpr size_t kMaxThreads = 32;

    static UnlinkThreads &shared();
    static UnlinkThreads &removals();

    explicit UnlinkThreads(const char *threadName)
        : m_threadName(threadName)
    {
    }

    // Queues `task`; false when no thread runs nor can be started (the caller then does the work itself).
    bool post(std::function<void()> task)
    {
        std::lock_guard lock(m_mutex);
        if (m_idle <= m_tasks.size() && m_threads.size() < kMaxThreads) {
            try {
                m_threads.emplace_back([this] { work(); });
            } catch (const std::system_error &) {
                // No new thread: those there are take it.
            }
        }
        if (m_threads.empty())
            return false;
        m_tasks.push_back(std::move(task));
        m_wake.notify_one();
        return true;
    }

    // Runs what is queued, then joins every thread.
    void shutdown()
    {
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
            threads.swap(m_threads);
        }
        m_wake.notify_all();
        for (std::thread &thread : threads)
            thread.join();
        std::lock_guard lock(m_mutex);
        m_stopping = false;
        m_idle = 0;
    }

    // A forked child has only the thread that forked: the others, and any lock they held, are not there. It
    // starts afresh (the parent's thread objects are let go of without a join, which would wait for ever).
    void forgetThreadsAfterFork()
    {
        new (&m_mutex) std::mutex;
        new (&m_wake) std::condition_variable;
        new std::vector<std::thread>(std::move(m_threads)); // never destroyed: a joinable thread must not be
        m_threads.clear();
        m_tasks.clear();
        m_idle = 0;
        m_stopping = false;
    }

private:
    void work()
    {
        ::pthread_setname_np(::pthread_self(), m_threadName);
        moveThreadToBackground();
        std::unique_lock lock(m_mutex);
        for (;;) {
            ++m_idle;
            m_wake.wait(lock, [this] { return m_stopping || !m_tasks.empty(); });
            --m_idle;
            if (m_tasks.empty())
                return;
            std::function<void()> task = std::move(m_tasks.front());
            m_tasks.pop_front();
            lock.unlock();
            task();
            task = nullptr;
            lock.lock();
        }
    }

    const char *const m_threadName;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
    std::vector<std::thread> m_threads;
    size_t m_idle = 0;
    bool m_stopping = false;
};

struct EraserThreadSets
{
    UnlinkThreads removals { "NVEraserRemoval" };
    UnlinkThreads unlinks { "NVEraser" };
};

EraserThreadSets &eraserThreadSets()
{
    static EraserThreadSets *sets = [] {
        auto *made = new EraserThreadSets; // lives for the process; its threads are joined by the shutdown hook
        platform::addShutdownHook([] { NVFileRemoveOperation::joinUnlinkThreads(); });
        ::pthread_atfork(nullptr, nullptr, [] {
            eraserThreadSets().removals.forgetThreadsAfterFork();
            eraserThreadSets().unlinks.forgetThreadsAfterFork();
        });
        return made;
    }();
    return *sets;
}

UnlinkThreads &UnlinkThreads::shared()
{
    return eraserThreadSets().unlinks;
}

UnlinkThreads &UnlinkThreads::removals()
{
    return eraserThreadSets().removals;
}

// The remove walk's unlinks of files and removals of emptied folders, run on the eraser's unlink threads.
// Where freeing a file's blocks waits for the device (a file system that discards them at unlink), one unlink
// after the other leaves the device idle most of the time; several at once keep it busy, and letting the walk
// go on into the next folder while a folder's unlinks still run keeps it busy across folders too. Only entries
// the walk has examined and confirmed are handed over, each by its folder's descriptor (held by the job) and
// name. A folder goes on these threads once it is empty of what was handed over, relative to the parent the
// walk checked when it left it. The descriptors held at once are bounded: the walk waits (waitForRoom())
// before it opens another. A removal keeps up to kRunners of the shared threads busy with its jobs; each runner
// takes the removal's jobs until none is left.
class Unlinker
{
public:
    ~Unlinker()
    {
        // Runners still out hold this object: they leave once the jobs are done.
        std::unique_lock lock(m_mutex);
        m_drained.wait(lock, [this] { return m_runners == 0; });
    }

    // `fd`, closed when the walk and every job holding it have let go of it.
    SharedFd hold(FileDescriptor fd)
    {
        {
            std::lock_guard lock(m_mutex);
            ++m_held;
        }
        return SharedFd(new FileDescriptor(std::move(fd)), [this](const FileDescriptor *held) {
            delete held;
            {
                std::lock_guard lock(m_mutex);
                --m_held;
            }
            m_room.notify_all();
        });
    }

    // Waits while too many descriptors are held. The walk holds at most two itself; the others belong to jobs
    // and to folders the walk has left, and those go without the walk.
    void waitForRoom()
    {
        std::unique_lock lock(m_mutex);
        m_room.wait(lock, [this] { return m_held < kMaxHeld; });
    }

    // A folder the walk enters inside `parent`; the parent is not removed before it.
    std::shared_ptr<FolderNode> enter(const std::shared_ptr<FolderNode> &parent, const QByteArray &name)
    {
        auto node = std::make_shared<FolderNode>();
        node->parent = parent;
        node->nameInParent = name;
        std::lock_guard lock(m_mutex);
        ++parent->pending;
        return node;
    }

    void unlink(const std::shared_ptr<FolderNode> &folder, const SharedFd &dirFd, const QByteArray &name)
    {
        Job job { folder, dirFd, name, 0 };
        std::unique_lock lock(m_mutex);
        ++folder->pending;
        submit(std::move(job), lock);
    }

    // The walk is done with `folder`, which sits in the checked `parentFd`: it goes once nothing in it is pending.
    void leave(const std::shared_ptr<FolderNode> &folder, const SharedFd &parentFd)
    {
        std::unique_lock lock(m_mutex);
        folder->parentFd = parentFd;
        folder->left = true;
        if (folder->pending == 0)
            submit(removal(*folder), lock);
    }

    void fail(int err)
    {
        std::lock_guard lock(m_mutex);
        if (m_firstError == 0)
            m_firstError = err;
    }

    int firstError()
    {
        std::lock_guard lock(m_mutex);
        return m_firstError;
    }

    // Waits until every job handed over so far, and every folder removal they led to, has run and let go of
    // its descriptors.
    void drain()
    {
        std::unique_lock lock(m_mutex);
        m_drained.wait(lock, [this] { return m_jobs.empty() && m_running == 0; });
    }

private:
    // One removal keeps up to kRunners unlinks in flight; all removals of the process together share the
    // eraser's threads (UnlinkThreads::kMaxThreads): a lone erase of a large tree gets the device's full depth,
    // while the several erases a hide of many items runs side by side share it instead of multiplying it.
    static constexpr size_t kRunners = UnlinkThreads::kMaxThreads;
    static constexpr size_t kMaxHeld = 64;

    struct Job
    {
        std::shared_ptr<FolderNode> folder; // where the entry is; its count drops when the job has run
        SharedFd dirFd;
        QByteArray name;
        int flags = 0;
    };

    static Job removal(const FolderNode &node)
    {
        return { node.parent, node.parentFd, node.nameInParent, AT_REMOVEDIR };
    }

    static int run(const Job &job)
    {
        return ::unlinkat(job.dirFd->get(), job.name.constData(), job.flags) != 0 && errno != ENOENT ? errno : 0;
    }

    // Counts the job done; answers the removal of its folder when that was the folder's last pending entry.
    std::optional<Job> finish(const Job &job, int err)
    {
        if (err && m_firstError == 0)
            m_firstError = err;
        FolderNode *folder = job.folder.get();
        if (!folder || --folder->pending != 0 || !folder->left || !folder->parent)
            return std::nullopt;
        return removal(*folder);
    }

    // Queues `job` for the runners (sending one more out while fewer than kRunners are out and none is free), or
    // runs it here (with what it leads to) when no thread is to be had. Job objects are let go of with the lock
    // released: that may close a descriptor.
    void submit(Job job, std::unique_lock<std::mutex> &lock)
    {
        if (m_runners < kRunners && m_jobs.size() >= m_waitingRunners) {
            ++m_runners;
            ++m_waitingRunners;
            if (!UnlinkThreads::shared().post([this] { runJobs(); })) {
                --m_runners;
                --m_waitingRunners;
            }
        }
        if (m_runners > 0) {
            m_jobs.push_back(std::move(job));
            return;
        }
        std::optional<Job> next = std::move(job);
        while (next) {
            Job current = std::move(*next);
            next.reset();
            lock.unlock();
            const int err = run(current);
            lock.lock();
            next = finish(current, err);
            lock.unlock();
            current = Job();
            lock.lock();
        }
    }

    // A runner on one of the shared threads: takes this removal's jobs until none is left.
    void runJobs()
    {
        std::unique_lock lock(m_mutex);
        --m_waitingRunners;
        while (!m_jobs.empty()) {
            Job job = std::move(m_jobs.front());
            m_jobs.pop_front();
            ++m_running;
            lock.unlock();
            const int err = run(job);
            lock.lock();
            if (std::optional<Job> next = finish(job, err))
                m_jobs.push_back(std::move(*next)); // this runner takes it next if no other does
            lock.unlock();
            job = Job();
            lock.lock();
            --m_running; // only now: a drain also waits for the descriptors the job held
        }
        --m_runners;
        if (m_running == 0)
            m_drained.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_drained;
    std::condition_variable m_room;
    std::deque<Job> m_jobs;
    size_t m_runners = 0; // sent to the shared threads and not back yet
    size_t m_waitingRunners = 0; // of those, not started yet
    size_t m_held = 0;
    int m_running = 0;
    int m_firstError = 0;
};

// With overwriting, a removal walks its tree once per pass and once more to remove it. Each pass walk writes
// the pass over every eligible file (a single-link regular file, re-checked on the write descriptor) and
// leaves it to the page cache; one syncfs() of the file system then puts the whole pass on the disk before
// the next pass is written. A disk flush costs about as much as writing a small file, so the flushes are
// per pass, not per file and pass. Files of many MiB start their write-back as they are written
// (sync_file_range), which keeps the dirty pages the syncfs() waits for bounded without flushing per file.
// The last walk removes the tree without writing.
//
// Files that change between the walks: every file a pass writes is remembered by inode with the change
// stamp it had right after the write. A later walk treats a file as the one it overwrote only when inode
// and stamp still match; anything else is another file. So the remove walk unlinks a single-link regular
// file without writing only when every pass was attempted on exactly that file and nothing changed it
// since; a file that appeared, was replaced, written to, or lost its other hard links meanwhile gets the
// whole overwrite on its own first (each pass fdatasync'd). A file with other hard links at the time of a
// walk is never written by it, even if an earlier pass wrote it while it had one link. The stamp is as fine
// as the file system's timestamps: a write in the same clock tick as our own is the same race as a write
// between an overwrite and its unlink.
class Remover
{
public:
    Remover(RemoveFileState *state, quint64 flags)
        : m_state(state)
        , m_flags(flags)
        , m_passes(passesFor(flags))
    { }

    int run(const QByteArray &path);

private:
    // One open folder of the walk: the names still to take and where it sits. Only the innermost folder
    // keeps its descriptor for the walk; the others are reopened through ".." (and checked) on the way back up,
    // so a deep tree costs the walk two descriptors, not one per level (the unlinks still pending in a folder
    // hold its descriptor until they have run). `node` only in the remove walk.
    struct Frame
    {
        SharedFd fd;
        std::shared_ptr<FolderNode> node;
        dev_t device = 0;
        ino_t inode = 0;
        QByteArray path;
        QByteArray nameInParent;
        std::vector<QByteArray> names;
        size_t next = 0;
    };

    // A file the pass walks wrote: how many passes, and its stamp after the last of them.
    struct Overwritten
    {
        size_t passes = 0;
        bool failed = false;
        ChangeStamp stamp;
    };

    // Walks the tree once: a pass walk writes pass `m_pass`, the remove walk removes. False when the removal
    // ends here (stopped, or the tree moved).
    bool walk(bool removing);
    void visit(const QByteArray &name, bool isRoot);
    bool leaveFolder();
    void writePassOver(int dirFd, const QByteArray &name, const EntryInfo &info);
    bool overwriteAttempted(const EntryInfo &info) const;
    void overwriteAlone(int dirFd, const QByteArray &name, const EntryInfo &info, const QByteArray &path);
    void flushPass();
    int writePass(int fd, const struct stat &st, const Pass &pass);
    int writeRange(int fd, off_t begin, off_t end, const Pass &pass, off_t *writeBackStart);
    void fail(int err) { m_unlinker.fail(err); }

    static std::vector<QByteArray> readNames(int dirFd, int *err);

    // Opens with `open`. When the process is out of descriptors, waits until the unlinker has let go of the ones
    // its pending jobs and left folders hold, and tries once more.
    template <typename Open> FileDescriptor openWithRoom(Open open)
    {
        FileDescriptor fd(open());
        if (!fd && (errno == EMFILE || errno == ENFILE)) {
            m_unlinker.drain();
            fd = FileDescriptor(open());
        }
        return fd;
    }

    RemoveFileState *m_state;
    const quint64 m_flags;
    const std::vector<Pass> m_passes;
    Unlinker m_unlinker; // before what holds its descriptors: they go first
    std::vector<Frame> m_frames;
    QByteArray m_buffer;
    int m_bufferFill = -1; // the byte every byte of m_buffer holds, or -1
    // The folder that holds the removal's path, opened before anything is written: every walk starts from
    // it, and its syncfs() also reports write-back errors of what the passes wrote.
    FileDescriptor m_topFd;
    ino_t m_topInode = 0;
    QByteArray m_topPath;
    QByteArray m_name;
    dev_t m_device = 0;
    bool m_removing = true;
    size_t m_pass = 0;
    std::unordered_map<ino_t, Overwritten> m_overwritten;
    bool m_stopped = false;
};

int Remover::run(const QByteArray &path)
{
    QByteArray clean = path;
    while (clean.size() > 1 && clean.endsWith('/'))
        clean.chop(1);
    const qsizetype slash = clean.lastIndexOf('/');
    m_name = slash < 0 ? clean : clean.mid(slash + 1);
    m_topPath = slash < 0 ? QByteArray(".") : (slash == 0 ? QByteArray("/") : clean.left(slash));
    if (m_name.isEmpty() || m_name == "." || m_name == "..")
        return EINVAL;

    m_topFd = FileDescriptor(::open(m_topPath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!m_topFd)
        return errno;
    struct stat st;
    if (::fstat(m_topFd.get(), &st) != 0)
        return errno;
    m_device = st.st_dev;
    m_topInode = st.st_ino;

    for (m_pass = 0; m_pass < m_passes.size(); ++m_pass) {
        if (!walk(false))
            return m_stopped ? ECANCELED : m_unlinker.firstError();
        // A failed flush is reported like a failed overwrite. The error may be another file's of this file
        // system, so the remaining passes are still written.
        flushPass();
    }
    walk(true);
    return m_stopped ? ECANCELED : m_unlinker.firstError();
}

bool Remover::walk(bool removing)
{
    m_removing = removing;
    Frame top;
    FileDescriptor topFd(::openat(m_topFd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!topFd) {
        fail(errno);
        return false;
    }
    top.fd = m_unlinker.hold(std::move(topFd));
    if (removing)
        top.node = std::make_shared<FolderNode>();
    top.device = m_device;
    top.inode = m_topInode;
    top.path = m_topPath;
    top.names.push_back(m_name);
    m_frames.clear();
    m_frames.push_back(std::move(top));

    bool moved = false;
    while (!m_frames.empty() && !m_stopped) {
        Frame &frame = m_frames.back();
        if (frame.next < frame.names.size()) {
            const QByteArray entry = frame.names[frame.next++];
            visit(entry, m_frames.size() == 1);
            continue;
        }
        if (m_frames.size() == 1)
            break;
        if (!leaveFolder()) {
            moved = true;
            break;
        }
    }
    m_unlinker.drain();
    m_frames.clear();
    return !m_stopped && !moved;
}

void Remover::visit(const QByteArray &name, bool isRoot)
{
    Frame &frame = m_frames.back();
    const int dirFd = frame.fd->get();
    // A pass walk reports only its writes: what keeps an entry from being removed is reported by the remove
    // walk, which meets it again.
    EntryInfo info;
    if (const int err = statEntry(dirFd, name.constData(), &info)) {
        if (m_removing && (err != ENOENT || isRoot))
            fail(err);
        return;
    }
    // Another file system (a mount point, or a bind mount of this one) is neither entered nor removed.
    if (info.device != m_device || info.mountRoot) {
        if (m_removing)
            fail(EXDEV);
        return;
    }

    RemoveFileEntry entry;
    entry.parentFd = dirFd;
    entry.name = name;
    entry.path = joinPath(frame.path, name);
    entry.type = info.type;
    entry.permissions = info.permissions;
    entry.linkCount = info.linkCount;
    if (m_state && m_state->confirm(entry) == REMOVEFILE_STOP) {
        m_stopped = true;
        return;
    }

    if (info.type == S_IFDIR && (m_flags & REMOVEFILE_RECURSIVE)) {
        m_unlinker.waitForRoom();
        FileDescriptor child = openWithRoom([&] {
            return ::openat(dirFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        });
        struct stat st;
        if (!child) {
            // An empty folder that cannot be listed can still go.
            const int err = errno;
            if (m_removing && err != ENOENT && ::unlinkat(dirFd, name.constData(), AT_REMOVEDIR) != 0
                && errno != ENOENT)
                fail(err);
            return;
        }
        if (!sameFile(child.get(), info.device, info.inode, &st)) {
            if (m_removing)
                fail(ESTALE); // replaced between the look and the open
            return;
        }
        int err = 0;
        std::vector<QByteArray> names = readNames(child.get(), &err);
        if (err == EMFILE || err == ENFILE) {
            m_unlinker.drain();
            err = 0;
            names = readNames(child.get(), &err);
        }
        if (err && m_removing)
            fail(err);
        Frame next;
        next.fd = m_unlinker.hold(std::move(child));
        if (m_removing)
            next.node = m_unlinker.enter(frame.node, name);
        next.device = info.device;
        next.inode = info.inode;
        next.path = entry.path;
        next.nameInParent = name;
        next.names = std::move(names);
        frame.fd.reset(); // the unlinks still pending in it keep it open
        m_frames.push_back(std::move(next));
        return;
    }

    const bool eligible = info.type == S_IFREG && (m_flags & kSecureFlags) && info.linkCount == 1;
    if (!m_removing) {
        if (eligible)
            writePassOver(dirFd, name, info);
        return;
    }
    if (eligible && !overwriteAttempted(info))
        overwriteAlone(dirFd, name, info, entry.path);
    if (info.type != S_IFDIR && !isRoot) {
        m_unlinker.unlink(frame.node, frame.fd, name);
        return;
    }
    if (::unlinkat(dirFd, name.constData(), info.type == S_IFDIR ? AT_REMOVEDIR : 0) != 0 && errno != ENOENT)
        fail(errno);
}

// The folder itself goes (on the unlinker's threads) once the files handed over from it have.
bool Remover::leaveFolder()
{
    Frame done = std::move(m_frames.back());
    m_frames.pop_back();
    Frame &parent = m_frames.back();
    m_unlinker.waitForRoom();
    const int doneFd = done.fd->get();
    FileDescriptor parentFd
        = openWithRoom([doneFd] { return ::openat(doneFd, "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
    struct stat st;
    if (!parentFd || !sameFile(parentFd.get(), parent.device, parent.inode, &st)) {
        // The tree was moved while it was being walked: stop rather than act on another folder.
        fail(parentFd ? ESTALE : errno);
        return false;
    }
    parent.fd = m_unlinker.hold(std::move(parentFd));
    done.fd.reset();
    if (m_removing)
        m_unlinker.leave(done.node, parent.fd);
    return true;
}

std::vector<QByteArray> Remover::readNames(int dirFd, int *err)
{
    std::vector<QByteArray> names;
    const int listFd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0) {
        *err = errno;
        return names;
    }
    DIR *dir = ::fdopendir(listFd);
    if (!dir) {
        *err = errno;
        ::close(listFd);
        return names;
    }
    for (;;) {
        errno = 0;
        const struct dirent *entry = ::readdir(dir);
        if (!entry) {
            *err = errno;
            break;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    return names;
}

// Writes pass `m_pass` over an eligible file of a pass walk. A later pass goes only over a file every earlier
// pass went over and that has not changed since; the remove walk deals with the others.
void Remover::writePassOver(int dirFd, const QByteArray &name, const EntryInfo &info)
{
    auto found = m_overwritten.find(info.inode);
    if (m_pass == 0 && found != m_overwritten.end())
        return; // met twice in this walk (moved within the tree): written already
    if (m_pass > 0) {
        if (found == m_overwritten.end() || found->second.failed || found->second.passes != m_pass)
            return;
        if (!(found->second.stamp == info.stamp)) {
            m_overwritten.erase(found);
            return;
        }
    }
    Overwritten &record = found != m_overwritten.end() ? found->second : m_overwritten[info.inode];

    FileDescriptor fd(::openat(dirFd, name.constData(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT) {
            m_overwritten.erase(info.inode);
            return;
        }
        fail(errno); // attempted: the file is unlinked without another try
        record.failed = true;
        record.stamp = info.stamp;
        return;
    }
    struct stat st;
    if (!sameFile(fd.get(), info.device, info.inode, &st) || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
        m_overwritten.erase(info.inode); // replaced, or linked elsewhere since the look: not ours to write
        return;
    }
    const int err = writePass(fd.get(), st, m_passes[m_pass]);
    if (err) {
        fail(err);
        record.failed = true;
    }
    record.passes = m_pass + 1;
    record.stamp = ::fstat(fd.get(), &st) == 0 ? stampOf(st) : ChangeStamp { -1, -1, -1 };
}

bool Remover::overwriteAttempted(const EntryInfo &info) const
{
    const auto found = m_overwritten.find(info.inode);
    return found != m_overwritten.end() && (found->second.failed || found->second.passes == m_passes.size())
        && found->second.stamp == info.stamp;
}

void Remover::flushPass()
{
    if (::syncfs(m_topFd.get()) != 0) {
        fail(errno);
        return;
    }
    if (m_state)
        m_state->flushed(static_cast<int>(m_pass), QByteArray());
}

// Every pass over one file, each written through to the disk before the next pass or the unlink.
void Remover::overwriteAlone(int dirFd, const QByteArray &name, const EntryInfo &info, const QByteArray &path)
{
    FileDescriptor fd(::openat(dirFd, name.constData(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        if (errno != ENOENT)
            fail(errno);
        return;
    }
    struct stat st;
    if (!sameFile(fd.get(), info.device, info.inode, &st) || !S_ISREG(st.st_mode) || st.st_nlink != 1)
        return; // replaced, or linked elsewhere since the look: only unlinked
    for (size_t pass = 0; pass < m_passes.size(); ++pass) {
        if (const int err = writePass(fd.get(), st, m_passes[pass])) {
            fail(err);
            return;
        }
        if (::fdatasync(fd.get()) != 0) {
            fail(errno);
            return;
        }
        if (m_state)
            m_state->flushed(static_cast<int>(pass), path);
    }
}

// Writes the pass over every data extent of the file; holes read as zeros already and stay holes. A file whose
// blocks cover its size is written whole without asking for its holes: most files have none, and a small file
// would otherwise cost two more calls than its write.
int Remover::writePass(int fd, const struct stat &st, const Pass &pass)
{
    const off_t size = st.st_size;
    off_t writeBackStart = 0;
    if (size > 0 && off_t(st.st_blocks) * 512 >= size) {
        if (const int err = writeRange(fd, 0, size, pass, &writeBackStart))
            return err;
    } else {
        off_t offset = 0;
        while (offset < size) {
            off_t data = ::lseek(fd, offset, SEEK_DATA);
            if (data < 0) {
                if (errno == ENXIO)
                    break; // only a hole is left
                data = offset; // no hole support: all of it is data
            }
            off_t hole = ::lseek(fd, data, SEEK_HOLE);
            if (hole < 0 || hole > size)
                hole = size;
            if (data >= hole)
                break;
            if (const int err = writeRange(fd, data, hole, pass, &writeBackStart))
                return err;
            offset = hole;
        }
    }
    if (writeBackStart > 0 && writeBackStart < size)
        ::sync_file_range(fd, writeBackStart, size - writeBackStart, SYNC_FILE_RANGE_WRITE);
    return 0;
}

int Remover::writeRange(int fd, off_t begin, off_t end, const Pass &pass, off_t *writeBackStart)
{
    if (m_buffer.size() != static_cast<qsizetype>(kChunkSize))
        m_buffer.resize(kChunkSize);
    if (!pass.random && m_bufferFill != int(pass.byte)) {
        // Filled once per pattern, not per file: a tree of small files would otherwise fill a MiB for each.
        std::memset(m_buffer.data(), pass.byte, kChunkSize);
        m_bufferFill = pass.byte;
    }
    off_t position = begin;
    while (position < end) {
        const size_t length = static_cast<size_t>(std::min<off_t>(end - position, kChunkSize));
        if (pass.random) {
            m_bufferFill = -1;
            if (RAND_bytes(reinterpret_cast<unsigned char *>(m_buffer.data()), static_cast<int>(length)) != 1)
                return EIO;
        }
        size_t written = 0;
        while (written < length) {
            const ssize_t n = ::pwrite(fd, m_buffer.constData() + written, length - written, position + written);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return errno;
            }
            if (n == 0)
                return EIO;
            written += static_cast<size_t>(n);
        }
        position += static_cast<off_t>(length);
        // Large files go to the disk while the walk goes on; syncfs() (or fdatasync()) waits for them.
        if (position - *writeBackStart >= kWriteBackStep) {
            ::sync_file_range(fd, *writeBackStart, position - *writeBackStart, SYNC_FILE_RANGE_WRITE);
            *writeBackStart = position;
        }
    }
    return 0;
}

// ---- the operation's helpers -----------------------------------------------------------------------------

QString parentFolder(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QStringLiteral(".");
    return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

QString childPath(const QString &folder, const QString &name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// Opens the separator folder, making it (0700) when missing. A link, a non-folder or a folder of another
// user in its place is refused: nothing of ours is moved where someone else decides.
int openSeparator(const QString &separator, FileDescriptor *fd)
{
    const QByteArray native = QFile::encodeName(separator);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return errno;
    FileDescriptor folder(::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder)
        return errno;
    struct stat st;
    if (::fstat(folder.get(), &st) != 0)
        return errno;
    if (st.st_uid != ::geteuid())
        return EPERM;
    if ((st.st_mode & 077) != 0 && ::fchmod(folder.get(), 0700) != 0)
        return errno;
    *fd = std::move(folder);
    return 0;
}

int moveItem(const QString &from, int toFolderFd, const QString &toName)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(toName);
    if (::renameat2(AT_FDCWD, source.constData(), toFolderFd, target.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL)
        return errno;
    // A file system without RENAME_NOREPLACE; the name is a fresh UUID.
    return ::renameat(AT_FDCWD, source.constData(), toFolderFd, target.constData()) == 0 ? 0 : errno;
}

// The eraser's threads do their work in the background: nice 10 and the lowest best-effort I/O priority.
// Both stay with the thread; an unprivileged thread could not raise them again.
void moveThreadToBackground()
{
    thread_local bool moved = false;
    if (moved)
        return;
    moved = true;
    const pid_t tid = static_cast<pid_t>(::syscall(SYS_gettid));
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    if (errno == 0 && nice < 10)
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), 10);
    ::syscall(SYS_ioprio_set, IOPRIO_WHO_PROCESS, tid, IOPRIO_PRIO_VALUE(IOPRIO_CLASS_BE, 7));
}

} // namespace

int removeFile(const QString &path, RemoveFileState *state, quint64 flags)
{
    if (path.isEmpty())
        return EINVAL;
    Remover remover(state, flags);
    return remover.run(QFile::encodeName(path));
}

// ---- NVFileRemoveOperation -------------------------------------------------------------------------------

NVFileRemoveOperation::NVFileRemoveOperation(const QString &filePath, bool separate)
    : m_path(filePath)
    , m_separateFlag(separate)
{
    // Through the operation's own completion, so the handler also runs for an operation that was cancelled
    // before it ran (its main() never runs then).
    setCompletionBlock([this] {
        if (const CompletionHandler handler = completionHandler())
            handler();
    });
}

NVFileRemoveOperation::~NVFileRemoveOperation() = default;

void NVFileRemoveOperation::joinUnlinkThreads()
{
    // The removals first: they wait for unlinks on the other set.
    UnlinkThreads::removals().shutdown();
    UnlinkThreads::shared().shutdown();
}

void NVFileRemoveOperation::main()
{
    if (m_path.isEmpty())
        return;
    if (threadPriority() < 0.5) {
        // On a background thread of the eraser's own, never by lowering the queue's worker for good.
        std::promise<void> done;
        std::future<void> removed = done.get_future();
        if (UnlinkThreads::removals().post([this, &done] {
                remove();
                done.set_value();
            })) {
            removed.wait();
            return;
        }
        // No thread could start: removed here, at the worker's own priority.
    }
    remove();
}

void NVFileRemoveOperation::remove()
{
    const QString target = m_separateFlag ? separate() : m_path;

    auto state = std::make_shared<RemoveFileState>();
    state->setConfirmCallback(&NVFileRemoveOperation::confirmEntry);
    {
        std::lock_guard lock(m_mutex);
        m_state = state;
    }
    // After publishing the state: a cancel either sees it or has already set the flag read here.
    if (isCancelled())
        state->setConfirmContext(true);

    const int result = removeFile(target, state.get(), removalFlags(eraseSettings()));
    {
        std::lock_guard lock(m_mutex);
        m_state.reset();
    }

    if (result != 0 && !isCancelled()) {
        QVariantMap info;
        info.insert(QString::fromLatin1(platform::Error::kFilePathKey), target);
        info.insert(QString::fromLatin1(platform::Error::kUnderlyingErrnoKey), result);
        const platform::Error error = platform::Error::make(platform::codeForErrno(result, true),
            platform::localizedString(QStringLiteral("ErrorDescRemoving_UnknownError")), info);
        if (const ErrorHandler handler = errorHandler())
            handler(error);
    }
}

QString NVFileRemoveOperation::separate() const
{
    const QString parent = parentFolder(m_path);
    QString separator = childPath(parentFolder(parent), QString::fromLatin1(kSeparatorName));
    FileDescriptor separatorFd;
    if (const int err = openSeparator(separator, &separatorFd)) {
        DDLogError("Cant create secure temp directory, will erase in default %@",
            platform::Error::fromErrno(err, separator, true));
        separator = parent;
        separatorFd = FileDescriptor(::open(QFile::encodeName(parent).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    const QString target = NVFileManager::createUniqueDirectoryAtPath(separator, false);
    const int err = target.isEmpty() ? EIO
        : !separatorFd               ? errno
                                     : moveItem(m_path, separatorFd.get(), target.section(QLatin1Char('/'), -1));
    if (err) {
        DDLogError("Cant move file to secure temp directory, will erase in default %@",
            platform::Error::fromErrno(err, m_path, true));
        return m_path;
    }
    return target;
}

int NVFileRemoveOperation::confirmEntry(const RemoveFileEntry &entry, const RemoveFileState &state)
{
    if (state.confirmContext())
        return REMOVEFILE_STOP;
    // Give the owner what the removal needs (a folder to list and empty, a file to overwrite), and nobody
    // else anything: the tree may lie where others can look. Links are never changed, and neither is a file
    // with other hard links, whose mode is shared with a name outside the tree.
    // A failed change shows as the failed removal that follows.
    if (entry.type == S_IFDIR && (entry.permissions & S_IRWXU) != S_IRWXU)
        std::ignore = ::fchmodat(entry.parentFd, entry.name.constData(), S_IRWXU, AT_SYMLINK_NOFOLLOW);
    else if (entry.type == S_IFREG && entry.linkCount == 1 && !(entry.permissions & S_IWUSR))
        std::ignore = ::fchmodat(entry.parentFd, entry.name.constData(), S_IRUSR | S_IWUSR, AT_SYMLINK_NOFOLLOW);
    return REMOVEFILE_PROCEED;
}

void NVFileRemoveOperation::cancel()
{
    platform::Operation::cancel();
    std::lock_guard lock(m_mutex);
    if (m_state)
        m_state->setConfirmContext(true);
}

quint64 NVFileRemoveOperation::flagFromMethod(quint64 mode)
{
    switch (mode) {
    case 1:
        return REMOVEFILE_SECURE_1_PASS;
    case 2:
        return REMOVEFILE_SECURE_3_PASS;
    default:
        return REMOVEFILE_SECURE_1_PASS_ZERO;
    }
}

quint64 NVFileRemoveOperation::removalFlags(const NVSecureEraseSettings *settings)
{
    const bool enabled = settings ? settings->isSecureEraseEnabled() : kDefaultSecureEraseEnabled;
    if (!enabled)
        return REMOVEFILE_RECURSIVE;
    return REMOVEFILE_RECURSIVE | flagFromMethod(settings ? settings->secureEraseMode() : kDefaultSecureEraseMode);
}

void NVFileRemoveOperation::setEraseSettings(const NVSecureEraseSettings *settings)
{
    g_eraseSettings.store(settings);
}

const NVSecureEraseSettings *NVFileRemoveOperation::eraseSettings()
{
    return g_eraseSettings.load();
}

NVFileRemoveOperation::CompletionHandler NVFileRemoveOperation::completionHandler() const
{
    std::lock_guard lock(m_mutex);
    return m_completionHandler;
}

void NVFileRemoveOperation::setCompletionHandler(CompletionHandler handler)
{
    std::lock_guard lock(m_mutex);
    m_completionHandler = std::move(handler);
}

NVFileRemoveOperation::ErrorHandler NVFileRemoveOperation::errorHandler() const
{
    std::lock_guard lock(m_mutex);
    return m_errorHandler;
}

void NVFileRemoveOperation::setErrorHandler(ErrorHandler handler)
{
    std::lock_guard lock(m_mutex);
    m_errorHandler = std::move(handler);
}

std::shared_ptr<RemoveFileState> NVFileRemoveOperation::removeFileState() const
{
    std::lock_guard lock(m_mutex);
    return m_state;
}

double NVFileRemoveOperation::threadPriority() const
{
    std::lock_guard lock(m_mutex);
    return m_threadPriority;
}

void NVFileRemoveOperation::setThreadPriority(double priority)
{
    std::lock_guard lock(m_mutex);
    m_threadPriority = priority;
}
