/*
 * Restores one vault item by walking its scrambled tree on the calling thread and turning each
 * hidden path into a plain target path under the destination. process() reads the item, vault, key
 * and records once at the start, so the whole run works from one set of values. Folders and links
 * are made during the walk, while regular files go to a queue of workers. Once the queue is idle,
 * finishRestore() receives the folder metadata gathered on the way. The item and destination
 * properties sit behind their own mutex, as they may be changed from another thread.
 */
#include "NVResourceDecryptor.h"

#include "NVFileMetaData.h"
#include "NVFileRecord.h"
#include "NVItem.h"
#include "NVPathCryptor.h"
#include "NVValueCryptor.h"
#include "NVVault.h"
#include "foundation/NVFileManager.h"
#include "platform/core/FileDescriptor.h"
#include "platform/core/FileSystemRepresentation.h"

#include <QHash>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

using platform::Error;
using platform::FileDescriptor;

namespace {

// Builds the error from an errno value; a given description is put under the description key, and
// an empty one leaves the error as fromErrno made it.
Error entryError(int err, QByteArrayView path, const QString &description = QString())
{
    Error error = Error::fromErrno(err, platform::stringWithFileSystemRepresentation(path));
    if (!description.isEmpty())
        error.userInfo.insert(QLatin1String(Error::kDescriptionKey), description);
    return error;
}

// The string a vault name stands for: its WTF-8 reading (every name the encryptor writes is WTF-8).
QString hiddenString(QByteArrayView bytes)
{
    // Bytes that are not valid WTF-8 fall back to the file system reading, so a foreign name still
    // yields a string to look up and report.
    return platform::stringFromWtf8(bytes).value_or(platform::stringWithFileSystemRepresentation(bytes));
}

bool isCompanionName(const QString &plainPath)
{
    // Looks at the last path component alone: "a/._b" has its slash at 1, so mid(2) gives "._b".
    // With no slash, lastIndexOf gives -1 and mid(0) takes the whole string.
    const QString name = plainPath.mid(plainPath.lastIndexOf(QLatin1Char('/')) + 1);
    return name.startsWith(QLatin1String("._")) || name.startsWith(QLatin1String("_."));
}

} // namespace

NVResourceDecryptor::NVResourceDecryptor(const std::shared_ptr<NVItem> &item, const QUrl &destinationURL)
    : m_item(item)
    , m_destinationURL(destinationURL)
{ }

