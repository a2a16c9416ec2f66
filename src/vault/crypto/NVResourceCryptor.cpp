/*
 * Provides what restore runs share: failure reporting, a bounded job queue, folder and link
 * creation, decoding of recorded metadata, decryption of a single file and the closing flush. A
 * run opens its destination first, makes folders, queues restoreFile() jobs, waits for the queue
 * and then calls finishRestore(). The cancelled flag ties these together: cancel() and the first
 * failure both set it, and restoreFile() and its stream cryptor poll it.
 */
#include "NVResourceCryptor.h"

#include "NVStreamCryptor.h"
#include "NVValueCryptor.h"
#include "foundation/logging/DDLog.h"
#include "platform/core/FileDescriptor.h"
#include "platform/core/FileSystemRepresentation.h"
#include "platform/core/SharedFlush.h"
#include "vault/FileAttributes.h"
#include "vault/NVFileMetaData.h"
#include "vault/items/NVFileRecord.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using platform::Error;
using platform::FileDescriptor;

namespace {

constexpr char kVaultDamageKey[] = "NVVaultCopyDamaged";

Error fileError(int err, const QByteArray &path, bool forWriting)
{
    return Error::fromErrno(err, platform::stringWithFileSystemRepresentation(path), forWriting);
}

} // namespace

NVResourceCryptor::~NVResourceCryptor() = default;

void NVResourceCryptor::process() { }

void NVResourceCryptor::cancel()
{
    m_cancelled.store(true);
}

// Takes the first failure and drops later ones, as well as those arriving after cancel(). Setting
// the cancelled flag stops the remaining jobs. The handler is copied and called after the lock is
// released, because one that called failureHandler() or setFailureHandler() under it would
// deadlock.
void NVResourceCryptor::failEncryptionWithPath(const QString &path, const std::optional<Error> &error)
{
    FailureHandler handler;
    {
        std::lock_guard lock(m_mutex);
        if (m_failed || m_cancelled.load())
            return;
        m_failed = true;
        m_cancelled.store(true);
        handler = m_failureHandler;
    }
    if (handler)
        handler(path, error);
}

NVResourceCryptor::FailureHandler NVResourceCryptor::failureHandler() const
{
    std::lock_guard lock(m_mutex);
    return m_failureHandler;
}

void NVResourceCryptor::setFailureHandler(FailureHandler handler)
{
    std::lock_guard lock(m_mutex);
    m_failureHandler = std::move(handler);
}

NVResourceCryptor::ProgressHandler NVResourceCryptor::progressHandler() const
{
    std::lock_guard lock(m_mutex);
    return m_progressHandler;
}

void NVResourceCryptor::setProgressHandler(ProgressHandler handler)
{
    std::lock_guard lock(m_mutex);
    m_progressHandler = std::move(handler);
}

void NVResourceCryptor::reportProgress(quint64 bytes, quint64 total) const
{
    if (const ProgressHandler handler = progressHandler())
        handler(bytes, total);
}

// ---- the file queue ----

NVResourceCryptor::FileQueue::FileQueue(const QString &label, int width, int backlog)
    : m_queue(label, width)
    , m_backlog(backlog)
{ }

NVResourceCryptor::FileQueue::~FileQueue()
{
    waitUntilIdle();
}

// Blocks the caller while the backlog is full. With a backlog of 100 the caller sleeps at 100
// pending jobs and resumes at 50; the count covers queued and running jobs, since it drops after
// the job returns.
void NVResourceCryptor::FileQueue::async(std::function<void()> job)
{
    {
        std::unique_lock lock(m_mutex);
        if (m_pending >= m_backlog) {
            // A full backlog is refilled once half of it is done: one wake-up of this thread per half a
            // backlog of files, not one per file.
            ++m_waiters;
            m_changed.wait(lock, [this] { return m_pending <= m_backlog / 2; });
            --m_waiters;
        }
        ++m_pending;
    }
    m_queue.async([this, job = std::move(job)] {
        job();
        std::lock_guard lock(m_mutex);
        --m_pending;
        // The count falls by one at a time, so equality catches both thresholds: half for a
        // blocked async(), zero for waitUntilIdle(). A backlog of 1 halves to 0, where the two
        // coincide.
        if (m_waiters > 0 && (m_pending == 0 || m_pending == m_backlog / 2))
            m_changed.notify_all();
    });
}

