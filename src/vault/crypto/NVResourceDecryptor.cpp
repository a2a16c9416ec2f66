#include "NVResourceDecryptor.h"

#include "NVPathCryptor.h"
#include "NVRecordsReadAhead.h"
#include "NVStreamCryptor.h"
#include "NVValueCryptor.h"
#include "foundation/NVFileManager.h"
#include "foundation/logging/DDLog.h"
#include "platform/core/ContainedPath.h"
#include "platform/core/FileDescriptor.h"
#include "platform/core/FileSystemRepresentation.h"
#include "platform/crypto/RNCryptorSettings.h"
#include "platform/objectstore/ObjectContext.h"
#include "platform/objectstore/Predicate.h"
#include "vault/NVFileMetaData.h"
#include "vault/NVVault.h"
#include "vault/items/NVFileRecord.h"
#include "vault/items/NVItem.h"
#include "vault/items/NVItemManagedObject.h"

#include <QHash>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using platform::Error;
using platform::FileDescriptor;

namespace {

// A descriptor (O_PATH) of the folder of the files handed to it, opened again only when the folder changes; with
// what files made there are given.
struct Folder
{
    FileDescriptor fd;
    NewFilesOfFolder newFiles;
};

class FolderOfFile
{
public:
    std::shared_ptr<Folder> of(QByteArrayView file)
    {
        const qsizetype slash = file.lastIndexOf('/');
        const QByteArrayView folder = slash > 0 ? file.first(slash) : QByteArrayView("/");
        if (!m_open || folder != QByteArrayView(m_folder)) {
            ++m_number;
            m_folder = folder.toByteArray();
            m_open = std::make_shared<Folder>();
            m_open->fd.reset(::open(m_folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        }
        return m_open;
    }

    // Counts the folders opened: the same number while files of one folder follow one another.
    quint64 folderNumber() const { return m_number; }

private:
    QByteArray m_folder;
    std::shared_ptr<Folder> m_open;
    quint64 m_number = 0;
};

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
    if (std::optional<QString> string = platform::stringFromWtf8(bytes))
        return std::move(*string);
    return platform::stringWithFileSystemRepresentation(bytes);
}

// The plain path, below the item's parent, of a hidden subpath (its protector left out).
QString plainPathOf(const QString &hiddenSubpath)
{
    const qsizetype slash = hiddenSubpath.indexOf(QLatin1Char('/'));
    return NVPathCryptor::encodePath(slash < 0 ? hiddenSubpath : hiddenSubpath.mid(slash + 1));
}

// The names of walked entries: the hidden subpath (below the data folder), the plain path (below the item's
// parent) and the target at the destination. A folder's entries come one after another, so its part of the names
// is worked out once and each entry adds only its own name (every component of a hidden subpath is its own
// WTF-8 string and is scrambled on its own, so the parts join exactly).
class EntryNamer
{
public:
    struct Names
    {
        QString hidden;
        QString plain;
        QByteArray target;
    };

    EntryNamer(const QByteArray &dataFolder, const QByteArray &destination)
        : m_start(dataFolder.size() + 1)
        , m_destination(destination)
    { }

