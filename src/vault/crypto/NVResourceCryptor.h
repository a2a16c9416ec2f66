#pragma once

#include "platform/core/Error.h"
#include "platform/core/FileDescriptor.h"
#include "platform/crypto/SecureBytes.h"
#include "platform/dispatch/ConcurrentQueue.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <sys/types.h>

class NVFileMetaData;
class NVFileRecord;
class NVValueCryptor;

// What the file system gives a file this process makes in one folder, before any of its metadata is set: the owner,
// the group, and the permission bits a requested mode ends up with (the umask, or the folder's default access
// list, takes some away). All of it follows from the process and the folder alone, so it is the same for every
// file made there with the same mode: the first one's status serves the others, and a restore reads no status
// per file. Shared by the workers making files in the folder.
class NewFilesOfFolder
{
public:
    // The status of `fd`, a regular file just made in this folder with `requestedMode`: read once per mode.
    std::optional<struct stat> statusOf(int fd, mode_t requestedMode);

private:
    std::mutex m_mutex;
    std::optional<struct stat> m_made; // the first file's status: owner and group
    QList<QPair<mode_t, mode_t>> m_modes; // requested, made
};

// The common base of the resource encryptor and the decryptors: a cancelled flag, a failure handler that
// hears only the first failure of a run, a progress handler, and the pieces every run shares (a queue of
// file workers, folder and link copies, the durability step).
//
// A run is synchronous: process() returns when every entry has been handled, or when a failure or a
// cancellation has stopped the run, with nothing of the run still working.
class NVResourceCryptor
{
public:
    // (path string or item description, error); the path or the error may be absent.
    using FailureHandler = std::function<void(const QString &path, const std::optional<platform::Error> &error)>;
    // (bytes written by the last step, total size).
    using ProgressHandler = std::function<void(quint64 bytes, quint64 total)>;

    // How a run makes what it wrote durable before it returns: one syncfs() of the destination's file
    // system, or fdatasync() of each file before it is put in place and fsync() of each folder it changed.
    // The first is the default: the data-path benchmark measures both and it is the cheaper. ByCaller: the run
    // flushes nothing; its caller flushes the destination's file system through a descriptor it opened before the
    // run began (one flush for many runs, see NVUnhideBatch).
    enum class Durability { SyncFileSystem, SyncEachFile, ByCaller };

    NVResourceCryptor() = default;
    NVResourceCryptor(const NVResourceCryptor &) = delete;
    NVResourceCryptor &operator=(const NVResourceCryptor &) = delete;
    virtual ~NVResourceCryptor();

    // Does nothing here; each subclass runs its work.
    virtual void process();

    // Sets the cancelled flag; the walk, the queued files and every running stream cryptor stop at their
    // next test.
    void cancel();
    bool isCancelled() const { return m_cancelled.load(std::memory_order_relaxed); }

    // Reports a failure when it is the run's first and the run was not cancelled: the run is marked
    // cancelled first, then the failure handler is told (outside any lock, so it may wait for the user).
    // Any number of threads may fail at once; exactly one is heard.
    void failEncryptionWithPath(const QString &path, const std::optional<platform::Error> &error);

    // The error of a restore that met a vault copy unlike its records (an entry missing, unrecorded, of another
    // kind, or a file that is not the object its record wrote), told by the entry's plain `path` (what the user
    // knows it by) and a `description` of the damage; isVaultDamage() tells it from input and output errors.
    static platform::Error damageError(const QString &path, const QString &description);
    static bool isVaultDamage(const platform::Error &error);

    FailureHandler failureHandler() const;
    void setFailureHandler(FailureHandler handler);
    ProgressHandler progressHandler() const;
    void setProgressHandler(ProgressHandler handler);
    Durability durability() const { return m_durability; }
    void setDurability(Durability durability) { m_durability = durability; }
    // Called on the run's thread once everything of the run is written, before the run makes it durable (the
    // hide operation gives its queue slot back there: the flush is shared with the runs that end meanwhile).
    void setBeforeDurableStep(std::function<void()> step) { m_beforeDurableStep = std::move(step); }

    // Joins a relative path (file-system bytes) to a folder.
    static QByteArray joinedPath(const QByteArray &folder, const QByteArray &relative);

protected:
    // Up to `width` file jobs at once on threads of the run's own queue. The walk queues without waiting
    // unless `backlog` jobs are already waiting or running, which keeps the memory of a walk over a
    // million small files bounded.
    class FileQueue
    {
    public:
        FileQueue(const QString &label, int width, int backlog = 256);
        ~FileQueue();
        void async(std::function<void()> job);
        void waitUntilIdle();
        // Jobs queued and not yet done.
        int pending();

    private:
        platform::ConcurrentQueue m_queue;
        std::mutex m_mutex;
        std::condition_variable m_changed;
        int m_pending = 0;
        int m_waiters = 0; // threads waiting for room or for the queue to drain
        int m_backlog;
    };