int NVResourceCryptor::FileQueue::pending()
{
    std::lock_guard lock(m_mutex);
    return m_pending;
}

// Must not be called from a job of this queue: that job counts as pending until it returns, so the
// count could not reach zero.
void NVResourceCryptor::FileQueue::waitUntilIdle()
{
    std::unique_lock lock(m_mutex);
    ++m_waiters;
    m_changed.wait(lock, [this] { return m_pending == 0; });
    --m_waiters;
}

// ---- shared file work ----

QByteArray NVResourceCryptor::joinedPath(const QByteArray &folder, const QByteArray &relative)
{
    if (folder.endsWith('/'))
        return folder + relative;
    return folder + '/' + relative;
}

// "/a//" becomes "/a"; the size check keeps the root from turning into an empty path.
QByteArray NVResourceCryptor::cleanedPath(QByteArray path)
{
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    return path;
}

// Tries the folder itself first and climbs on ENOENT: for "/r/a/b" with just "/r" present, the
// first mkdir() fails, the recursion makes "/r/a", and the retry makes "b". An existing folder
// counts as success, a link to one does not. Folders start at 0700 whatever mode is recorded;
// finishRestore() applies the metadata later.
bool NVResourceCryptor::makeFolder(const QByteArray &path, bool intermediate, Error *error)
{
    if (::mkdir(path.constData(), 0700) == 0)
        return true;
    int err = errno;
    if (err == ENOENT && intermediate) {
        const qsizetype slash = path.lastIndexOf('/');
        if (slash > 0 && makeFolder(path.left(slash), true, error)) {
            if (::mkdir(path.constData(), 0700) == 0)
                return true;
            err = errno;
        } else if (slash > 0) {
            return false;
        }
    }
    struct stat status;
    if (err == EEXIST && ::lstat(path.constData(), &status) == 0 && S_ISDIR(status.st_mode))
        return true;
    if (error)
        *error = fileError(err, path, true);
    return false;
}

bool NVResourceCryptor::copySymbolicLink(const QByteArray &from, const QByteArray &to, Error *error)
{
    QByteArray target(256, Qt::Uninitialized);
    // readlink() cuts a long target without saying so, so a result that fills the buffer may be
    // incomplete: 256 bytes read into 256 double the buffer to 512 and read again, while 255 are
    // known to be whole.
    for (;;) {
        const ssize_t length = ::readlink(from.constData(), target.data(), size_t(target.size()));
        if (length < 0) {
            if (error)
                *error = fileError(errno, from, false);
            return false;
        }
        if (length < target.size()) {
            target.truncate(length);
            break;
        }
        target.resize(target.size() * 2);
    }
    if (::symlink(target.constData(), to.constData()) != 0) {
        if (error)
            *error = fileError(errno, to, true);
        return false;
    }
    return true;
}

