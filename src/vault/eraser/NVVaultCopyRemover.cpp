#include "NVVaultCopyRemover.h"

#include "foundation/NVFileManager.h"
#include "foundation/logging/DDLog.h"
#include "platform/core/DurableSteps.h"
#include "platform/core/Error.h"
#include "platform/core/FileDescriptor.h"
#include "platform/core/FileSystemRepresentation.h"
#include "platform/core/SharedFlush.h"
#include "platform/dispatch/ConcurrentQueue.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QUuid>

#include <algorithm>
#include <optional>
#include <tuple>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

constexpr int kRemovalWidth = 4;

using Post = std::function<void(std::function<void()>)>;

// Removing a tree: every folder read once through its descriptor and its files unlinked by name relative to it (no
// path walk, no status read per file), in runs spread over a few threads, since on a file system that discards
// freed blocks each unlink waits for the disk. A run keeps its folder's descriptor open; the walk waits while many
// runs are queued, so the descriptors held stay few. Folders go last, the deepest first. A raised `stop` ends the
// walk and skips the runs not started; the answer is then ECANCELED.
class TreeRemoval
{
public:
    TreeRemoval(Post post, int width, const std::atomic<bool> *stop = nullptr)
        : m_post(std::move(post))
        , m_backlog(4 * width)
        , m_stop(stop)
    { }

    int removeTree(const QByteArray &path)
    {
        struct stat status
        {
        };
        if (::lstat(path.constData(), &status) != 0)
            return errno;
        if (!S_ISDIR(status.st_mode))
            return ::unlink(path.constData()) == 0 ? 0 : errno;
        m_device = status.st_dev;
        QList<QByteArray> folders; // deepest last
        readFolder(AT_FDCWD, path.constData(), path, folders);
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [this] { return m_pending == 0; });
        }
        if (stopped())
            return ECANCELED;
        for (auto folder = folders.crbegin(); folder != folders.crend(); ++folder) {
            if (::rmdir(folder->constData()) != 0 && errno != ENOENT)
                note(errno);
        }
        return m_first.load();
    }

private:
    // One folder's open descriptor, shared by the runs that unlink in it.
    struct Folder
    {
        explicit Folder(DIR *stream)
            : stream(stream)
        { }
        ~Folder() { ::closedir(stream); }
        Folder(const Folder &) = delete;
        Folder &operator=(const Folder &) = delete;
        DIR *stream;
    };

    bool stopped() const { return m_stop && m_stop->load(std::memory_order_relaxed); }

    void note(int err)
    {
        int none = 0;
        m_first.compare_exchange_strong(none, err);
    }

    void unlinkRun(const std::shared_ptr<Folder> &folder, std::vector<std::string> names)
    {
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [this] { return m_pending < m_backlog; });
            ++m_pending;
        }
        m_post([this, folder, names = std::move(names)] {
            const int fd = ::dirfd(folder->stream);
            for (const std::string &name : names) {
                if (stopped())
                    break;
                if (::unlinkat(fd, name.c_str(), 0) != 0)
                    note(errno);
            }
            std::lock_guard lock(m_mutex);
            --m_pending;
            m_changed.notify_all();
        });
    }

    // Queues the unlinking of the files of the folder `name` (below `parentFd`; `path` names it) and of its
    // folders, which are listed in `folders` after it.
    void readFolder(int parentFd, const char *name, const QByteArray &path, QList<QByteArray> &folders)
    {
        if (stopped())
            return;
        int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && errno == EACCES && ::fchmodat(parentFd, name, S_IRWXU, 0) == 0)
            fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE) {
                // Out of descriptors: this branch goes by path.
                if (const int err = NVFileManager::removeTree(path); err != 0)
                    note(err);
            } else {
                note(errno);
            }
            return;
        }
        // A mount point (also a bind mount) or a folder of another device is passed over: only what the tree itself
        // holds goes.
        struct statx status
        {
        };
        if (::statx(fd, "", AT_EMPTY_PATH, STATX_TYPE | STATX_MODE, &status) != 0
            || makedev(status.stx_dev_major, status.stx_dev_minor) != m_device
            || ((status.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT)
                && (status.stx_attributes & STATX_ATTR_MOUNT_ROOT))) {
            note(EXDEV);
            ::close(fd);
            return;
        }
        folders << path;
        if ((status.stx_mode & S_IRWXU) != S_IRWXU)
            ::fchmod(fd, (status.stx_mode & 07777) | S_IRWXU);
        DIR *stream = ::fdopendir(fd);
        if (!stream) {
            note(errno);
            ::close(fd);
            return;
        }
        const auto folder = std::make_shared<Folder>(stream);
        constexpr size_t kRun = 32;
        std::vector<std::string> run;
        std::vector<std::string> subfolders;
        for (;;) {
            errno = 0; // readdir() tells the end from a failure only by errno
            const dirent *entry = ::readdir(stream);
            if (!entry) {
                if (errno != 0)
                    note(errno);
                break;
            }
            const char *entryName = entry->d_name;
            if (entryName[0] == '.' && (entryName[1] == 0 || (entryName[1] == '.' && entryName[2] == 0)))
                continue;
            bool isFolder = entry->d_type == DT_DIR;
            if (entry->d_type == DT_UNKNOWN) {
                struct stat entryStatus
                {
                };
                isFolder
                    = ::fstatat(fd, entryName, &entryStatus, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(entryStatus.st_mode);
            }
            if (isFolder) {
                subfolders.emplace_back(entryName);
                continue;
            }
            run.emplace_back(entryName);
            if (run.size() == kRun) {
                unlinkRun(folder, std::move(run));
                run = {};
            }
        }
        if (!run.empty())
            unlinkRun(folder, std::move(run));
        for (const std::string &sub : subfolders)
            readFolder(fd, sub.c_str(), path + '/' + QByteArray::fromStdString(sub), folders);
    }

    const Post m_post;
    const int m_backlog;
    const std::atomic<bool> *const m_stop;
    dev_t m_device = 0; // the tree's
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_pending = 0;
    std::atomic<int> m_first = 0;
};