void NVResourceDecryptor::process()
{
    FileQueue queue(QStringLiteral("NVResourceDecryptor"), 4);
    const std::shared_ptr<NVItem> item = this->item();
    const std::shared_ptr<NVVault> vault = item ? item->parentVault() : nullptr;
    const QString resourceKey = item ? item->vaultResourceKey() : QString();
    // Without an item, a vault or a resource key there is no source path to build, so the run
    // fails before anything on disk is touched.
    if (!item || !vault || resourceKey.isEmpty()) {
        failEncryptionWithPath(item ? item->description() : QString(), Error::make(-1));
        return;
    }

    const QByteArray dataFolder = cleanedPath(platform::fileSystemRepresentation(vault->vaultDataURL().toLocalFile()));
    const QByteArray sourceRoot = joinedPath(dataFolder, platform::wtf8FromString(resourceKey));
    const QByteArray destination = cleanedPath(platform::fileSystemRepresentation(destinationURL().toLocalFile()));
    const std::optional<platform::SecureBytes> key = vault->key();
    const std::shared_ptr<NVValueCryptor> valueCryptor = item->valueCryptor();
    const quint64 total = item->size();
    // An item with no record table gets an empty one, which makes each lookup below miss instead
    // of failing the run.
    const QHash<QString, std::shared_ptr<NVFileRecord>> records
        = item->childrenFilesRecords().value_or(QHash<QString, std::shared_ptr<NVFileRecord>>());
    const ProgressHandler progress = progressHandler();
    const bool syncEachFile = durability() == Durability::SyncEachFile;

    // The destination folder must exist already; O_DIRECTORY refuses anything else. The descriptor
    // stays open through the whole run because finishRestore() needs it.
    const FileDescriptor destinationFd(::open(destination.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!destinationFd) {
        failEncryptionWithPath(QString(), entryError(errno, destination));
        return;
    }

    QList<QPair<QByteArray, NVFileMetaData>> folderSnapshots;
    QList<QByteArray> changedFolders { destination };
    bool sawRoot = false;
    dev_t rootDevice = 0;

    NVFileManager::FTSEnumerateNativePath(
        sourceRoot, [&](const NVFileManager::FTSNativeEntry &entry, bool *skip, bool *stop) {
            if (isCancelled()) {
                *stop = true;
                return;
            }
            // Cuts the data folder and its slash off: with "/v/d", the path "/v/d/ab/cd" is sliced
            // at 5 and gives "ab/cd". The min() keeps sliced() in range when the path is no longer
            // than the prefix.
            const QString hiddenSubpath
                = hiddenString(entry.path.sliced(std::min(dataFolder.size() + 1, entry.path.size())));
            // The first component is dropped before the names are unscrambled, so "ab/cd/ef"
            // becomes the plain form of "cd/ef"; a subpath without a slash is used whole. Records
            // are still looked up by the full hidden subpath.
            const qsizetype slash = hiddenSubpath.indexOf(QLatin1Char('/'));
            const QString plainPath
                = NVPathCryptor::encodePath(slash < 0 ? hiddenSubpath : hiddenSubpath.mid(slash + 1));
            const QByteArray target = joinedPath(destination, platform::fileSystemRepresentation(plainPath));
            if (entry.isRoot) {
                sawRoot = true;
                if (entry.status)
                    rootDevice = entry.status->st_dev;
            }

            // Records the failure and ends the walk. Files queued before that are not taken back,
            // and the wait after the walk still covers them.
            const auto refuse = [&](const Error &error) {
                failEncryptionWithPath(plainPath, error);
                *stop = true;
            };
            // An entry may come without a status and without an error number; EIO then stands in,
            // so the error is not built from 0.
            if (!entry.status)
                return refuse(entryError(entry.error ? entry.error : EIO, entry.path));
            const mode_t type = entry.status->st_mode & S_IFMT;
            // A folder whose device differs from the root's belongs to another file system, so the
            // walk stops there instead of restoring its contents as part of the item.
            if (entry.kind == NVFileManager::FTSEntryKind::Folder && entry.status->st_dev != rootDevice)
                return refuse(entryError(EXDEV, entry.path, QStringLiteral("A mount point inside a vault")));
            // A directory reported as Other is refused here, ahead of the general check, so that
            // its own error is reported rather than EINVAL.
            if (entry.kind == NVFileManager::FTSEntryKind::Other && type == S_IFDIR)
                return refuse(entryError(entry.error ? entry.error : EACCES, entry.path));
            // Pipes, sockets and devices end here, so the Other case of the switch gets regular
            // files alone.
            if (entry.kind == NVFileManager::FTSEntryKind::Other && type != S_IFREG)
                return refuse(entryError(EINVAL, entry.path, QStringLiteral("Not a file of the vault")));

            std::optional<NVFileMetaData> snapshot;
            // The record is tried first, so a "._" name that has a record is restored like any
            // other entry; the name matters only when the lookup misses.
            if (const auto record = records.value(hiddenSubpath))
                snapshot = snapshotOfRecord(*record, valueCryptor.get());
            else if (isCompanionName(plainPath)) {
                *skip = true;
                return;
            }

            switch (entry.kind) {
            case NVFileManager::FTSEntryKind::SymbolicLink: {
                Error error;
                if (!copySymbolicLink(entry.path.toByteArray(), target, &error))
                    refuse(error);
                return;
            }
            case NVFileManager::FTSEntryKind::Folder: {
                // Made on the walking thread rather than queued, so that files queued later for
                // this folder have somewhere to go.
                Error error;
                if (!makeFolder(target, entry.isRoot, &error))
                    return refuse(error);
                // Without per-file syncing the list keeps just the destination folder it started
                // with.
                if (syncEachFile)
                    changedFolders << target;
                if (snapshot)
                    folderSnapshots.append({ target, *snapshot });
                return;
            }
            case NVFileManager::FTSEntryKind::Other:
                // The path and snapshot are copied because the job may run after this callback has
                // returned. The key and progress handler are captured by reference and must
                // outlive the jobs.
                queue.async([this, vaultFile = entry.path.toByteArray(), target, snapshot, plainPath, &key, total,
                                &progress] {
                    restoreFile(vaultFile, target, snapshot ? &*snapshot : nullptr, plainPath, key, total, progress);
                });
                return;
            }
        });
    // Must come before any return below: running jobs still use the local key and progress
    // handler, and folder metadata may be applied only after the last file is written.
    queue.waitUntilIdle();

    // A cancelled run ends without reporting an error here and without finishRestore(), so the
    // folder snapshots gathered so far are not applied.
    if (isCancelled())
        return;
    // A walk that never met its root restored nothing; that is reported as ENOENT instead of
    // passing for an empty success.
    if (!sawRoot) {
        failEncryptionWithPath(item->description(), entryError(ENOENT, sourceRoot));
        return;
    }
    finishRestore(folderSnapshots, destinationFd.get(), changedFolders, item->description());
}

std::shared_ptr<NVItem> NVResourceDecryptor::item() const
{
    std::lock_guard lock(m_propertiesMutex);
    return m_item;
}

// process() takes its copy of the item at the start, so a change made during a run does not reach
// that run.
void NVResourceDecryptor::setItem(const std::shared_ptr<NVItem> &item)
{
    std::lock_guard lock(m_propertiesMutex);
    m_item = item;
}

QUrl NVResourceDecryptor::destinationURL() const
{
    std::lock_guard lock(m_propertiesMutex);
    return m_destinationURL;
}

void NVResourceDecryptor::setDestinationURL(const QUrl &url)
{
    std::lock_guard lock(m_propertiesMutex);
    m_destinationURL = url;
}
