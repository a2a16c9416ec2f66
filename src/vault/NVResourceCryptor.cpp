/*
 * Holds what vault runs share: cancellation, failure and progress reporting, a job queue with a
 * bounded backlog, and the file work of a restore. restoreFile() decrypts one vault file, or
 * copies it when it is not encrypted, and then applies its metadata. finishRestore() belongs after
 * the files, since it applies the folder snapshots and makes the result durable. A failure goes
 * through failEncryptionWithPath(), which also sets the cancelled flag that running work polls.
 */
#include "NVResourceCryptor.h"

#include "NVFileMetaData.h"
#include "NVFileRecord.h"
#include "NVStreamCryptor.h"
#include "NVValueCryptor.h"
#include "foundation/DDLog.h"
#include "platform/core/FileDescriptor.h"
#include "platform/core/FileSystemRepresentation.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using platform::Error;
using platform::FileDescriptor;

namespace {

Error fileError(int err, const QByteArray &path, bool forWriting)
{
    return Error::fromErrno(err, platform::stringWithFileSystemRepresentation(path), forWriting);
}

} // namespace

NVResourceCryptor::~NVResourceCryptor() = default;

void NVResourceCryptor::process() { }

void NVResourceCryptor::cancel()
{
    // Only raises the flag; work in progress stops at its next check, and no handler is called.
    m_cancelled.store(true);
}

void NVResourceCryptor::failEncryptionWithPath(const QString &path, const std::optional<Error> &error)
{
    FailureHandler handler;
    {
        std::lock_guard lock(m_mutex);
        // Only the first failure is reported. Once the run is cancelled later errors stay silent,
        // since they may just be the result of stopping.
        if (m_failed || m_cancelled.load())
            return;
        m_failed = true;
        m_cancelled.store(true);
        handler = m_failureHandler;
    }
    // Called after the mutex is released, so the handler may use the handler getters and setters
    // without deadlock.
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
    // progressHandler() returns a copy taken under the lock, so the handler runs unlocked and
    // stays valid even if it is replaced meanwhile.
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
    // Queued jobs use this object's counters, so they have to finish before the members are
    // destroyed.
    waitUntilIdle();
}

void NVResourceCryptor::FileQueue::async(std::function<void()> job)
{
    {
        std::unique_lock lock(m_mutex);
        // Holds back a producer that is faster than the workers. With a backlog of 4, the fifth
        // call blocks until one of the four jobs has finished; running jobs count as well as
        // queued ones.
        if (m_pending >= m_backlog) {
            ++m_waiters;
            m_changed.wait(lock, [this] { return m_pending < m_backlog; });
            --m_waiters;
        }
        ++m_pending;
    }
    m_queue.async([this, job = std::move(job)] {
        job();
        std::lock_guard lock(m_mutex);
        --m_pending;
        // Woken under the mutex, so a destructor waiting for idle cannot destroy the condition
        // variable during the call. The waiter count saves the wake-up when nobody waits.
        if (m_waiters > 0)
            m_changed.notify_all();
    });
}

void NVResourceCryptor::FileQueue::waitUntilIdle()
{
    std::unique_lock lock(m_mutex);
    ++m_waiters;
    // Must not be called from a job of this queue: that job is still counted as pending, so the
    // count could not reach zero.
    m_changed.wait(lock, [this] { return m_pending == 0; });
    --m_waiters;
}

// ---- shared file work ----

QByteArray NVResourceCryptor::joinedPath(const QByteArray &folder, const QByteArray &relative)
{
    // Avoids a double slash, above all for the root: "/" and "a" give "/a".
    if (folder.endsWith('/'))
        return folder + relative;
    return folder + '/' + relative;
}

QByteArray NVResourceCryptor::cleanedPath(QByteArray path)
{
    // "/a//" becomes "/a", while the root "/" keeps its only character.
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    return path;
}

// Tries the folder itself first and climbs only when a parent is missing. For "/a/b/c" with only
// "/a" present, the calls climb to "/a/b", make it, and then make "/a/b/c" on the way back.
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
            // Read again because the folder may have appeared since the first attempt; EEXIST is
            // then accepted below.
            err = errno;
        } else if (slash > 0) {
            // The inner call has already filled in `error` with the parent that failed, which says
            // more than this path would.
            return false;
        }
    }
    struct stat status;
    // Uses lstat(), so a symbolic link to a folder does not pass as the folder itself.
    if (err == EEXIST && ::lstat(path.constData(), &status) == 0 && S_ISDIR(status.st_mode))
        return true;
    if (error)
        *error = fileError(err, path, true);
    return false;
}

