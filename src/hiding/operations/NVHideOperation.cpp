#include "NVHideOperation.h"
#include "NVUnhideBatch.h"

#include "foundation/NVFileManager.h"
#include "foundation/NVStringAdditions.h"
#include "foundation/logging/DDLog.h"
#include "hiding/NVShellServices.h"
#include "hiding/TreeMoves.h"
#include "platform/core/DurableSteps.h"
#include "platform/core/FileSystemRepresentation.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/objectstore/ObjectContext.h"
#include "vault/NVFileMetaData.h"
#include "vault/NVVault.h"
#include "vault/NVVaultDoctor.h"
#include "vault/crypto/NVResourceDecryptor.h"
#include "vault/crypto/NVResourceEncryptor.h"
#include "vault/eraser/NVVaultCopyRemover.h"
#include "vault/items/NVFileRecord.h"
#include "vault/items/NVItem.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>
#include <QUuid>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <malloc.h>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const QString kIsWaiting = QStringLiteral("isWaiting");
const QString kIsExecuting = QStringLiteral("isExecuting");
const QString kProgress = QStringLiteral("progress");
const QString kResultState = QStringLiteral("resultState");

QByteArray native(const QString &path)
{
    return platform::fileSystemRepresentation(path);
}

using NVString::lastPathComponent;

// "/a/b" has the components "/", "a", "b"; a bare name has one.
bool hasSeveralComponents(const QString &path)
{
    return path.contains(QLatin1Char('/')) && path != QStringLiteral("/");
}

using NVFileManager::removeTree;

// Under strict POSIX each folder's flush makes only its own half of a rename durable. The hides of one request
// move items out of the same origin folder at once, and each flushes that folder once its item is hidden: a flush
// between another item's move into its holding folder and the flush of that holding folder would make the item's
// departure durable but not its arrival, and a cut then would leave it in neither place. A move into a holding
// folder and that folder's flush are therefore one step (shared among moves), and a flush of an origin folder
// waits for the steps under way.
std::shared_mutex g_movesIntoHolding;

// Moves `from` to `to` and never replaces what is at `to` (516 when something is there).
bool moveItemNoReplace(const QString &from, const QString &to, platform::Error *error)
{
    platform::Error sourceLeft;
    if (!TreeMoves::moveNoReplace(from, to, error, &sourceLeft))
        return false;
    if (!sourceLeft.isNull())
        DDLogError("Hide Operation: Error! Cant remove %@ after copying it across volumes %@", from, sourceLeft);
    return true;
}

// Moves the item at `origin` into its holding folder (`to` inside it) and flushes that folder, as one step against
// the flushes of origin folders (see g_movesIntoHolding). A failed flush is only reported: the encryption's flush
// of the file system makes the move durable before anything relies on it.
bool moveItemIntoHolding(const QString &origin, const QString &to, platform::Error *error)
{
    std::shared_lock moving(g_movesIntoHolding);
    if (!moveItemNoReplace(origin, to, error))
        return false;
    const QString holding = NVString::deletingLastPathComponent(to);
    if (const int err = platform::syncFolder(native(holding)))
        DDLogError("Hide Operation: Error! Cant flush %@ %@", holding, platform::Error::fromErrno(err, holding, true));
    return true;
}


// A digest of every entry of a tree: its path below the root, inode, type, size, and modification and change
// times to the nanosecond (the root's two times are left out: a move changes its change time; they are kept
// apart in TreeWalk::root). A write through a descriptor held open, a new entry or a removed one changes it;
// reading does not. A digest, not a list: its memory does not grow with the number of entries.
using TreeSnapshot = QByteArray;

// What one walk of a tree saw.
struct TreeWalk
{
    std::optional<TreeSnapshot> snapshot; // none when the tree could not be read whole (that counts as a change)
    // The first entry a hide must not take: a mount point (also a bind mount), a FIFO, a socket or a device.
    // Empty when there is none; when there is one, the walk stopped there and has no snapshot.
    QString refused;
    struct statx root
    {
    };
    bool rootRead = false;
};

// Walks the tree at `path` once, physically, on its root's device: every folder listed through its own
// descriptor, in name order, and every entry's status read relative to it (one statx per entry). The root's
// folders are walked by a few threads at once, each into a digest of its own, and their digests are added in
// name order, so a walk of the same tree always gives the same digest.
class TreeWalker
{
public:
    explicit TreeWalker(const QByteArray &root)
        : m_root(root)
        , m_digest(QCryptographicHash::Sha256)
    { }