// Call before the run writes anything. The stamp is kept for makeDurable(), and errno is put back
// after it so that a caller seeing an invalid descriptor can still report why open() failed.
FileDescriptor NVResourceCryptor::openDestination(const QByteArray &destination)
{
    FileDescriptor fd(::open(destination.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const int err = errno;
    m_destinationOpened = platform::SharedFlush::stamp();
    errno = err;
    return fd;
}

bool NVResourceCryptor::makeDurable(int destinationFd, const QList<QByteArray> &changedFolders, Error *error) const
{
    if (m_beforeDurableStep)
        m_beforeDurableStep();
    if (m_durability == Durability::ByCaller)
        return true;
    if (m_durability == Durability::SyncFileSystem) {
        // The descriptor was opened before the run wrote anything, so syncfs() also reports write-back
        // errors of the run's files. Runs finishing together (the items of one request) share one syncfs()
        // that began after each of them had written.
        const int err = platform::SharedFlush::syncFileSystem(destinationFd, m_destinationOpened);
        if (err == 0)
            return true;
        if (error)
            *error = Error::fromErrno(err, QString(), true);
        return false;
    }
    // Under SyncEachFile the files were flushed as they were written, but their names live in the
    // folders, which need an fsync() of their own.
    for (const QByteArray &folder : changedFolders) {
        FileDescriptor fd(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fd || ::fsync(fd.get()) != 0) {
            if (error)
                *error = fileError(errno, folder, true);
            return false;
        }
    }
    return true;
}

// Call after the last file is written, since adding entries to a folder changes its times. Deeper
// paths go first, "/d/a/b" with three slashes before "/d/a" with two: permissions set on a parent
// could bar the way to its children. Flushing comes last so that it covers the metadata too.
void NVResourceCryptor::finishRestore(QList<QPair<QByteArray, NVFileMetaData>> &folderSnapshots, int destinationFd,
    const QList<QByteArray> &changedFolders, const QString &what)
{
    std::stable_sort(folderSnapshots.begin(), folderSnapshots.end(),
        [](const auto &a, const auto &b) { return a.first.count('/') > b.first.count('/'); });
    for (const auto &[folder, snapshot] : std::as_const(folderSnapshots))
        snapshot.applyToFileAtPath(platform::stringWithFileSystemRepresentation(folder));
    Error error;
    if (!makeDurable(destinationFd, changedFolders, &error))
        failEncryptionWithPath(what, error);
}

NVFileMetaData NVResourceCryptor::snapshotOfRecord(const NVFileRecord &record, const NVValueCryptor *cryptor)
{
    return snapshotOfParts(record.binaryAttributes(), record.finderInfo(), record.resourceFork(),
        record.extendedSecurityOptions(), cryptor);
}

// A part that is missing or can't be decrypted comes back empty rather than failing the call, and
// without a cryptor the snapshot is a default one.
NVFileMetaData NVResourceCryptor::snapshotOfParts(const QByteArray &attributes, const QByteArray &finderInfo,
    const QByteArray &resourceFork, const QByteArray &security, const NVValueCryptor *cryptor)
{
    if (!cryptor)
        return NVFileMetaData();
    const auto bytes = [cryptor](const QByteArray &stored) {
        return stored.isEmpty() ? QByteArray() : cryptor->decryptData(stored).value_or(QByteArray());
    };
    return NVFileMetaData(
        attributes.isEmpty() ? QVariantMap() : cryptor->decryptDictionaryFromData(attributes).value_or(QVariantMap()),
        bytes(finderInfo), bytes(resourceFork), bytes(security));
}

// Without a recorded kind `type` stays unset. S_IFMT has all kind bits set, a value no entry on
// disk carries, so kindMismatch() turns it down whatever is found.
NVResourceCryptor::RecordedEntry NVResourceCryptor::recordedEntry(const NVFileMetaData &snapshot)
{
    RecordedEntry recorded;
    const QString type = snapshot.attributes().value(QLatin1String(FileAttributes::NSFileType)).toString();
    if (type == QLatin1String(FileAttributes::NSFileTypeRegular))
        recorded.type = S_IFREG;
    else if (type == QLatin1String(FileAttributes::NSFileTypeDirectory))
        recorded.type = S_IFDIR;
    else if (type == QLatin1String(FileAttributes::NSFileTypeSymbolicLink))
        recorded.type = S_IFLNK;
    else if (!type.isEmpty())
        recorded.type = S_IFMT; // a kind no vault entry may have
    recorded.digest = snapshot.attributes().value(QLatin1String(kNVObjectDigestAttributeKey)).toByteArray();
    return recorded;
}

Error NVResourceCryptor::damageError(const QString &path, const QString &description)
{
    Error error = Error::fromErrno(EBADMSG, path);
    error.userInfo.insert(QLatin1String(Error::kDescriptionKey), description);
    error.userInfo.insert(QLatin1String(kVaultDamageKey), true);
    return error;
}

bool NVResourceCryptor::isVaultDamage(const Error &error)
{
    return error.userInfo.value(QLatin1String(kVaultDamageKey)).toBool();
}

// `type` is the kind bits alone, not a full mode. A recorded S_IFREG rejects a folder; with no
// recorded kind a folder or a file fits and a link does not.
std::optional<Error> NVResourceCryptor::kindMismatch(mode_t type, const RecordedEntry &recorded, const QString &path)
{
    const bool fits = recorded.type ? *recorded.type == type : (type == S_IFDIR || type == S_IFREG);
    if (fits)
        return std::nullopt;
    return damageError(path, QStringLiteral("The vault holds another kind of entry than the one hidden: %1").arg(path));
}

// Spares repeated fstat() calls by remembering what mode a requested one turned into. If 0644 came
// out as 0600 under the umask, the next 0644 request is answered from memory with S_IFREG | 0600.
// Such an answer carries owner, group and mode; its other fields are zero, so callers must not use
// them.
std::optional<struct stat> NewFilesOfFolder::statusOf(int fd, mode_t requestedMode)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_made) {
            for (const auto &[requested, made] : std::as_const(m_modes)) {
                if (requested == requestedMode) {
                    struct stat status = *m_made;
                    status.st_mode = S_IFREG | made;
                    return status;
                }
            }
        }
    }
    struct stat status;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    std::lock_guard lock(m_mutex);
    if (!m_made) {
        m_made.emplace();
        std::memset(&*m_made, 0, sizeof(struct stat));
        m_made->st_uid = status.st_uid;
        m_made->st_gid = status.st_gid;
    }
    // A file with another owner or group is not remembered, since a cached answer would give it
    // the first file's.
    if (status.st_uid == m_made->st_uid && status.st_gid == m_made->st_gid)
        m_modes.append({ requestedMode, status.st_mode & 07777 });
    return status;
}