bool NVResourceCryptor::copySymbolicLink(const QByteArray &from, const QByteArray &to, Error *error)
{
    QByteArray target(256, Qt::Uninitialized);
    for (;;) {
        const ssize_t length = ::readlink(from.constData(), target.data(), size_t(target.size()));
        if (length < 0) {
            if (error)
                *error = fileError(errno, from, false);
            return false;
        }
        // readlink() cuts a long target without notice, so only a result shorter than the buffer
        // is known to be complete. A target of exactly 256 bytes fills the first buffer and is
        // read again with 512.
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

bool NVResourceCryptor::copyRegularFile(const QByteArray &from, const QByteArray &to, bool synchronize,
    const std::function<bool()> &isCancelled, const std::function<void(quint64)> &progress, Error *error)
{
    // O_NOFOLLOW refuses a final symbolic link, and O_NONBLOCK keeps the open from hanging on a
    // FIFO that has no writer. The type is then checked on the open descriptor, so it describes
    // the file actually read.
    FileDescriptor input(::open(from.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat status;
    if (!input || ::fstat(input.get(), &status) != 0) {
        if (error)
            *error = fileError(errno, from, false);
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        if (error)
            *error = fileError(EINVAL, from, false);
        return false;
    }
    std::optional<NVOutputFile> output = NVOutputFile::create(to, error);
    if (!output)
        return false;
    // One byte more than the file, up to the chunk size: a 10-byte file gets 11 bytes, so a single
    // read takes it whole and the next one finds the end. It also keeps the buffer from being
    // empty for an empty file, where a read of zero bytes could not tell the end from data added
    // since.
    QByteArray chunk(qsizetype(std::min<qint64>(NVStreamCryptor::kChunkSize, status.st_size + 1)), Qt::Uninitialized);
    for (;;) {
        // Returns false without setting `error`, so the caller has to check for cancellation
        // before it reports a failure.
        if (isCancelled && isCancelled())
            return false;
        const ssize_t count = ::read(input.get(), chunk.data(), size_t(chunk.size()));
        if (count < 0) {
            if (errno == EINTR)
                continue;
            if (error)
                *error = fileError(errno, from, false);
            return false;
        }
        // The output is committed only at the end of the input; each earlier return leaves it
        // uncommitted.
        if (count == 0)
            return output->commit(synchronize, error);
        if (!output->write(QByteArrayView(chunk.constData(), count), error))
            return false;
        if (progress)
            progress(quint64(count));
    }
}

bool NVResourceCryptor::makeDurable(int destinationFd, const QList<QByteArray> &changedFolders, Error *error) const
{
    if (m_durability == Durability::SyncFileSystem) {
        // The descriptor was opened before the run wrote anything, so syncfs() also reports write-back
        // errors of the run's files.
        if (::syncfs(destinationFd) == 0)
            return true;
        if (error)
            *error = Error::fromErrno(errno, QString(), true);
        return false;
    }
    // Syncing a folder makes the names created in it durable. The contents of the files are not
    // covered here; restoreFile() asks for those to be synced one by one under SyncEachFile.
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

void NVResourceCryptor::finishRestore(QList<QPair<QByteArray, NVFileMetaData>> &folderSnapshots, int destinationFd,
    const QList<QByteArray> &changedFolders, const QString &what)
{
    // Deepest folders first, by the number of slashes: "/a/b/c" comes before "/a/b". A parent's
    // snapshot may take away the access needed to reach its children by path.
    std::stable_sort(folderSnapshots.begin(), folderSnapshots.end(),
        [](const auto &a, const auto &b) { return a.first.count('/') > b.first.count('/'); });
    for (const auto &[folder, snapshot] : std::as_const(folderSnapshots))
        snapshot.applyToFileAtPath(platform::stringWithFileSystemRepresentation(folder));
    Error error;
    // Comes after the snapshots, so that the metadata just applied is written before the sync.
    if (!makeDurable(destinationFd, changedFolders, &error))
        failEncryptionWithPath(what, error);
}

NVFileMetaData NVResourceCryptor::snapshotOfRecord(const NVFileRecord &record, const NVValueCryptor *cryptor)
{
    if (!cryptor)
        return NVFileMetaData();
    // Empty stored bytes stand for an absent part. A part that does not decrypt also ends up
    // absent, and the others are still returned.
    const auto bytes = [cryptor](const QByteArray &stored) {
        return stored.isEmpty() ? QByteArray() : cryptor->decryptData(stored).value_or(QByteArray());
    };
    const QByteArray attributes = record.binaryAttributes();
    return NVFileMetaData(
        attributes.isEmpty() ? QVariantMap() : cryptor->decryptDictionaryFromData(attributes).value_or(QVariantMap()),
        bytes(record.finderInfo()), bytes(record.resourceFork()), bytes(record.extendedSecurityOptions()));
}

void NVResourceCryptor::restoreFile(const QByteArray &vaultFile, const QByteArray &target,
    const NVFileMetaData *snapshot, const QString &reportedPath, const std::optional<platform::SecureBytes> &key,
    quint64 total, const ProgressHandler &progress)
{
    if (isCancelled())
        return;
    const bool synchronize = durability() == Durability::SyncEachFile;
    const QString targetPath = platform::stringWithFileSystemRepresentation(target);
    NVStreamCryptor cryptor
        = NVStreamCryptor::forDecryption(platform::stringWithFileSystemRepresentation(vaultFile), targetPath, key, key);
    cryptor.setCancellationHandler([this] { return isCancelled(); });
    const auto report = [&progress, total](quint64 bytes) { progress(bytes, total); };
    // `report` calls `progress` without a check, so it is installed only when there is a handler
    // to call.
    if (progress)
        cryptor.setProgressHandler(report);
    cryptor.setSynchronizesOutput(synchronize);

    switch (cryptor.process()) {
    case NVStreamCryptorResultStateDone:
        break;
    case NVStreamCryptorResultStateNotEncrypted: {
        // A plain file in the vault comes out as it is. It is copied, not moved: should the restore fail
        // later, the vault still holds it.
        Error error;
        const bool copied = copyRegularFile(
            vaultFile, target, synchronize, [this] { return isCancelled(); },
            progress ? std::function<void(quint64)>(report) : std::function<void(quint64)>(), &error);
        if (!copied) {
            // A cancelled copy also returns false, but it is not a failure and is not reported.
            if (isCancelled())
                return;
            DDLogError("Cant unhide unencrypted file from vault %@", error);
            failEncryptionWithPath(reportedPath, error);
            return;
        }
        break;
    }
    case NVStreamCryptorResultStateCancelled:
        return;
    default:
        failEncryptionWithPath(reportedPath, cryptor.streamError());
        return;
    }
    // Reached only when the target is complete. Metadata comes last because writing contents
    // afterwards would change the modification date again.
    if (snapshot)
        snapshot->applyToFileAtPath(targetPath);
}