    TreeWalk walk()
    {
        TreeWalk result;
        if (::statx(AT_FDCWD, m_root.constData(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &result.root) != 0)
            return result;
        result.rootRead = true;
        m_rootDevice = { result.root.stx_dev_major, result.root.stx_dev_minor };
        struct statx root = result.root;
        root.stx_mtime = {};
        root.stx_ctime = {};
        add(QByteArray(), root);
        if (refusedEntry(result.root))
            m_refused = m_root;
        else if (S_ISDIR(result.root.stx_mode))
            walkFolder(AT_FDCWD, m_root.constData(), QByteArray());
        if (!m_refused.isEmpty())
            result.refused = platform::stringWithFileSystemRepresentation(m_refused);
        else if (m_whole)
            result.snapshot = m_digest.result();
        return result;
    }

private:
    static constexpr int kThreads = 4;

    // A walker of one folder of the root's, on another thread.
    TreeWalker(const QByteArray &root, std::pair<quint32, quint32> rootDevice)
        : m_root(root)
        , m_digest(QCryptographicHash::Sha256)
        , m_rootDevice(rootDevice)
    { }

    // Walks `folders` of the folder `fd` (named `relative` below the root) on up to kThreads threads and adds
    // what each saw in their order.
    void walkFoldersAtOnce(int fd, const std::vector<const std::string *> &folders, const QByteArray &relative)
    {
        std::vector<std::unique_ptr<TreeWalker>> walkers(folders.size());
        std::atomic<size_t> next { 0 };
        const auto work = [&] {
            for (size_t i = next++; i < folders.size(); i = next++) {
                walkers[i].reset(new TreeWalker(m_root, m_rootDevice));
                walkers[i]->walkFolder(fd, folders[i]->c_str(), childPath(relative, *folders[i]));
            }
        };
        std::vector<std::thread> threads;
        for (size_t i = 1; i < std::min<size_t>(kThreads, folders.size()); ++i)
            threads.emplace_back(work);
        work();
        for (std::thread &thread : threads)
            thread.join();
        for (const auto &walker : walkers) {
            m_digest.addData(walker->m_digest.result());
            m_whole = m_whole && walker->m_whole;
            if (!walker->m_refused.isEmpty()) {
                m_refused = walker->m_refused;
                break;
            }
        }
    }

    static QByteArray childPath(const QByteArray &relative, const std::string &name)
    {
        QByteArray path;
        path.reserve(relative.size() + 1 + qsizetype(name.size()));
        path.append(relative).append('/').append(name.data(), qsizetype(name.size()));
        return path;
    }

    bool refusedEntry(const struct statx &st) const
    {
        const bool otherDevice = std::pair { st.stx_dev_major, st.stx_dev_minor } != m_rootDevice;
        const bool mountRoot
            = (st.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (st.stx_attributes & STATX_ATTR_MOUNT_ROOT);
        return S_ISFIFO(st.stx_mode) || S_ISSOCK(st.stx_mode) || S_ISCHR(st.stx_mode) || S_ISBLK(st.stx_mode)
            || otherDevice || (S_ISDIR(st.stx_mode) && mountRoot);
    }

    void add(const QByteArray &relative, const struct statx &st)
    {
        const std::array<qint64, 8> values { qint64(relative.size()), qint64(st.stx_ino), qint64(st.stx_mode),
            qint64(st.stx_size), qint64(st.stx_mtime.tv_sec), qint64(st.stx_mtime.tv_nsec), qint64(st.stx_ctime.tv_sec),
            qint64(st.stx_ctime.tv_nsec) };
        m_digest.addData(relative);
        m_digest.addData(QByteArrayView(reinterpret_cast<const char *>(values.data()), qsizetype(sizeof values)));
    }

    // Adds the entries of the folder `name` below `parentFd` (`relative` names it below the root), then walks
    // its folders: those of the root (named by an empty `relative`) at once.
    void walkFolder(int parentFd, const char *name, const QByteArray &relative)
    {
        int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && (errno == EMFILE || errno == ENFILE)) // a very deep tree: this branch goes by path
            fd = ::open((m_root + relative).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            m_whole = false;
            return;
        }
        DIR *stream = ::fdopendir(fd);
        if (!stream) {
            ::close(fd);
            m_whole = false;
            return;
        }
        std::vector<std::string> names;
        for (;;) {
            errno = 0; // readdir() tells the end from a failure only by errno
            const dirent *entry = ::readdir(stream);
            if (!entry) {
                if (errno != 0)
                    m_whole = false;
                break;
            }
            const char *entryName = entry->d_name;
            if (entryName[0] == '.' && (entryName[1] == 0 || (entryName[1] == '.' && entryName[2] == 0)))
                continue;
            names.emplace_back(entryName);
        }
        std::sort(names.begin(), names.end());
        std::vector<const std::string *> folders;
        for (const std::string &entryName : names) {
            struct statx st
            {
            };
            if (::statx(fd, entryName.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &st) != 0) {
                m_whole = false;
                continue;
            }
            const QByteArray path = childPath(relative, entryName);
            add(path, st);
            if (refusedEntry(st)) {
                m_refused = m_root + path;
                break;
            }
            if (S_ISDIR(st.stx_mode))
                folders.push_back(&entryName);
        }
        if (relative.isEmpty() && m_refused.isEmpty() && folders.size() > 1) {
            walkFoldersAtOnce(fd, folders, relative);
        } else {
            for (const std::string *folder : folders) {
                if (!m_refused.isEmpty())
                    break;
                walkFolder(fd, folder->c_str(), childPath(relative, *folder));
            }
        }
        ::closedir(stream);
    }

    const QByteArray m_root;
    QCryptographicHash m_digest;
    std::pair<quint32, quint32> m_rootDevice;
    QByteArray m_refused;
    bool m_whole = true;
};

TreeWalk walkTree(const QString &path)
{
    return TreeWalker(native(path)).walk();
}

// The root's own times and identity, which the snapshot leaves out.
bool sameRoot(const struct statx &a, const struct statx &b)
{
    return a.stx_ino == b.stx_ino && a.stx_dev_major == b.stx_dev_major && a.stx_dev_minor == b.stx_dev_minor
        && a.stx_mtime.tv_sec == b.stx_mtime.tv_sec && a.stx_mtime.tv_nsec == b.stx_mtime.tv_nsec
        && a.stx_ctime.tv_sec == b.stx_ctime.tv_sec && a.stx_ctime.tv_nsec == b.stx_ctime.tv_nsec;
}

// Whether the folders at `a` and `b` lie on one device: a move between them is a rename, not a copy.
bool onOneDevice(const QString &a, const QString &b)
{
    struct statx first = {};
    struct statx second = {};
    return ::statx(AT_FDCWD, native(a).constData(), 0, STATX_TYPE, &first) == 0
        && ::statx(AT_FDCWD, native(b).constData(), 0, STATX_TYPE, &second) == 0
        && first.stx_dev_major == second.stx_dev_major && first.stx_dev_minor == second.stx_dev_minor;
}

quint64 freeSpaceAt(const QString &folder)
{
    struct statvfs sv
    {
    };
    if (::statvfs(native(folder).constData(), &sv) != 0)
        return 0;
    return quint64(sv.f_bavail) * quint64(sv.f_frsize);
}

// Commits a hide's sealed records on threads of its own, so the workers go on encrypting while batches are made
// durable and written. The two steps of a batch run on two threads, a batch apart: while one batch is written into
// the index, the next one's file system synchronisation runs (the writes into the vault copy and the index's own
// synchronisation both wait for the disk, and one after the other they set the pace of the whole hide). A batch is
// written only after its own synchronisation, and batches are written in the order they were filled. A worker
// waits only while a whole batch is queued behind them: a hide of any number of files holds at most three batches
// of records.
class RecordCommitter
{
public:
    using Records = QList<NVItem::SealedFileRecord>;
    using Step = std::function<bool(const Records &, platform::Error *)>;
    // `makeDurable`, then `store`, run once per batch. After the first step that answers false nothing more is
    // stored and `failed` runs once, on the thread of that step.
    RecordCommitter(qsizetype batch, Step makeDurable, Step store, std::function<void()> failed)
        : m_batch(batch)
        , m_makeDurable(std::move(makeDurable))
        , m_store(std::move(store))
        , m_failed(std::move(failed))
        , m_syncThread([this] { synchronise(); })
        , m_storeThread([this] { storeDurable(); })
    { }
    ~RecordCommitter() { (void)finish(); }
    RecordCommitter(const RecordCommitter &) = delete;
    RecordCommitter &operator=(const RecordCommitter &) = delete;