    Names of(QByteArrayView path)
    {
        const qsizetype start = std::min(m_start, path.size());
        const qsizetype slash = path.lastIndexOf('/');
        if (slash <= start) {
            // The item's own entry, right in the data folder.
            Names names;
            names.hidden = hiddenString(path.sliced(start));
            names.plain = plainPathOf(names.hidden);
            names.target
                = NVResourceCryptor::joinedPath(m_destination, platform::fileSystemRepresentation(names.plain));
            return names;
        }
        const QByteArrayView folder = path.first(slash);
        if (m_folder.isEmpty() || folder != QByteArrayView(m_folder)) {
            m_folder = folder.toByteArray();
            m_folderHidden = hiddenString(folder.sliced(start));
            // The plain path leaves out the first component of the hidden one (the item's protector folder).
            const qsizetype first = m_folderHidden.indexOf(QLatin1Char('/'));
            const QString folderPlain
                = first < 0 ? QString() : NVPathCryptor::encodePath(m_folderHidden.mid(first + 1));
            m_plainPrefix = folderPlain.isEmpty() ? QString() : folderPlain + QLatin1Char('/');
            m_targetPrefix = folderPlain.isEmpty()
                ? m_destination
                : NVResourceCryptor::joinedPath(m_destination, platform::fileSystemRepresentation(folderPlain));
            if (!m_targetPrefix.endsWith('/'))
                m_targetPrefix += '/';
        }
        const QString hiddenName = hiddenString(path.sliced(slash + 1));
        const QString plainName = NVPathCryptor::encodeString(hiddenName);
        Names names;
        names.hidden = m_folderHidden + QLatin1Char('/') + hiddenName;
        names.plain = m_plainPrefix + plainName;
        names.target = m_targetPrefix + platform::fileSystemRepresentation(plainName);
        return names;
    }

private:
    qsizetype m_start; // where a path below the data folder begins
    QByteArray m_destination;
    QByteArray m_folder; // of the last entry below the item's own; never empty once set
    QString m_folderHidden;
    QString m_plainPrefix;
    QByteArray m_targetPrefix;
};

// Whether the object at `path` may be the one its record names, judged without decrypting it: a regular file
// (never through a link, never waiting on a FIFO) that begins like a key message and ends with `digest` (when
// not empty).
bool mayBeRecordedObject(const QByteArray &path, const QByteArray &digest)
{
    const FileDescriptor fd(::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat status;
    // Header (version, options, IV), at least one block, tag.
    constexpr qint64 smallest = 2 + kRNCryptorIVSize + kRNCryptorBlockSize + kRNCryptorHMACSize;
    if (!fd || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < smallest)
        return false;
    unsigned char head[2];
    if (::pread(fd.get(), head, sizeof head, 0) != qsizetype(sizeof head) || head[0] != kRNCryptorFormatVersion
        || head[1] != 0)
        return false;
    if (digest.isEmpty())
        return true;
    QByteArray tail(kRNCryptorHMACSize, Qt::Uninitialized);
    return ::pread(fd.get(), tail.data(), size_t(tail.size()), status.st_size - kRNCryptorHMACSize)
        == kRNCryptorHMACSize
        && tail == digest;
}

// A record, and whether the walk has met its entry.
struct StoredRecord
{
    NVFileRecord::SealedParts parts;
    bool found = false;
};
using StoredRecords = QHash<QString, StoredRecord>;

// Adds a stored record; one whose hidden subpath leads out of the folder it names is left out (its entry then
// fails the run as unrecorded), as when records are loaded.
void addStoredRecord(
    StoredRecords &records, const QString &subpath, NVFileRecord::SealedParts parts, const NVItem &item)
{
    if (subpath.isEmpty())
        return;
    if (!platform::containedPath(QStringLiteral("/"), subpath)) {
        DDLogError("Item Error: damaged hidden subpath %@ of %@", subpath, item.description());
        return;
    }
    records.insert(subpath, { std::move(parts) });
}

std::optional<StoredRecords> storedRecordsOfItem(NVItem &item, Error *error)
{
    const auto ctx = item.context();
    if (!ctx) {
        *error = Error::make(-1);
        return std::nullopt;
    }
    std::optional<platform::ObjectRows> rows;
    ctx->performBlockAndWait([&] {
        const auto owner = item.managedObject();
        if (!owner) {
            *error = Error::make(-1);
            return;
        }
        platform::FetchRequest request(NVFileRecord::entityName());
        request.setPredicate(platform::Predicate::withFormat(
            QStringLiteral("parent == %@"), { QVariant::fromValue(owner->objectID()) }));
        request.setPropertiesToFetch({ QStringLiteral("hiddenSubPath"), QStringLiteral("binaryAttributes"),
            QStringLiteral("finderInfo"), QStringLiteral("resourceFork"), QStringLiteral("extendedSecurityOptions") });
        rows = ctx->fetchRowValues(request, error);
    });
    if (!rows)
        return std::nullopt;
    StoredRecords records;
    records.reserve(rows->size());
    for (qsizetype row = 0; row < rows->size(); ++row) {
        addStoredRecord(records, rows->value(row, 0).toString(),
            { rows->value(row, 1).toByteArray(), rows->value(row, 2).toByteArray(), rows->value(row, 3).toByteArray(),
                rows->value(row, 4).toByteArray() },
            item);
    }
    return records;
}

// The records loaded into `item`, by hidden subpath.
StoredRecords loadedRecordsOfItem(const NVItem &item)
{
    StoredRecords records;
    const auto loaded = item.childrenFilesRecords().value_or(QHash<QString, std::shared_ptr<NVFileRecord>>());
    records.reserve(loaded.size());
    for (auto it = loaded.constBegin(); it != loaded.constEnd(); ++it)
        records.insert(it.key(), { it.value()->sealedParts() });
    return records;
}

bool isCompanionName(const QString &plainPath)
{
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
    // Files read whole by one read go to two serial workers, which take them in runs of a folder's files: such a
    // file costs little besides making it, which holds its folder's lock, so four workers in one folder of small
    // files spend their time spinning on that lock; two taking turns in runs keep that lock busy while each
    // decrypts, authenticates and writes (one alone set the pace of a large folder of small files). Larger files
    // go to four workers, which decrypt and authenticate side by side.
    FileQueue wholeFilesOne(QStringLiteral("NVResourceDecryptor.small"), 1);
    FileQueue wholeFilesTwo(QStringLiteral("NVResourceDecryptor.small"), 1);
    FileQueue *const wholeFiles[] = { &wholeFilesOne, &wholeFilesTwo };
    FileQueue largeFiles(QStringLiteral("NVResourceDecryptor"), 4);
    FileQueue *wholeFilesOfFolder = wholeFiles[0];
    quint64 wholeFilesFolder = 0; // the vault folder whose small files go to wholeFilesOfFolder
    constexpr quint64 kWholeFilesRun = 64; // files of one folder handed to one worker before the other takes over
    quint64 wholeFilesQueued = 0; // small files queued since the last change of worker
    const std::shared_ptr<NVItem> item = this->item();
    const std::shared_ptr<NVVault> vault = item ? item->parentVault() : nullptr;
    const QString resourceKey = item ? item->vaultResourceKey() : QString();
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
    const auto snapshotOf = [](const NVFileRecord::SealedParts &parts, const NVValueCryptor *cryptor) {
        return snapshotOfParts(
            parts.attributes, parts.finderInfo, parts.resourceFork, parts.extendedSecurityOptions, cryptor);
    };
    StoredRecords records;
    if (m_readsRecordsFromIndex) {
        if (auto readAhead = m_readAhead ? m_readAhead->take(*item) : std::nullopt) {
            records.reserve(readAhead->size());
            for (NVRecordsReadAhead::Record &record : *readAhead)
                addStoredRecord(records, record.hiddenSubpath, std::move(record.parts), *item);
        } else {
            Error error;
            auto stored = storedRecordsOfItem(*item, &error);
            if (!stored) {
                failEncryptionWithPath(item->description(), error);
                return;
            }
            records = std::move(*stored);
        }
    } else {
        records = loadedRecordsOfItem(*item);
    }
    const ProgressHandler progress = progressHandler();
    const bool syncEachFile = durability() == Durability::SyncEachFile;

    const bool verifyOnly = m_verifyOnly;
    const FileDescriptor destinationFd(verifyOnly ? FileDescriptor() : openDestination(destination));
    if (!verifyOnly && !destinationFd) {
        failEncryptionWithPath(QString(), entryError(errno, destination));
        return;
    }

    QList<QPair<QByteArray, NVFileMetaData>> folderSnapshots;
    QList<QByteArray> changedFolders { destination };
    // The folders of the last queued file, in the vault and at the destination, open for the workers, so each
    // file is read, made and named relative to them. Files in flight keep their folders' descriptors; the queue's
    // backlog bounds how many stay open. Without a descriptor (out of them, say) a file goes by its path.
    FolderOfFile vaultFolder;
    FolderOfFile targetFolder;
    EntryNamer namer(dataFolder, destination);
    bool sawRoot = false;
    dev_t rootDevice = 0;

    NVFileManager::FTSEnumerateNativePath(
        sourceRoot, [&](const NVFileManager::FTSNativeEntry &entry, bool *skip, bool *stop) {
            if (isCancelled()) {
                *stop = true;
                return;
            }
            const EntryNamer::Names names = namer.of(entry.path);
            const QString &hiddenSubpath = names.hidden;
            const QString &plainPath = names.plain;
            const QByteArray &target = names.target;
            if (entry.isRoot) {
                sawRoot = true;
                if (entry.status)
                    rootDevice = entry.status->st_dev;
            }

            const auto refuse = [&](const Error &error) {
                failEncryptionWithPath(plainPath, error);
                *stop = true;
            };
            if (!entry.status && entry.error == ENOENT)
                return refuse(damageError(plainPath, QStringLiteral("Missing from the vault: %1").arg(plainPath)));
            if (!entry.status)
                return refuse(entryError(entry.error ? entry.error : EIO, entry.path));
            const mode_t type = entry.status->st_mode & S_IFMT;
            if (entry.kind == NVFileManager::FTSEntryKind::Folder && entry.status->st_dev != rootDevice)
                return refuse(entryError(EXDEV, entry.path, QStringLiteral("A mount point inside a vault")));
            if (entry.kind == NVFileManager::FTSEntryKind::Other && type == S_IFDIR)
                return refuse(entryError(entry.error ? entry.error : EACCES, entry.path));
            if (entry.kind == NVFileManager::FTSEntryKind::Other && type != S_IFREG)
                return refuse(damageError(plainPath,
                    QStringLiteral("The vault holds another kind of entry than the one hidden: %1").arg(plainPath)));

            const auto record = records.find(hiddenSubpath);
            if (record == records.end()) {
                // Companion files of an old layout pass unrecorded; anything else without a record was not
                // written by a hide of this item.
                if (isCompanionName(plainPath)) {
                    *skip = true;
                    return;
                }
                return refuse(damageError(
                    plainPath, QStringLiteral("The vault holds an entry that was never hidden: %1").arg(plainPath)));
            }
            record->found = true;
            if (!verifyOnly && entry.kind == NVFileManager::FTSEntryKind::Other) {
                // A file's record is decrypted and checked by the worker that restores it: the walk only names
                // the work, so it never waits for a record's decryption.
                std::shared_ptr<const Folder> from = vaultFolder.of(entry.path);
                FileQueue *queue = &largeFiles;
                if (entry.status->st_size < NVStreamCryptor::kChunkSize) {
                    // A new folder, and each run of a folder's files, goes to the worker with less to do.
                    if (vaultFolder.folderNumber() != wholeFilesFolder || ++wholeFilesQueued >= kWholeFilesRun) {
                        wholeFilesFolder = vaultFolder.folderNumber();
                        wholeFilesQueued = 0;
                        wholeFilesOfFolder
                            = wholeFiles[0]->pending() <= wholeFiles[1]->pending() ? wholeFiles[0] : wholeFiles[1];
                    }
                    queue = wholeFilesOfFolder;
                }
                // An item beside others in its destination never takes the place of one of them.
                const bool replaces = !(entry.isRoot && m_destinationShared);
                auto job
                    = [this, vaultFile = entry.path.toByteArray(), target, listedSize = qint64(entry.status->st_size),
                          &fileRecord = std::as_const(record->parts), &valueCryptor, &snapshotOf, plainPath, &key,
                          total, &progress, from = std::move(from), to = targetFolder.of(target), replaces] {
                          if (isCancelled())
                              return;
                          const NVFileMetaData snapshot = snapshotOf(fileRecord, valueCryptor.get());
                          const RecordedEntry recorded = recordedEntry(snapshot);
                          if (const auto mismatch = kindMismatch(S_IFREG, recorded, plainPath)) {
                              failEncryptionWithPath(plainPath, *mismatch);
                              return;
                          }
                          restoreFile(vaultFile, target, &snapshot, recorded.digest, plainPath, key, total, progress,
                              from->fd.get(), to->fd.get(), listedSize, &to->newFiles, replaces);
                      };
                // An item that is one file has nothing to do beside it: it is restored here, without a hand-over
                // to a worker (and a thread started for it) for each item of a request.
                if (entry.isRoot)
                    job();
                else
                    queue->async(std::move(job));
                return;
            }
            const NVFileMetaData snapshot = snapshotOf(record->parts, valueCryptor.get());
            const RecordedEntry recorded = recordedEntry(snapshot);
            if (const auto mismatch = kindMismatch(type, recorded, plainPath))
                return refuse(*mismatch);
            if (verifyOnly) {
                if (type == S_IFREG) {
                    if (!mayBeRecordedObject(entry.path.toByteArray(), recorded.digest))
                        refuse(damageError(
                            plainPath, QStringLiteral("A file in the vault is damaged: %1").arg(plainPath)));
                }
                return;
            }

            switch (entry.kind) {
            case NVFileManager::FTSEntryKind::SymbolicLink: {
                Error error;
                if (!copySymbolicLink(entry.path.toByteArray(), target, &error))
                    return refuse(error);
                // Its own times (never its target's) are set with the folders', deepest first, once nothing
                // is made in its folder any more.
                folderSnapshots.append({ target, snapshot });
                return;
            }
            case NVFileManager::FTSEntryKind::Folder: {
                Error error;
                if (!makeFolder(target, entry.isRoot, &error))
                    return refuse(error);
                if (syncEachFile)
                    changedFolders << target;
                folderSnapshots.append({ target, snapshot });
                return;
            }
            case NVFileManager::FTSEntryKind::Other:
                return; // restored by a worker, above
            }
        });

    if (!isCancelled() && sawRoot) {
        // Every recorded entry of the item must have been found before anything is restored for good: a
        // file missing from the vault fails the run, naming it.
        QStringList missing;
        const QString rootKey = resourceKey + QLatin1Char('/');
        for (auto it = records.constBegin(); it != records.constEnd(); ++it) {
            if ((it.key() == resourceKey || it.key().startsWith(rootKey)) && !it->found)
                missing << plainPathOf(it.key());
        }
        if (!missing.isEmpty()) {
            missing.sort();
            failEncryptionWithPath(missing.first(),
                damageError(missing.first(),
                    missing.size() == 1 ? QStringLiteral("Missing from the vault: %1").arg(missing.first())
                                        : QStringLiteral("Missing from the vault: %1 and %2 more")
                                              .arg(missing.first())
                                              .arg(missing.size() - 1)));
        }
    }
    wholeFilesOne.waitUntilIdle();
    wholeFilesTwo.waitUntilIdle();
    largeFiles.waitUntilIdle();

    if (isCancelled())
        return;
    if (!sawRoot) {
        const QString plainRoot = plainPathOf(resourceKey);
        failEncryptionWithPath(
            item->description(), damageError(plainRoot, QStringLiteral("Missing from the vault: %1").arg(plainRoot)));
        return;
    }
    if (!verifyOnly)
        finishRestore(folderSnapshots, destinationFd.get(), changedFolders, item->description());
}

std::optional<Error> NVResourceDecryptor::verifyVaultCopy(const std::shared_ptr<NVItem> &item)
{
    if (item)
        item->reloadFilesRecordsFromContext();
    NVResourceDecryptor verifier(item, QUrl());
    verifier.m_verifyOnly = true;
    std::optional<Error> found;
    verifier.setFailureHandler(
        [&found](const QString &, const std::optional<Error> &error) { found = error.value_or(Error::make(-1)); });
    verifier.process();
    if (item)
        item->clearFilesRecords();
    return found;
}

std::shared_ptr<NVItem> NVResourceDecryptor::item() const
{
    std::lock_guard lock(m_propertiesMutex);
    return m_item;
}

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