// Threads of their own, never joined: the process may end while they remove (quit does not wait for a removal),
// and they hold nothing that needs an orderly end.
class DetachedThreads
{
public:
    explicit DetachedThreads(int count)
    {
        for (int i = 0; i < count; ++i)
            std::thread([this] { serve(); }).detach();
    }

    void post(std::function<void()> job)
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
        m_changed.notify_one();
    }

private:
    [[noreturn]] void serve()
    {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [this] { return !m_jobs.empty(); });
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            job();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_jobs;
};

QString cleanBundle(const QString &bundlePath)
{
    return QDir::cleanPath(bundlePath);
}

} // namespace

struct NVVaultCopyRemover::State
{
    struct Removal
    {
        QString bundle;
        QByteArray path;
        std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    };

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Removal> queued;
    std::optional<Removal> running;
    bool serving = false;
    int deferrals = 0; // Deferral objects alive
    // Held while the removal folder is made, opened and renamed into, and while an empty one is taken away.
    std::mutex folderMutex;
    DetachedThreads *unlinkers = nullptr; // made with the first removal, never destroyed

    void enqueue(Removal removal)
    {
        std::lock_guard lock(mutex);
        if ((running && running->path == removal.path)
            || std::any_of(queued.cbegin(), queued.cend(), [&](const Removal &r) { return r.path == removal.path; }))
            return;
        queued.push_back(std::move(removal));
        if (!serving) {
            serving = true;
            if (!unlinkers)
                unlinkers = new DetachedThreads(kRemovalWidth);
            std::thread([this] { serve(); }).detach();
        }
        changed.notify_all();
    }