    void add(NVItem::SealedFileRecord record)
    {
        std::unique_lock lock(m_mutex);
        m_room.wait(lock, [this] { return m_queued.size() < m_batch || m_stopped || m_finishing; });
        if (m_stopped)
            return; // the run is being cancelled: its records go with it
        m_queued << std::move(record);
        if (m_queued.size() == m_batch)
            m_ready.notify_one();
    }

    // Ends the threads once every batch they took is stored; what is still queued is the caller's to commit.
    Records finish()
    {
        {
            std::lock_guard lock(m_mutex);
            m_finishing = true;
        }
        m_ready.notify_one();
        m_room.notify_all();
        if (m_syncThread.joinable())
            m_syncThread.join();
        if (m_storeThread.joinable())
            m_storeThread.join();
        std::lock_guard lock(m_mutex);
        return std::exchange(m_queued, {});
    }

    // Why a step failed; null when none did. Read after finish().
    std::optional<platform::Error> failure() const
    {
        std::lock_guard lock(m_mutex);
        return m_failure;
    }

private:
    void synchronise()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            // A batch is taken only once the one before it has left for the index: that bounds what is held.
            m_ready.wait(
                lock, [this] { return (m_queued.size() >= m_batch && !m_durable) || m_finishing || m_stopped; });
            if (m_finishing || m_stopped)
                break;
            Records batch = std::exchange(m_queued, {});
            m_room.notify_all();
            lock.unlock();
            platform::Error error;
            const bool durable = m_makeDurable(batch, &error);
            lock.lock();
            if (!durable) {
                stop(error, lock);
                break;
            }
            if (m_stopped)
                break;
            m_durable = std::move(batch);
            m_durableReady.notify_one();
        }
        m_synchronised = true;
        m_durableReady.notify_one();
    }

    void storeDurable()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_durableReady.wait(lock, [this] { return m_durable || m_synchronised || m_stopped; });
            if (m_stopped || !m_durable)
                return;
            Records batch = std::move(*m_durable);
            m_durable.reset();
            m_ready.notify_one();
            lock.unlock();
            platform::Error error;
            const bool stored = m_store(batch, &error);
            batch.clear();
            lock.lock();
            if (!stored) {
                stop(error, lock);
                return;
            }
        }
    }

    // The first failure stops both threads and lets every waiting worker go before the run is cancelled.
    void stop(const platform::Error &error, std::unique_lock<std::mutex> &lock)
    {
        if (m_stopped)
            return;
        m_stopped = true;
        m_failure = error;
        m_queued.clear();
        m_durable.reset();
        m_room.notify_all();
        m_ready.notify_all();
        m_durableReady.notify_all();
        lock.unlock();
        m_failed();
        lock.lock();
    }

    const qsizetype m_batch;
    const Step m_makeDurable;
    const Step m_store;
    const std::function<void()> m_failed;
    mutable std::mutex m_mutex;
    std::condition_variable m_ready; // a full batch is queued, or the store took the durable one
    std::condition_variable m_durableReady;
    std::condition_variable m_room;
    Records m_queued;
    std::optional<Records> m_durable; // synchronised, not yet taken for the index
    std::optional<platform::Error> m_failure;
    bool m_finishing = false;
    bool m_stopped = false;
    bool m_synchronised = false; // the synchronising thread has ended
    std::thread m_syncThread;
    std::thread m_storeThread;
};

} // namespace

// ---- the state the item's observers see ----

class NVHideOperation::StateView final : public NVHideOperationState
{
public:
    explicit StateView(const std::shared_ptr<NVHideOperation> &operation)
        : m_operation(operation)
    { }
    bool isWaiting() const override
    {
        const auto operation = m_operation.lock();
        return operation && operation->isWaiting();
    }
    bool isExecuting() const override
    {
        const auto operation = m_operation.lock();
        return operation && operation->isExecuting();
    }
    double progress() const override
    {
        const auto operation = m_operation.lock();
        return operation ? std::min(operation->progress(), 100.0) / 100.0 : 0.0;
    }
    NVHideOperationResultState resultState() const override
    {
        const auto operation = m_operation.lock();
        return operation ? operation->resultState() : NVHideOperationResultStateNotFinished;
    }
    std::shared_ptr<NVHideOperation> operation() const { return m_operation.lock(); }

private:
    std::weak_ptr<NVHideOperation> m_operation;
};

// ---- creation ----

NVHideOperation::NVHideOperation(
    Private, const std::shared_ptr<NVItem> &item, const std::shared_ptr<NVVault> &vault, Direction direction)
    : m_item(item)
    , m_vault(vault)
    , m_direction(direction)
{ }

NVHideOperation::~NVHideOperation() = default;

std::shared_ptr<NVHideOperation> NVHideOperation::initWithItem(
    const std::shared_ptr<NVItem> &item, const std::shared_ptr<NVVault> &vault, Direction direction)
{
    auto operation = std::make_shared<NVHideOperation>(Private(), item, vault, direction);
    operation->m_state = std::make_shared<StateView>(operation);
    return operation;
}

std::shared_ptr<NVHideOperation> NVHideOperation::initForHideWithItem(
    const std::shared_ptr<NVItem> &item, const std::shared_ptr<NVVault> &vault)
{
    return initWithItem(item, vault, Hide);
}

std::shared_ptr<NVHideOperation> NVHideOperation::initForUnhideWithItem(
    const std::shared_ptr<NVItem> &item, const std::shared_ptr<NVVault> &vault)
{
    return initWithItem(item, vault, Unhide);
}

std::shared_ptr<NVHideOperation> NVHideOperation::operationOfState(const std::shared_ptr<NVHideOperationState> &state)
{
    const auto view = std::dynamic_pointer_cast<StateView>(state);
    return view ? view->operation() : nullptr;
}

// ---- accessors ----