    // A path with trailing slashes removed (except a lone "/").
    static QByteArray cleanedPath(QByteArray path);
    // Makes a folder 0700; an existing folder (not a link to one) is fine. With `intermediate`, missing
    // parents are made too, also 0700.
    static bool makeFolder(const QByteArray &path, bool intermediate, platform::Error *error);
    // Makes a symbolic link at `to` with the target text of the link at `from`, unchanged.
    static bool copySymbolicLink(const QByteArray &from, const QByteArray &to, platform::Error *error);
    // Opens the run's destination folder before anything is written, so that the flush at the end reports the
    // write-back errors of the run; -1 (errno set) when it cannot be opened.
    platform::FileDescriptor openDestination(const QByteArray &destination);
    // Makes the run's output durable: the file system of `destination` synchronised once (one flush shared with
    // the runs finishing at the same time: platform::SharedFlush), or (per file) every folder of `changedFolders`
    // synchronised.
    bool makeDurable(int destinationFd, const QList<QByteArray> &changedFolders, platform::Error *error) const;
    // The last step of a restore: each folder gets its snapshot, the deepest first (their permissions may forbid
    // writing into them, and writing into a folder would move its modification date), then the output is made
    // durable; a failure of that is the run's failure, reported for `what`.
    void finishRestore(QList<QPair<QByteArray, NVFileMetaData>> &folderSnapshots, int destinationFd,
        const QList<QByteArray> &changedFolders, const QString &what);

    // The progress handler called with the run's total; nothing when none is set.
    void reportProgress(quint64 bytes, quint64 total) const;

    // The snapshot stored in a file record, each part decrypted with `cryptor`; a part that does not decrypt
    // stays absent.
    static NVFileMetaData snapshotOfRecord(const NVFileRecord &record, const NVValueCryptor *cryptor);
    // The same from a record's stored parts (attributes, Finder info, resource fork, security block).
    static NVFileMetaData snapshotOfParts(const QByteArray &attributes, const QByteArray &finderInfo,
        const QByteArray &resourceFork, const QByteArray &security, const NVValueCryptor *cryptor);

    // What a restore checks a vault entry against: the kind its record names (NSFileType), and for a file the
    // digest it stored (kNVObjectDigestAttributeKey). Both absent in a record without them.
    struct RecordedEntry
    {
        std::optional<mode_t> type; // S_IFREG, S_IFDIR or S_IFLNK; none when the record names no kind
        QByteArray digest;
    };
    static RecordedEntry recordedEntry(const NVFileMetaData &snapshot);
    // Nothing when an entry of kind `type` (S_IFMT bits of lstat) may stand for `recorded`; else the damage
    // error of `path`. A link is restored only where its record names a link; a record without a kind
    // takes a folder or a file.
    static std::optional<platform::Error> kindMismatch(mode_t type, const RecordedEntry &recorded, const QString &path);

    // One file of a restore, on a worker: decrypts `vaultFile` into `target`, then applies `snapshot` (when
    // present; the digest is no attribute of a file and stays behind) to it. Every file of a vault's data folder was
    // written by the encryptor: one that does not decrypt, or whose authentication tag is not `digest` (when not
    // empty), fails the run with a damage error of `reportedPath` (the plain path); an input or output error is
    // reported as it is, under `reportedPath`. A cancelled run does nothing. `vaultFolderFd` and
    // `targetFolderFd`, when not -1, are descriptors of `vaultFile`'s and `target`'s folders (see
    // NVStreamCryptor::setInputFolderDescriptor); `listedSize`, when not -1, the size of `vaultFile` as the walk
    // found it (see NVStreamCryptor::setListedInputSize; used only with a `digest`); `newFiles`, when not null,
    // what files made in `target`'s folder are given; `replaces`, whether the file replaces what is at `target`
    // (see NVStreamCryptor::setReplacesOutput).
    void restoreFile(const QByteArray &vaultFile, const QByteArray &target, const NVFileMetaData *snapshot,
        const QByteArray &digest, const QString &reportedPath, const std::optional<platform::SecureBytes> &key,
        quint64 total, const ProgressHandler &progress, int vaultFolderFd = -1, int targetFolderFd = -1,
        qint64 listedSize = -1, NewFilesOfFolder *newFiles = nullptr, bool replaces = true);

private:
    std::atomic<bool> m_cancelled { false };
    mutable std::mutex m_mutex; // the handlers and the failure report
    bool m_failed = false;
    FailureHandler m_failureHandler;
    ProgressHandler m_progressHandler;
    Durability m_durability = Durability::SyncFileSystem;
    std::function<void()> m_beforeDurableStep;
    quint64 m_destinationOpened = 0; // platform::SharedFlush::stamp() taken when the destination was opened
};