    [[noreturn]] void serve()
    {
        for (;;) {
            Removal removal;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [this] { return !queued.empty() && deferrals == 0; });
                removal = queued.front();
                queued.pop_front();
                running = removal;
            }
            DetachedThreads *threads = unlinkers;
            TreeRemoval tree([threads](std::function<void()> job) { threads->post(std::move(job)); }, kRemovalWidth,
                removal.stop.get());
            const int err = tree.removeTree(removal.path);
            if (err && err != ENOENT && err != ECANCELED) {
                DDLogError("Vault Error: cant remove the unneeded vault copy %@",
                    platform::Error::fromErrno(err, platform::stringWithFileSystemRepresentation(removal.path), true));
            }
            bool lastOfBundle = false;
            {
                std::lock_guard lock(mutex);
                lastOfBundle = !removal.stop->load()
                    && std::none_of(
                        queued.cbegin(), queued.cend(), [&](const Removal &r) { return r.bundle == removal.bundle; });
            }
            if (lastOfBundle) {
                // An empty removal folder goes with the last removal; one still holding something stays.
                std::lock_guard folderLock(folderMutex);
                std::ignore
                    = ::rmdir(platform::fileSystemRepresentation(removalFolderPath(removal.bundle)).constData());
            }
            std::lock_guard lock(mutex);
            running.reset();
            changed.notify_all();
        }
    }
};

NVVaultCopyRemover::NVVaultCopyRemover()
    : d(std::make_shared<State>())
{ }

NVVaultCopyRemover &NVVaultCopyRemover::sharedInstance()
{
    static NVVaultCopyRemover *instance = new NVVaultCopyRemover; // lives for the process, like its threads
    return *instance;
}

int NVVaultCopyRemover::removeTreeNow(const QByteArray &path)
{
    const platform::ConcurrentQueue workers(QStringLiteral("NVVaultCopyRemover.now"), kRemovalWidth);
    return TreeRemoval([workers](std::function<void()> job) { workers.async(std::move(job)); }, kRemovalWidth)
        .removeTree(path);
}

QString NVVaultCopyRemover::removalFolderPath(const QString &bundlePath)
{
    return cleanBundle(bundlePath) + QLatin1Char('/') + QLatin1String(kRemovalFolderName);
}

int NVVaultCopyRemover::moveAsideForRemoval(const QString &bundlePath, const QString &path)
{
    return moveAsideForRemoval(bundlePath, QStringList { path }).value(0, EINVAL);
}