double NVHideOperation::progress() const
{
    std::lock_guard lock(m_mutex);
    return m_progress;
}

std::shared_ptr<NVHideOperationErrorsHandler> NVHideOperation::errorsHandler() const
{
    std::lock_guard lock(m_mutex);
    return m_errorsHandler;
}

void NVHideOperation::setErrorsHandler(const std::shared_ptr<NVHideOperationErrorsHandler> &handler)
{
    std::lock_guard lock(m_mutex);
    m_errorsHandler = handler;
}

std::function<void()> NVHideOperation::startBlock() const
{
    std::lock_guard lock(m_mutex);
    return m_startBlock;
}

void NVHideOperation::setStartBlock(std::function<void()> block)
{
    std::lock_guard lock(m_mutex);
    m_startBlock = std::move(block);
}

void NVHideOperation::setUnhideBatch(const std::shared_ptr<NVUnhideBatch> &batch)
{
    std::lock_guard lock(m_mutex);
    m_unhideBatch = batch;
}

bool NVHideOperation::isPlacePath(const QString &path)
{
    return hasSeveralComponents(path);
}

int NVHideOperation::syncOriginFolder(const QString &folder)
{
    std::unique_lock flushing(g_movesIntoHolding);
    return platform::syncFolder(native(folder));
}

bool NVHideOperation::moveNoReplace(const QString &from, const QString &to, platform::Error *error)
{
    return moveItemNoReplace(from, to, error);
}

void NVHideOperation::setRecordsReadAhead(const std::shared_ptr<NVRecordsReadAhead> &readAhead)
{
    std::lock_guard lock(m_mutex);
    m_recordsReadAhead = readAhead;
}

std::shared_ptr<NVResourceCryptor> NVHideOperation::resourceCryptor() const
{
    std::lock_guard lock(m_mutex);
    return m_resourceCryptor;
}

void NVHideOperation::setResourceCryptor(const std::shared_ptr<NVResourceCryptor> &cryptor)
{
    {
        std::lock_guard lock(m_mutex);
        m_resourceCryptor = cryptor;
    }
    // A cancel that came between the last test and the store still reaches the new cryptor.
    if (cryptor && m_cancelled.load())
        cryptor->cancel();
}

void NVHideOperation::setIsExecuting(bool executing)
{
    m_state->postWillChangeOnMainThread(kIsExecuting);
    m_executing.store(executing);
    m_state->postDidChangeOnMainThread(kIsExecuting);
}

void NVHideOperation::setIsWaiting(bool waiting)
{
    m_state->postWillChangeOnMainThread(kIsWaiting);
    m_waiting.store(waiting);
    m_state->postDidChangeOnMainThread(kIsWaiting);
}

void NVHideOperation::setProgress(double progress)
{
    m_state->postWillChangeOnMainThread(kProgress);
    {
        std::lock_guard lock(m_mutex);
        m_progress = progress;
    }
    m_state->postDidChangeOnMainThread(kProgress);
}

void NVHideOperation::setResultState(NVHideOperationResultState state)
{
    m_state->postWillChangeOnMainThread(kResultState);
    m_resultState.store(state);
    m_state->postDidChangeOnMainThread(kResultState);
}

// ---- run ----

bool NVHideOperation::takenByBatch()
{
    std::shared_ptr<NVUnhideBatch> batch;
    {
        std::lock_guard lock(m_mutex);
        batch = m_unhideBatch;
    }
    return batch && batch->hasTaken(this);
}

void NVHideOperation::start()
{
    setIsExecuting(true);
    setIsWaiting(false);
    NVHideOperationResultState result = NVHideOperationResultStateCancelled;
    // An item its batch has taken is unhidden (or being unhidden) whatever came after: its outcome stands.
    if (!m_cancelled.load() || takenByBatch()) {
        if (const auto block = startBlock())
            block();
        if (!m_cancelled.load() || takenByBatch())
            result = m_direction == Hide ? hide() : unhide();
    }
    finishWithState(result);
}

void NVHideOperation::cancel()
{
    if (m_cancelled.exchange(true))
        return;
    Operation::cancel();
    if (const auto cryptor = resourceCryptor())
        cryptor->cancel();
    if (m_waiting.load())
        setIsWaiting(false);
}

void NVHideOperation::finishWithState(NVHideOperationResultState state)
{
    if (const auto theItem = item())
        theItem->setLastUsedDate(QDateTime::currentDateTimeUtc());
    setResultState(state);
    setIsExecuting(false);
    finish();
}

void NVHideOperation::cleanTemporaryLocation(const QString &path) const
{
    const auto theVault = vault();
    if (!theVault)
        return;
    if (const auto clean = theVault->tempPathCleaningFunction())
        clean(path);
}

void NVHideOperation::cleanVacatedTemporaryLocation(const QString &path) const
{
    // The item has left its holding folder whole. An empty folder holds nothing to erase: it is removed at once,
    // where the eraser would run for it (a walk and a flush of the file system per pass, for every item of a
    // request). Anything still in it goes to the eraser as before.
    const QString holding = NVString::deletingLastPathComponent(path);
    if (holding.isEmpty() || ::rmdir(native(holding).constData()) != 0)
        cleanTemporaryLocation(path);
}