void NVResourceCryptor::restoreFile(const QByteArray &vaultFile, const QByteArray &target,
    const NVFileMetaData *snapshot, const QByteArray &digest, const QString &reportedPath,
    const std::optional<platform::SecureBytes> &key, quint64 total, const ProgressHandler &progress, int vaultFolderFd,
    int targetFolderFd, qint64 listedSize, NewFilesOfFolder *newFiles, bool replaces)
{
    // Jobs queued before a failure or cancel() still run; they end here without touching the disk.
    if (isCancelled())
        return;
    NVStreamCryptor cryptor = NVStreamCryptor::forDecryptionOfNativePaths(vaultFile, target, key);
    cryptor.setCancellationHandler([this] { return isCancelled(); });
    if (progress)
        cryptor.setProgressHandler([&progress, total](quint64 bytes) { progress(bytes, total); });
    cryptor.setSynchronizesOutput(durability() == Durability::SyncEachFile);
    // Where a digest was recorded, it ties the file to its record, so another intact file of the
    // vault put in its place does not pass.
    cryptor.setExpectedTag(digest);
    cryptor.setListedInputSize(listedSize);
    cryptor.setInputFolderDescriptor(vaultFolderFd);
    cryptor.setOutputFolderDescriptor(targetFolderFd);
    // A restore writes into a holding folder of its own, moved to the origin only once the run has succeeded.
    cryptor.setCreatesOutputAtItsName(true);
    cryptor.setReplacesOutput(replaces);
    // The file's metadata goes through the descriptor that wrote it where nothing of it needs a path, so the
    // file appears with it; otherwise it is set by the path below.
    bool applied = false;
    if (snapshot) {
        // Made with its permissions in the holding folder, the file mostly needs no change of mode once written.
        const mode_t mode = snapshot->newFileMode().value_or(cryptor.outputMode());
        cryptor.setOutputMode(mode);
        // `applied` is captured by reference and read after process() returns; it stays false when
        // the handler isn't run or couldn't set everything, which selects the fallback by path at
        // the end.
        cryptor.setPlacedHandler([snapshot, &applied, newFiles, mode](int fd) {
            const std::optional<struct stat> made
                = newFiles && fd >= 0 ? newFiles->statusOf(fd, mode) : std::optional<struct stat>();
            applied = snapshot->applyToNewFile(fd, made ? &*made : nullptr);
        });
    }

    const quint64 state = cryptor.process();
    if (state == NVStreamCryptorResultStateCancelled)
        return;
    if (state != NVStreamCryptorResultStateDone) {
        // Nothing in a data folder is anyone else's: a file that is not a whole message of ours (a flipped
        // header byte, a file cut short or to nothing, a plain substitute) is damage, never the user's contents.
        const std::optional<Error> &streamError = cryptor.streamError();
        // A stream that failed without an error or with EBADMSG means damage; another errno, such
        // as ENOSPC from a full disk, is passed on unchanged.
        const bool damaged
            = !streamError || streamError->userInfo.value(QLatin1String(Error::kUnderlyingErrnoKey)).toInt() == EBADMSG;
        const Error error = damaged
            ? damageError(reportedPath, QStringLiteral("A file in the vault is damaged: %1").arg(reportedPath))
            : *streamError;
        DDLogError("Cant unhide damaged file from vault %@ %@", error,
            platform::stringWithFileSystemRepresentation(vaultFile));
        failEncryptionWithPath(reportedPath, error);
        return;
    }
    if (snapshot && !applied)
        snapshot->applyToFileAtPath(platform::stringWithFileSystemRepresentation(target));
}