QList<int> NVVaultCopyRemover::moveAsideForRemoval(const QString &bundlePath, const QStringList &paths)
{
    const QString bundle = cleanBundle(bundlePath);
    QList<int> errors(paths.size(), 0);
    QList<QByteArray> names;
    platform::FileDescriptor removalFd;
    quint64 opened = 0;
    {
        std::lock_guard folderLock(d->folderMutex);
        const auto failAll = [&](int err) {
            errors.fill(err);
            return errors;
        };
        const int bundleFd
            = ::open(platform::fileSystemRepresentation(bundle).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (bundleFd < 0)
            return failAll(errno);
        if (::mkdirat(bundleFd, kRemovalFolderName, S_IRWXU) != 0 && errno != EEXIST) {
            const int madeErr = errno;
            ::close(bundleFd);
            return failAll(madeErr);
        }
        // A link planted in its place is refused; a folder on another device refuses the rename (EXDEV).
        const int folderFd = ::openat(bundleFd, kRemovalFolderName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int openErr = errno;
        ::close(bundleFd);
        if (folderFd < 0)
            return failAll(openErr);
        removalFd.reset(folderFd);
        opened = platform::SharedFlush::stamp();
        for (qsizetype i = 0; i < paths.size(); ++i) {
            const QByteArray source = platform::fileSystemRepresentation(paths[i]);
            const QByteArray name = QUuid::createUuid().toString(QUuid::Id128).toLatin1();
            int err = 0;
            if (::renameat2(AT_FDCWD, source.constData(), folderFd, name.constData(), RENAME_NOREPLACE) != 0) {
                err = errno;
                // A file system without the flag: the name is new, so a plain rename replaces nothing.
                if (err == EINVAL && ::renameat(AT_FDCWD, source.constData(), folderFd, name.constData()) == 0)
                    err = 0;
            }
            errors[i] = err;
            names << (err == 0 ? name : QByteArray());
        }
    }
    if (!errors.contains(0))
        return errors;
    // The copies are out of the data folder on disk before the index can say that nothing is left of them.
    // Outside the lock, and one flush of the folder for the copies put aside at the same time (the items of a
    // request).
    if (const int flushError = platform::SharedFlush::syncFile(removalFd.get(), opened))
        DDLogError("Vault Error: cant flush the removal folder of %@ %@", bundle,
            platform::Error::fromErrno(flushError, removalFolderPath(bundle), true));
    removalFd.reset();
    // Each rename also left the folder it came from, which is on the disk only once that folder is flushed; until
    // then a power cut may keep the copy there as well. The removal unlinks in the copy itself, so it waits for
    // that flush: begun before, it could leave a partial copy in the data folder, taken for a lost hidden item.
    // A copy whose folder cannot be flushed stays whole in the removal folder for a later load to remove.
    QHash<QString, int> leftFolders;
    for (qsizetype i = 0; i < paths.size(); ++i) {
        if (!names[i].isEmpty())
            leftFolders.insert(QFileInfo(paths[i]).absolutePath(), 0);
    }
    for (auto left = leftFolders.begin(); left != leftFolders.end(); ++left) {
        left.value() = platform::syncFolder(platform::fileSystemRepresentation(left.key()));
        if (left.value() != 0)
            DDLogError("Vault Error: cant flush the data folder of %@, its copies put aside stay for a later load %@",
                bundle, platform::Error::fromErrno(left.value(), left.key(), true));
    }
    const QByteArray folder = platform::fileSystemRepresentation(removalFolderPath(bundle)) + '/';
    for (qsizetype i = 0; i < paths.size(); ++i) {
        if (!names[i].isEmpty() && leftFolders.value(QFileInfo(paths[i]).absolutePath()) == 0)
            d->enqueue(State::Removal { bundle, folder + names[i] });
    }
    return errors;
}

void NVVaultCopyRemover::removeLeftovers(const QString &bundlePath)
{
    const QString bundle = cleanBundle(bundlePath);
    const QByteArray folder = platform::fileSystemRepresentation(removalFolderPath(bundle));
    std::vector<QByteArray> entries;
    {
        std::lock_guard folderLock(d->folderMutex);
        const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return;
        DIR *stream = ::fdopendir(fd);
        if (!stream) {
            ::close(fd);
            return;
        }
        while (const dirent *entry = ::readdir(stream)) {
            const char *entryName = entry->d_name;
            if (entryName[0] == '.' && (entryName[1] == 0 || (entryName[1] == '.' && entryName[2] == 0)))
                continue;
            entries.push_back(folder + '/' + entryName);
        }
        ::closedir(stream);
    }
    if (entries.empty()) {
        std::lock_guard folderLock(d->folderMutex);
        std::ignore = ::rmdir(folder.constData()); // only when empty
        return;
    }
    for (QByteArray &entry : entries)
        d->enqueue(State::Removal { bundle, std::move(entry) });
}

void NVVaultCopyRemover::stopRemovals(const QString &bundlePath)
{
    const QString bundle = cleanBundle(bundlePath);
    std::unique_lock lock(d->mutex);
    std::erase_if(d->queued, [&](const State::Removal &r) { return r.bundle == bundle; });
    if (d->running && d->running->bundle == bundle)
        d->running->stop->store(true);
    d->changed.wait(lock, [&] { return !d->running || d->running->bundle != bundle; });
}

bool NVVaultCopyRemover::waitUntilIdle(QDeadlineTimer deadline) const
{
    std::unique_lock lock(d->mutex);
    const auto idle = [this] { return d->queued.empty() && !d->running; };
    if (deadline.isForever()) {
        d->changed.wait(lock, idle);
        return true;
    }
    return d->changed.wait_for(lock, std::chrono::milliseconds(deadline.remainingTime()), idle);
}

NVVaultCopyRemover::Deferral::Deferral(NVVaultCopyRemover &remover)
    : m_state(remover.d)
{
    std::lock_guard lock(m_state->mutex);
    ++m_state->deferrals;
}

NVVaultCopyRemover::Deferral::~Deferral()
{
    std::lock_guard lock(m_state->mutex);
    if (--m_state->deferrals == 0)
        m_state->changed.notify_all();
}