NVHideOperationResultState NVHideOperation::hide()
{
    if (m_cancelled.load())
        return NVHideOperationResultStateCancelled;
    const auto theItem = item();
    const auto theVault = vault();
    const auto handler = errorsHandler();
    if (!theItem || !theVault)
        return NVHideOperationResultStateFailed;
    const QString origin = theItem->originPath();

    platform::Error error;
    const auto tempPath = theVault->tempPathFunction();
    const QUrl temporary = tempPath ? tempPath(lastPathComponent(origin), QString(), &error) : QUrl();
    if (temporary.isEmpty()) {
        if (handler)
            handler->hideOperationDidFailAccessingTempFolder(this, QString(), error);
        return NVHideOperationResultStateFailed;
    }
    const QString temporaryPath = temporary.toLocalFile();
    const QString protector = lastPathComponent(NVString::deletingLastPathComponent(temporaryPath));

    // The vault copy is written only into the bundle itself, never through a data folder that leads elsewhere.
    if (!NVVault::isContainedDataFolder(native(theVault->vaultDataURL().toLocalFile()))) {
        DDLogError("Hide Operation: Error! The data folder %@ is a link or on another device",
            theVault->vaultDataURL().toLocalFile());
        if (handler) {
            handler->hideOperationDidFailEncryptingItem(this, theItem,
                platform::Error::make(platform::FileErrorCode::WriteUnknown,
                    QStringLiteral("The vault's data folder lies outside its bundle.")));
        }
        cleanTemporaryLocation(temporaryPath);
        return NVHideOperationResultStateFailed;
    }

    // What the encryptor would refuse half-way is refused before the item leaves its place. The same walk
    // records the tree for the check against writes during the hide (see below).
    const TreeWalk beforeMove = walkTree(origin);
    const QString &refused = beforeMove.refused;
    if (!refused.isEmpty()) {
        DDLogError("Hide Operation: Error! %@ holds a mount point, FIFO, socket or device: %@", origin, refused);
        if (handler) {
            handler->hideOperationDidFailEncryptingItem(this, theItem,
                platform::Error::make(platform::FileErrorCode::ReadUnknown,
                    QStringLiteral("The item holds a mount point, FIFO, socket or device."),
                    { { QString::fromLatin1(platform::Error::kFilePathKey), refused } }));
        }
        // The user learns why nothing happened: the item cannot be moved as it is.
        if (!platform::runOnMainQueueSync([&] { NVShellServices::alerts()->showNotPermittedFilesAlert({ origin }); }))
            DDLogWarn("Hide Operation: the main thread is gone, no alert for %@", origin);
        cleanTemporaryLocation(temporaryPath);
        return NVHideOperationResultStateFailed;
    }

    // The holding folder is on the disk before the item moves into it: a flush of the origin's folder (this hide's,
    // or another's from the same folder) makes the move durable, and a cut must then find the folder that holds the
    // item. (The temporary root is made durable where it is made.)
    const QString holdingFolder = NVString::deletingLastPathComponent(temporaryPath);
    if (const int holdingError = platform::syncFolderOf(holdingFolder)) {
        if (handler) {
            handler->hideOperationDidFailAccessingTempFolder(
                this, holdingFolder, platform::Error::fromErrno(holdingError, holdingFolder, true));
        }
        cleanTemporaryLocation(temporaryPath);
        return NVHideOperationResultStateFailed;
    }

    bool movedAtOnce = true;
    if (!moveItemIntoHolding(origin, temporaryPath, &error)) {
        movedAtOnce = false;
        bool fileIsMissing = false;
        bool repeat = false;
        if (handler)
            handler->hideOperationDidFailMovingItemToTempFolder(this, theItem, error, true, &fileIsMissing, &repeat);
        bool moved = false;
        bool retried = false;
        if (repeat && !fileIsMissing) {
            retried = true;
            moved = moveItemIntoHolding(origin, temporaryPath, &error);
        }
        if (!moved) {
            if (fileIsMissing) {
                if (!platform::runOnMainQueueSync([&] { theVault->removeItem(theItem); }))
                    DDLogWarn("Hide Operation: the main thread is gone, %@ stays in its vault", theItem->description());
            } else if (retried && handler) {
                bool ignoredMissing = false;
                bool ignoredRepeat = false;
                handler->hideOperationDidFailMovingItemToTempFolder(
                    this, theItem, error, false, &ignoredMissing, &ignoredRepeat);
            }
            cleanTemporaryLocation(temporaryPath);
            return NVHideOperationResultStateFailed;
        }
    }
    theItem->removeBookmark();

    if (m_cancelled.load()) {
        return moveItemFromTempFolderToOriginLocation(temporaryPath)
            ? NVHideOperationResultStateCancelled
            : NVHideOperationResultStateCancelledInTemporaryFolder;
    }

    theItem->clearPersistentFileRecords();
    // What the encryption is compared with: a process holding the item open for writing may write into the
    // moved inode while it is read, and those writes would be erased with the plaintext. Any state recorded
    // before the encryption reads the tree will do, so the walk made before the move serves when the move was
    // a rename (the same root inode) done at once; only the root's times, which a rename changes, are taken
    // after it. After a copy across file systems, or a move that waited for the user, the tree is walked again.
    std::optional<TreeSnapshot> beforeEncryption;
    struct statx rootBeforeEncryption
    {
    };
    {
        struct statx moved
        {
        };
        const bool movedRead
            = ::statx(AT_FDCWD, native(temporaryPath).constData(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &moved) == 0;
        if (movedAtOnce && movedRead && beforeMove.rootRead && moved.stx_ino == beforeMove.root.stx_ino
            && moved.stx_dev_major == beforeMove.root.stx_dev_major
            && moved.stx_dev_minor == beforeMove.root.stx_dev_minor) {
            beforeEncryption = beforeMove.snapshot;
            rootBeforeEncryption = moved;
        } else {
            const TreeWalk walked = walkTree(temporaryPath);
            if (walked.refused.isEmpty())
                beforeEncryption = walked.snapshot;
            rootBeforeEncryption = walked.root;
        }
    }
    bool changedDuringHide = false;
    const auto changedSinceSnapshot = [&] {
        const TreeWalk now = walkTree(temporaryPath);
        if (beforeEncryption && now.snapshot && *now.snapshot == *beforeEncryption && now.rootRead
            && sameRoot(now.root, rootBeforeEncryption))
            return false;
        DDLogError("Hide Operation: Error! %@ changed while it was being hidden", origin);
        changedDuringHide = true;
        return true;
    };
    auto encryptor = std::make_shared<NVResourceEncryptor>(
        QUrl::fromLocalFile(temporaryPath), theVault->vaultDataURL(), theVault->key());
    encryptor->setSize(theItem->size());
    encryptor->setProtector(protector);
    encryptor->setProgressHandler(progressHandler());
    encryptor->setValueCryptor(theItem->valueCryptor());
    const std::weak_ptr<NVItem> weakItem = theItem;
    // The workers encrypt each entry's record as they report it and queue it with the committer. Every
    // kRecordBatch records go into the index on disk (after the vault copy's file system is synchronised, so a
    // committed record never names an object a power cut could lose), and the records leave memory. Until the
    // item is marked hidden, records of an unfinished run are what the vault doctor clears before it encrypts
    // the plain copy again.
    constexpr qsizetype kRecordBatch = 1000;
    constexpr int kBatchesPerTrim = 4;
    int committedBatches = 0;
    const int dataFolder = ::open(
        native(theVault->vaultDataURL().toLocalFile()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    // Makes the vault copy's objects of `batch` (and whatever else the file system holds) durable.
    const auto synchroniseBatch = [&](const QList<NVItem::SealedFileRecord> &, platform::Error *failure) {
        if (dataFolder >= 0 && ::syncfs(dataFolder) == 0)
            return true;
        *failure
            = platform::Error::fromErrno(dataFolder < 0 ? EBADF : errno, theVault->vaultDataURL().toLocalFile(), true);
        return false;
    };
    // Writes `batch` into the index on disk; false (with the reason) when it could not.
    const auto storeBatch = [&](const QList<NVItem::SealedFileRecord> &batch, platform::Error *failure) {
        if (!theItem->addChildFileRecords(batch)) {
            *failure = platform::Error::make(
                platform::FileErrorCode::WriteUnknown, QStringLiteral("The records of the item could not be made."));
            return false;
        }
        if (!theItem->commitFilesRecordsToStore(failure))
            return false;
        // On disk now and not read back during the hide: neither the item nor its contexts keep them.
        QList<platform::ObjectID> ids;
        if (const auto held = theItem->childrenFilesRecords()) {
            ids.reserve(held->size());
            for (const auto &record : *held)
                ids << record->objectID();
        }
        theItem->clearFilesRecords();
        for (auto ctx = theItem->context(); ctx; ctx = ctx->parentContext())
            ctx->releaseSavedObjects(ids);
        // The batches were made on several workers' heaps; what they freed goes back to the system rather than
        // staying with the heap of whichever worker made it. A trim is a pass over every heap that stalls the
        // workers' allocations, so it comes once every few batches.
        if (++committedBatches % kBatchesPerTrim == 0)
            ::malloc_trim(0);
        return true;
    };
    std::weak_ptr<NVResourceEncryptor> weakEncryptor = encryptor;
    RecordCommitter committer(kRecordBatch, synchroniseBatch, storeBatch, [weakEncryptor] {
        if (const auto running = weakEncryptor.lock())
            running->cancel();
    });
    encryptor->setCompletionHandler(
        [weakItem, &committer](const QString &subpath, const NVFileMetaData &metadata, bool isRoot) {
            const auto entryItem = weakItem.lock();
            if (!entryItem)
                return;
            if (isRoot) {
                NVFileMetaData tagged = metadata;
                const QString tag = entryItem->externalTagBuffer();
                if (!tag.isEmpty())
                    tagged.updateAttributes(NVFileMetaData::addTag(tag, tagged.attributes()));
                entryItem->setRelatedFileRecordWithSubpath(subpath, tagged);
                return;
            }
            auto sealed = entryItem->sealChildFileRecordWithSubpath(subpath, metadata);
            if (!sealed)
                return;
            committer.add(std::move(*sealed));
        });
    NVHideOperationResultState state = runResourceCryptor(encryptor, [&](const platform::Error &failure) {
        if (handler)
            handler->hideOperationDidFailEncryptingItem(this, weakItem.lock(), failure);
    });
    QList<NVItem::SealedFileRecord> sealedRecords = committer.finish();
    if (const auto batchError = committer.failure()) {
        // The run was stopped because its records could not be stored: a failure, not the user's cancel.
        if (handler)
            handler->hideOperationDidFailEncryptingItem(this, theItem, *batchError);
        state = NVHideOperationResultStateFailed;
    }
    if (state == NVHideOperationResultStateDone) {
        // The plaintext is erased only once the index on disk knows the encrypted copy.
        (void)theItem->addChildFileRecords(sealedRecords); // a record not made is logged, as one not sealed
        sealedRecords.clear();
        platform::Error commitError;
        if (!theItem->commitFilesRecordsToStore(&commitError)) {
            if (handler)
                handler->hideOperationDidFailEncryptingItem(this, theItem, commitError);
            state = NVHideOperationResultStateFailed;
        } else if (changedSinceSnapshot()) {
            // Written to while it was read or its records were committed: the item is not erased. One walk
            // after the last commit sees every change since the tree was recorded.
            state = NVHideOperationResultStateFailed;
        }
    }
    if (dataFolder >= 0)
        ::close(dataFolder);
    if (state != NVHideOperationResultStateDone)
        theItem->clearPersistentFileRecords(); // batches already committed go with the run
    if (state == NVHideOperationResultStateDone) {
        // The eraser overwrites the plain files in place: no cut may leave the origin naming them. Unflushed, the
        // plain copy stays for the sweep, which erases it once the vault copy is known whole.
        if (const int err = syncOriginFolder(NVString::deletingLastPathComponent(theItem->originPath())))
            DDLogError("Hide Operation: Error! The plain copy of %@ stays until the next start %@",
                theItem->description(), platform::Error::fromErrno(err, theItem->originPath(), true));
        else
            cleanTemporaryLocation(temporaryPath);
    } else {
        cleanVault();
        moveItemFromTempFolderToOriginLocation(temporaryPath);
    }
    theItem->clearFilesRecords();
    if (changedDuringHide) {
        const QString title = theItem->title();
        platform::runOnMainQueueAsync([title] { NVShellServices::alerts()->showItemChangedDuringHideAlert(title); });
    }
    return state;
}

NVHideOperationResultState NVHideOperation::unhide()
{
    if (m_cancelled.load() && !takenByBatch())
        return NVHideOperationResultStateCancelled;
    std::shared_ptr<NVUnhideBatch> batch;
    {
        std::lock_guard lock(m_mutex);
        batch = m_unhideBatch;
    }
    // Vault copies put aside (this one's, those of the unhides before it) are removed once no unhide runs.
    const NVVaultCopyRemover::Deferral removalsWait(NVVaultCopyRemover::sharedInstance());
    const auto theItem = item();
    if (!theItem || !vault())
        return NVHideOperationResultStateFailed;
    if (batch) {
        // The batch has unhidden what it could of the item; this operation goes on from there.
        NVUnhideBatch::Outcome outcome = batch->outcome(this);
        for (const auto &report : std::as_const(outcome.reports))
            report();
        switch (outcome.next) {
        case NVUnhideBatch::Outcome::Next::Finished:
            return outcome.state;
        case NVUnhideBatch::Outcome::Next::MoveBack:
            return finishRestoredUnhide(outcome.temporaryPath);
        case NVUnhideBatch::Outcome::Next::RemoveCopy:
            (void)cleanVault();
            theItem->clearStoredFileRecords();
            return NVHideOperationResultStateDone;
        case NVUnhideBatch::Outcome::Next::RunAlone:
            if (m_cancelled.load())
                return NVHideOperationResultStateCancelled;
            break;
        }
    }
    // An earlier unhide put the item back and was cut short while removing the vault copy: what is left of that
    // copy may be partial and is never decrypted or offered in place of what is at the origin. Where the origin
    // does not hold the item (its move back never reached the disk), the mark goes and the copy is restored.
    if (theItem->isMovedBack() && !NVVaultDoctor::originHoldsItem(theItem)) {
        DDLogError("Hide Operation: %@ was marked back but is not at its origin: restored from its vault copy",
            theItem->description());
        (void)theItem->setIsHidden(true);
    }
    if (theItem->isMovedBack()) {
        (void)releaseQueueSlot(); // nothing left but shared writes
        finishUnhide();
        return NVHideOperationResultStateDone;
    }

    const Report reportNow = [](const std::function<void()> &call) { call(); };
    const QString temporaryPath = makeRestorePlace(reportNow);
    if (temporaryPath.isEmpty())
        return NVHideOperationResultStateFailed;
    // Once the files are written, what is left of the unhide waits for the disk and the index, which the unhides
    // ending meanwhile share: the queue's slot goes to the next item, so that the items of a request share their
    // flushes and index writes instead of taking turns ten at a time. A move back that copies across devices is
    // work of its own and keeps the slot.
    const QString originFolder = NVString::deletingLastPathComponent(theItem->originPath());
    const bool moveIsRename = onOneDevice(NVString::deletingLastPathComponent(temporaryPath), originFolder);
    const NVHideOperationResultState state = restoreItem(temporaryPath, NVResourceCryptor::Durability::SyncFileSystem,
        moveIsRename ? std::function<void()>([this] { (void)releaseQueueSlot(); }) : std::function<void()>(),
        reportNow);
    if (state == NVHideOperationResultStateDone)
        return finishRestoredUnhide(temporaryPath);
    cleanTemporaryLocation(temporaryPath);
    return state;
}

QString NVHideOperation::makeRestorePlace(const Report &report)
{
    const QString temporaryPath = makeHoldingFolder(report);
    if (temporaryPath.isEmpty())
        return QString();
    if (!vaultCopyLiesInBundle(report)) {
        cleanTemporaryLocation(temporaryPath);
        return QString();
    }
    return temporaryPath;
}

QString NVHideOperation::makeHoldingFolder(const Report &report)
{
    const auto theItem = item();
    const auto theVault = vault();
    if (!theItem || !theVault)
        return QString();
    const QStringList keyComponents = theItem->vaultResourceKey().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const QString folderName = keyComponents.size() >= 2 ? keyComponents.first() : QString();
    platform::Error error;
    const auto tempPath = theVault->tempPathFunction();
    const QUrl temporary = tempPath ? tempPath(lastPathComponent(theItem->originPath()), folderName, &error) : QUrl();
    if (temporary.isEmpty()) {
        report([this, handler = errorsHandler(), error] {
            if (handler)
                handler->hideOperationDidFailAccessingTempFolder(this, QString(), error);
        });
        return QString();
    }
    return temporary.toLocalFile();
}

bool NVHideOperation::vaultCopyLiesInBundle(const Report &report)
{
    const auto theItem = item();
    const auto theVault = vault();
    if (!theItem || !theVault)
        return false;
    // Nothing is read from, or later removed through, a vault copy that leads out of the bundle.
    if (!theVault->hiddenResourceURLForItem(theItem).isEmpty())
        return true;
    DDLogError("Hide Operation: Error! The vault copy of %@ is missing or outside the bundle", theItem);
    report([this, handler = errorsHandler(), theItem] {
        if (handler)
            handler->hideOperationDidFailDecryptingItem(this, theItem, platform::Error());
    });
    return false;
}

NVHideOperationResultState NVHideOperation::restoreItem(const QString &temporaryPath,
    NVResourceCryptor::Durability durability, const std::function<void()> &beforeDurableStep, const Report &report,
    bool sharedFolder)
{
    const auto theItem = item();
    if (!theItem)
        return NVHideOperationResultStateFailed;
    const auto handler = errorsHandler();
    // The run reads the records' stored values itself, on this thread, and no record object is made for them.
    theItem->clearFilesRecords();
    auto decryptor = std::make_shared<NVResourceDecryptor>(
        theItem, QUrl::fromLocalFile(NVString::deletingLastPathComponent(temporaryPath)));
    decryptor->setReadsRecordsFromIndex(true);
    decryptor->setDestinationShared(sharedFolder);
    {
        std::lock_guard lock(m_mutex);
        decryptor->setRecordsReadAhead(m_recordsReadAhead);
    }
    decryptor->setProgressHandler(progressHandler());
    decryptor->setDurability(durability);
    if (beforeDurableStep)
        decryptor->setBeforeDurableStep(beforeDurableStep);
    const std::weak_ptr<NVItem> weakItem = theItem;
    return runResourceCryptor(decryptor, [&](const platform::Error &failure) {
        const auto item = weakItem.lock();
        if (item && NVResourceCryptor::isVaultDamage(failure))
            item->setVaultCopyFoundDamaged(true);
        report([this, handler, item, failure] {
            if (handler)
                handler->hideOperationDidFailDecryptingItem(this, item, failure);
        });
    });
}

NVHideOperationResultState NVHideOperation::finishRestoredUnhide(const QString &temporaryPath)
{
    const auto theItem = item();
    if (!theItem || !moveItemFromTempFolderToOriginLocation(temporaryPath)) {
        cleanTemporaryLocation(temporaryPath);
        return NVHideOperationResultStateFailed;
    }
    (void)releaseQueueSlot();
    // The index on disk learns that the item is back only once its return is on the disk (its origin's folder
    // flushed), and before the first object of its vault copy goes.
    platform::Error markError;
    const QString origin = theItem->originPath();
    if (const int err = syncOriginFolder(NVString::deletingLastPathComponent(origin)))
        markError = platform::Error::fromErrno(err, NVString::deletingLastPathComponent(origin), true);
    if (!markError.isNull() || !theItem->markMovedBack(&markError)) {
        DDLogError("Hide Operation: Error! Cant record that %@ is back, its vault copy stays %@",
            theItem->description(), markError);
        if (const auto handler = errorsHandler())
            handler->hideOperationDidFailRemoveItemFromVault(this, theItem, markError);
        return NVHideOperationResultStateFailed;
    }
    finishUnhide();
    return NVHideOperationResultStateDone;
}

bool NVHideOperation::moveItemFromTempFolderToOriginLocation(const QString &temporaryPath)
{
    const auto theItem = item();
    if (!theItem)
        return false;
    const auto handler = errorsHandler();
    platform::Error current = platform::Error::make(OriginLocationMissingCode);
    for (;;) {
        if (current.code != NotEnoughSpaceCode || current.domain != platform::Error::applicationDomain()) {
            const QString origin = theItem->originPath();
            if (hasSeveralComponents(origin)) {
                platform::Error moveError;
                if (moveItemNoReplace(temporaryPath, origin, &moveError)) {
                    cleanVacatedTemporaryLocation(temporaryPath);
                    return true;
                }
                current = moveError;
            }
        }
        if (!handler)
            return false;
        bool stop = true;
        const quint64 size = theItem->size();
        handler->hideOperationDidFailMovingItemToOriginLocation(
            this, theItem, current, [&](const std::optional<QString> &folder, bool overwrite) {
                if (folder) {
                    if (freeSpaceAt(*folder) < size) {
                        current = platform::Error::make(NotEnoughSpaceCode);
                    } else {
                        QString place = *folder;
                        while (place.size() > 1 && place.endsWith(QLatin1Char('/')))
                            place.chop(1);
                        theItem->setOriginPath(place + QLatin1Char('/') + lastPathComponent(theItem->originPath()));
                        current = platform::Error();
                    }
                    stop = false;
                } else if (overwrite) {
                    const QString origin = theItem->originPath();
                    if (const int err = removeTree(native(origin))) {
                        DDLogError("Hide Operation: Error! Cant perform deleting for overwrite %@",
                            platform::Error::fromErrno(err, origin, true));
                    } else {
                        stop = false;
                    }
                }
            });
        if (stop)
            return false;
    }
}

void NVHideOperation::finishUnhide()
{
    // The copy is renamed out of the data folder and removed in the background; where that rename cannot be
    // done, it is removed here. A copy that cannot be removed is told to the errors handler; the item is at its
    // origin either way.
    if (!moveVaultCopyAside())
        (void)cleanVault();
    if (const auto theItem = item())
        theItem->clearStoredFileRecords();
}

QString NVHideOperation::vaultCopyToPutAside() const
{
    const auto theItem = item();
    const auto theVault = vault();
    if (!theItem || !theVault)
        return QString();
    const QString copy = theVault->hiddenResourceURLForItem(theItem).toLocalFile();
    if (copy.isEmpty())
        return QString();
    // The protector folder holds the copy and nothing else of the vault: it goes whole.
    const bool inProtector = theItem->vaultResourceKey().split(QLatin1Char('/'), Qt::SkipEmptyParts).size() >= 2;
    return inProtector ? NVString::deletingLastPathComponent(copy) : copy;
}

bool NVHideOperation::moveVaultCopyAside()
{
    const auto theItem = item();
    const auto theVault = vault();
    const QString aside = vaultCopyToPutAside();
    if (!theItem || !theVault || aside.isEmpty())
        return false;
    const int err = NVVaultCopyRemover::sharedInstance().moveAsideForRemoval(theVault->vaultPath(), aside);
    if (err != 0 && err != ENOENT)
        DDLogInfo("Hide Operation: the vault copy of %@ is removed in place %@", theItem->description(),
            platform::Error::fromErrno(err, aside, true));
    return err == 0;
}

bool NVHideOperation::cleanVault()
{
    const auto theItem = item();
    const auto theVault = vault();
    if (!theItem || !theVault)
        return false;
    const auto handler = errorsHandler();
    const QString copy = theVault->hiddenResourceURLForItem(theItem).toLocalFile();
    bool clean = true;
    if (copy.isEmpty())
        return true;
    if (const int err = NVVaultCopyRemover::removeTreeNow(native(copy)); err && err != ENOENT) {
        clean = false;
        if (handler)
            handler->hideOperationDidFailRemoveItemFromVault(
                this, theItem, platform::Error::fromErrno(err, copy, true));
    }
    if (theItem->vaultResourceKey().split(QLatin1Char('/'), Qt::SkipEmptyParts).size() >= 2) {
        const QString protectorFolder = NVString::deletingLastPathComponent(copy);
        if (const int err = removeTree(native(protectorFolder)); err && err != ENOENT) {
            clean = false;
            if (handler) {
                handler->hideOperationDidFailRemoveItemFromVault(
                    this, theItem, platform::Error::fromErrno(err, protectorFolder, true));
            }
        }
    }
    return clean;
}

NVHideOperationResultState NVHideOperation::runResourceCryptor(const std::shared_ptr<NVResourceCryptor> &cryptor,
    const std::function<void(const platform::Error &failure)> &reportFailure)
{
    std::atomic<NVHideOperationResultState> result { NVHideOperationResultStateDone };
    cryptor->setFailureHandler([&](const QString &, const std::optional<platform::Error> &failure) {
        reportFailure(failure.value_or(platform::Error()));
        result.store(NVHideOperationResultStateFailed);
    });
    setResourceCryptor(cryptor);
    cryptor->process();
    const NVHideOperationResultState state = result.load();
    return m_cancelled.load() && state != NVHideOperationResultStateFailed ? NVHideOperationResultStateCancelled
                                                                           : state;
}

std::function<void(quint64, quint64)> NVHideOperation::progressHandler()
{
    auto accumulator = std::make_shared<double>(0.0);
    return [this, accumulator](quint64 bytes, quint64 total) {
        if (total == 0)
            return;
        std::lock_guard lock(m_progressMutex);
        *accumulator += double(bytes);
        const double percent = *accumulator / double(total) * 100.0;
        if (percent > 1.0) {
            setProgress(progress() + percent);
            if (auto *delegate = m_progressDelegate.load())
                delegate->hideOperationDidUpdateProgress(this, percent, total);
            *accumulator = 0;
        }
    };
}
