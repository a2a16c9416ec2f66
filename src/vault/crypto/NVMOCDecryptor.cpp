/*
 * Restores a hidden item from its file records. The calling thread walks the record keys, parents
 * first, and turns a key into a scrambled source path in the data folder and a plain target path.
 * It makes folders and links itself, so a folder is there before a job that writes into it is
 * queued, and leaves file decryption to the queue. Walk and workers share the cancelled flag,
 * which a failure also sets. The destination is opened before the first write, and folder metadata
 * waits until the queue is idle.
 */
#include "NVMOCDecryptor.h"

#include "NVPathCryptor.h"
#include "NVValueCryptor.h"
#include "platform/core/FileDescriptor.h"
#include "platform/core/FileSystemRepresentation.h"
#include "vault/NVFileMetaData.h"
#include "vault/NVVault.h"
#include "vault/items/NVFileRecord.h"
#include "vault/items/NVItem.h"

#include <QHash>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

using platform::Error;
using platform::FileDescriptor;

namespace {

QString firstComponent(const QString &path)
{
    return path.section(QLatin1Char('/'), 0, 0);
}

} // namespace

NVMOCDecryptor::NVMOCDecryptor(const std::shared_ptr<NVItem> &item, const QUrl &destinationURL)
    : m_item(item)
    , m_destinationURL(destinationURL)
{ }

void NVMOCDecryptor::process()
{
    FileQueue queue(QStringLiteral("NVMOCDecryptor"), 8);
    const std::shared_ptr<NVItem> item = this->item();
    const std::shared_ptr<NVVault> vault = item ? item->parentVault() : nullptr;
    if (!item || !vault) {
        failEncryptionWithPath(item ? item->description() : QString(), Error::make(-1));
        return;
    }
    const QByteArray dataFolder = cleanedPath(platform::fileSystemRepresentation(vault->vaultDataURL().toLocalFile()));
    const QByteArray destination = cleanedPath(platform::fileSystemRepresentation(destinationURL().toLocalFile()));
    const std::optional<platform::SecureBytes> key = vault->key();
    const std::shared_ptr<NVValueCryptor> valueCryptor = item->valueCryptor();
    const quint64 total = item->size();
    const ProgressHandler progress = progressHandler();
    const bool syncEachFile = durability() == Durability::SyncEachFile;
    const QHash<QString, std::shared_ptr<NVFileRecord>> records
        = item->childrenFilesRecords().value_or(QHash<QString, std::shared_ptr<NVFileRecord>>());

    const FileDescriptor destinationFd(openDestination(destination));
    if (!destinationFd) {
        failEncryptionWithPath(
            QString(), Error::fromErrno(errno, platform::stringWithFileSystemRepresentation(destination)));
        return;
    }

    QStringList keys = records.keys();
    // A parent's path is shorter than that of what it holds, so length alone puts "ab" before
    // "ab/dc"; text order settles ties, as a hash has no stable order.
    std::sort(keys.begin(), keys.end(),
        [](const QString &a, const QString &b) { return a.size() != b.size() ? a.size() < b.size() : a < b; });
    // Set when even the shortest key has a slash: "x1/ba" gives "x1", while a lone "x1" gives an
    // empty protector and the keys are used as they are.
    const QString keyProtector
        = !keys.isEmpty() && keys.first().contains(QLatin1Char('/')) ? firstComponent(keys.first()) : QString();
    const QString resourceProtector = firstComponent(item->vaultResourceKey());

    QList<QPair<QByteArray, NVFileMetaData>> folderSnapshots;
    QList<QByteArray> changedFolders { destination };
    for (const QString &key_ : std::as_const(keys)) {
        if (isCancelled())
            break;
        const NVFileMetaData snapshot = snapshotOfRecord(*records.value(key_), valueCryptor.get());
        QString plainPath;
        QString source;
        // With protector "x1" and resource protector "k7", the key "x1/ba/dc" leaves "ba/dc": the
        // target is "ab/cd" and the source "k7/ba/dc". The prefix is cut by length, so the keys
        // must share that first component.
        if (!keyProtector.isEmpty() && key_.size() > keyProtector.size() + 1) {
            const QString rest = key_.mid(keyProtector.size() + 1);
            plainPath = NVPathCryptor::encodePath(rest);
            source = resourceProtector + QLatin1Char('/') + rest;
        } else {
            plainPath = NVPathCryptor::encodePath(key_);
            source = key_;
        }
        // Swapping units can split a surrogate pair, so a scrambled name may not be valid UTF-16;
        // WTF-8 can still express it as bytes.
        const QByteArray sourcePath = joinedPath(dataFolder, platform::wtf8FromString(source));
        const QByteArray target = joinedPath(destination, platform::fileSystemRepresentation(plainPath));

        struct stat status;
        // lstat() keeps a link from being followed. An entry that can't be examined skips the kind
        // check and goes to restoreFile(), whose attempt to read it reports the failure.
        const bool examined = ::lstat(sourcePath.constData(), &status) == 0;
        const RecordedEntry recorded = recordedEntry(snapshot);
        if (examined) {
            if (const auto mismatch = kindMismatch(status.st_mode & S_IFMT, recorded, sourcePath)) {
                failEncryptionWithPath(key_, *mismatch);
                break;
            }
        }
        if (examined && S_ISDIR(status.st_mode)) {
            Error error;
            if (!makeFolder(target, true, &error)) {
                failEncryptionWithPath(key_, error);
                break;
            }
            if (syncEachFile)
                changedFolders << target;
            folderSnapshots.append({ target, snapshot });
        } else if (examined && S_ISLNK(status.st_mode)) {
            Error error;
            if (!copySymbolicLink(sourcePath, target, &error)) {
                failEncryptionWithPath(key_, error);
                break;
            }
        } else {
            // The key and the progress handler are captured by reference and live in this stack
            // frame, so the wait below must come before any return.
            queue.async([this, sourcePath, target, snapshot, digest = recorded.digest, key_, &key, total, &progress] {
                restoreFile(sourcePath, target, &snapshot, digest, key_, key, total, progress);
            });
        }
    }
    queue.waitUntilIdle();

    // A failure sets the cancelled flag too, so neither a failed nor a cancelled run goes on to
    // folder metadata and flushing.
    if (isCancelled())
        return;
    finishRestore(folderSnapshots, destinationFd.get(), changedFolders, item->description());
}

std::shared_ptr<NVItem> NVMOCDecryptor::item() const
{
    std::lock_guard lock(m_propertiesMutex);
    return m_item;
}

void NVMOCDecryptor::setItem(const std::shared_ptr<NVItem> &item)
{
    std::lock_guard lock(m_propertiesMutex);
    m_item = item;
}

QUrl NVMOCDecryptor::destinationURL() const
{
    std::lock_guard lock(m_propertiesMutex);
    return m_destinationURL;
}

void NVMOCDecryptor::setDestinationURL(const QUrl &url)
{
    std::lock_guard lock(m_propertiesMutex);
    m_destinationURL = url;
}
