#include "NVResourceEncryptor.h"

#include "NVPathCryptor.h"
#include "NVStreamCryptor.h"
#include "NVValueCryptor.h"
#include "foundation/NVFileManager.h"
#include "foundation/RWFileSizer.h"
#include "platform/core/FileDescriptor.h"
#include "platform/core/FileSystemRepresentation.h"
#include "vault/NVFileMetaData.h"
#include "vault/items/NVFileRecord.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using platform::Error;
using platform::FileDescriptor;

namespace {

Error entryError(int err, QByteArrayView path, const QString &description = QString())
{
    Error error = Error::fromErrno(err, platform::stringWithFileSystemRepresentation(path));
    if (!description.isEmpty())
        error.userInfo.insert(QLatin1String(Error::kDescriptionKey), description);
    return error;
}

// Descriptors (O_PATH) of the folder a file lies in and of the folder its object goes to, shared by the jobs of
// the folder's files: a worker opens the file and makes its object relative to them, with no walk of two full
// paths per file. Opened again only when the walk reaches files of another folder.
struct FolderPair
{
    FileDescriptor source;
    FileDescriptor target;
};

class FolderPairOfFile
{
public:
    // The pair of the folder holding `file`; `targetOf` gives the object folder of a source folder.
    template <typename TargetOf> std::shared_ptr<const FolderPair> of(QByteArrayView file, const TargetOf &targetOf)
    {
        const qsizetype slash = file.lastIndexOf('/');
        if (slash <= 0)
            return nullptr;
        const QByteArrayView folder = file.first(slash);
        if (!m_open || folder != QByteArrayView(m_folder)) {
            m_folder = folder.toByteArray();
            auto pair = std::make_shared<FolderPair>();
            pair->source.reset(::open(m_folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
            pair->target.reset(::open(targetOf(m_folder).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
            m_open = pair->source && pair->target ? std::move(pair) : nullptr;
            if (!m_open)
                m_folder.clear(); // the files go by their paths, and report what is wrong there
        }
        return m_open;
    }

private:
    QByteArray m_folder;
    std::shared_ptr<const FolderPair> m_open;
};

} // namespace

NVResourceEncryptor::NVResourceEncryptor(
    const QUrl &sourceURL, const QUrl &destinationURL, const std::optional<platform::SecureBytes> &key)
    : m_sourceURL(sourceURL)
    , m_destinationURL(destinationURL)
    , m_key(key)
{ }

void NVResourceEncryptor::calculateSize()
{
    setSize(RWFileSizer::itemSizeAtURL(sourceURL()));
}

void NVResourceEncryptor::process()
{
    // Files read whole by one read go to two workers: such a file costs little besides making its object, which
    // holds the object folder's lock, so four workers in one folder of small files spent a good part of their
    // time spinning on that lock (one alone made the hide's wall half as long again). Larger files go to four
    // workers, which encrypt side by side.
    FileQueue wholeFiles(QStringLiteral("NVResourceEncryptor.small"), 2);
    FileQueue largeFiles(QStringLiteral("NVResourceEncryptor"), 4);
    if (size() == 0)
        calculateSize();
    if (isCancelled())
        return;

    const QString protector = this->protector();
    const std::optional<platform::SecureBytes> key = this->key();
    const std::shared_ptr<NVValueCryptor> valueCryptor = this->valueCryptor();
    const CompletionHandler completion = completionHandler();
    const ProgressHandler progress = progressHandler();
    const bool syncEachFile = durability() == Durability::SyncEachFile;
    const quint64 total = size();

    const QByteArray destination = cleanedPath(platform::fileSystemRepresentation(destinationURL().toLocalFile()));
    QByteArray base = destination;
    QList<QByteArray> changedFolders { destination };
    if (!protector.isEmpty()) {
        base = joinedPath(destination, platform::wtf8FromString(protector));
        Error error;
        if (!makeFolder(base, true, &error)) {
            failEncryptionWithPath(QString(), error);
            return;
        }
        changedFolders << base;
    }
    // Opened before anything is written, so that its syncfs() reports write-back errors of this run.
    const FileDescriptor destinationFd(openDestination(destination));
    if (!destinationFd) {
        failEncryptionWithPath(QString(), entryError(errno, destination));
        return;
    }

    const QByteArray source = cleanedPath(platform::fileSystemRepresentation(sourceURL().toLocalFile()));
    // Relative paths start with the item's own name: the source less its parent folder and one separator.
    const qsizetype relativeStart = source.lastIndexOf('/') + 1;
    bool sawRoot = false;
    bool rootIsFile = false;
    QString rootHiddenSubpath;
    dev_t rootDevice = 0;

    // The hidden subpath and target of an entry: names are scrambled by the thread that writes the entry (a
    // file's by its worker), so the walk itself only reads the tree.
    const auto hiddenPaths = [&protector, &base, relativeStart](QByteArrayView path) {
        const QString scrambled = NVPathCryptor::encodePath(
            platform::stringWithFileSystemRepresentation(path.sliced(std::min(relativeStart, path.size()))));
        return std::pair { protector.isEmpty() ? scrambled : protector + QLatin1Char('/') + scrambled,
            joinedPath(base, platform::wtf8FromString(scrambled)) };
    };

    FolderPairOfFile folders;
    NVFileManager::FTSEnumerateNativePath(source, [&](const NVFileManager::FTSNativeEntry &entry, bool *, bool *stop) {
        if (isCancelled()) {
            *stop = true;
            return;
        }
        if (entry.isRoot) {
            sawRoot = true;
            rootHiddenSubpath = hiddenPaths(entry.path).first;
            if (entry.status)
                rootDevice = entry.status->st_dev;
        }

        const auto refuse = [&](const Error &error) {
            failEncryptionWithPath(hiddenPaths(entry.path).first, error);
            *stop = true;
        };
        if (!entry.status)
            return refuse(entryError(entry.error ? entry.error : EIO, entry.path));
        const mode_t type = entry.status->st_mode & S_IFMT;
        if (entry.kind == NVFileManager::FTSEntryKind::Folder && entry.status->st_dev != rootDevice)
            return refuse(entryError(EXDEV, entry.path, QStringLiteral("A mount point cannot be hidden")));
        if (entry.kind == NVFileManager::FTSEntryKind::Other && type == S_IFDIR)
            return refuse(entryError(entry.error ? entry.error : EACCES, entry.path));
        if (entry.kind == NVFileManager::FTSEntryKind::Other && type != S_IFREG)
            return refuse(
                entryError(EINVAL, entry.path, QStringLiteral("Only files, folders and links can be hidden")));

        if (entry.kind != NVFileManager::FTSEntryKind::Other) {
            // Folders and links are made here, in walk order, so that a folder exists before anything in it.
            const auto [hiddenSubpath, target] = hiddenPaths(entry.path);
            NVFileMetaData snapshot(platform::stringWithFileSystemRepresentation(entry.path));
            if (entry.isRoot) {
                snapshot.setCalculatedSize(total);
                if (completion)
                    completion(hiddenSubpath, snapshot, true);
            }
            Error error;
            const bool made = entry.kind == NVFileManager::FTSEntryKind::SymbolicLink
                ? copySymbolicLink(entry.path.toByteArray(), target, &error)
                : makeFolder(target, false, &error);
            if (!made)
                return refuse(error);
            if (entry.kind == NVFileManager::FTSEntryKind::Folder && syncEachFile)
                changedFolders << target;
            if (!entry.isRoot && completion)
                completion(hiddenSubpath, snapshot, false);
            if (valueCryptor)
                snapshot.applyToFileAtPath(platform::stringWithFileSystemRepresentation(target), *valueCryptor);
            return;
        }
        if (entry.isRoot)
            rootIsFile = true; // reported with its digest, once its object is written

        // A file's snapshot (its metadata) is taken by the worker that encrypts it, right before it is read.
        // A root file's folder lies outside the item: it goes by its paths.
        std::shared_ptr<const FolderPair> folder = entry.isRoot
            ? nullptr
            : folders.of(entry.path, [&hiddenPaths](const QByteArray &from) { return hiddenPaths(from).second; });
        auto job = [this, path = entry.path.toByteArray(), isRoot = entry.isRoot, folder = std::move(folder),
                       &hiddenPaths, &key, &completion, &progress, &valueCryptor, total, syncEachFile] {
            if (isCancelled())
                return;
            const auto paths = hiddenPaths(path);
            const QString &hiddenSubpath = paths.first;
            const QByteArray &target = paths.second;
            NVFileMetaData snapshot;
            NVStreamCryptor cryptor = NVStreamCryptor::forEncryptionOfNativePaths(path, target, key);
            // Taken through the descriptor the file is read by, right before it is read: no look-up of its path.
            cryptor.setInputOpenedHandler([&snapshot, &path, isRoot, total](int fd) {
                snapshot = NVFileMetaData(platform::stringWithFileSystemRepresentation(path), fd);
                if (isRoot)
                    snapshot.setCalculatedSize(total);
            });
            if (folder) {
                cryptor.setInputFolderDescriptor(folder->source.get());
                cryptor.setOutputFolderDescriptor(folder->target.get());
            }
            cryptor.setCancellationHandler([this] { return isCancelled(); });
            if (progress)
                cryptor.setProgressHandler([&progress, total](quint64 bytes) { progress(bytes, total); });
            cryptor.setSynchronizesOutput(syncEachFile);
            // The item's vault copy is a folder of its own, read by nobody until the item's records are stored.
            cryptor.setCreatesOutputAtItsName(true);
            switch (cryptor.process()) {
            case NVStreamCryptorResultStateDone: {
                // The object's tag goes into its record: an unhide takes no other file in its place. The snapshot
                // lets go of its attributes first, so adding the tag copies none of them.
                QVariantMap attributes = snapshot.attributes();
                snapshot.setAttributes(QVariantMap());
                attributes.insert(QLatin1String(kNVObjectDigestAttributeKey), cryptor.authenticationTag());
                snapshot.setAttributes(attributes);
                if (completion)
                    completion(hiddenSubpath, snapshot, isRoot);
                if (valueCryptor)
                    snapshot.applyToFileAtPath(platform::stringWithFileSystemRepresentation(target), *valueCryptor);
                break;
            }
            case NVStreamCryptorResultStateCancelled:
                break;
            default:
                // Encryption never passes a file through: any other end is a failure.
                failEncryptionWithPath(hiddenSubpath, cryptor.streamError());
                break;
            }
        };
        // An item that is one file has nothing to do beside it: it is encrypted here, without a hand-over to a
        // worker (and a thread started for it) for each item of a request.
        if (entry.isRoot)
            job();
        else if (entry.status->st_size < NVStreamCryptor::kChunkSize)
            wholeFiles.async(std::move(job));
        else
            largeFiles.async(std::move(job));
    });
    wholeFiles.waitUntilIdle();
    largeFiles.waitUntilIdle();

    if (isCancelled()) {
        // A root file's record was never made, so no caller knows of the protector folder made for it; left
        // empty, it goes.
        if (rootIsFile && !protector.isEmpty())
            ::rmdir(base.constData());
        return;
    }
    if (!sawRoot) {
        failEncryptionWithPath(QString(), entryError(source.isEmpty() ? ENOENT : EIO, source));
        return;
    }
    Error error;
    if (!makeDurable(destinationFd.get(), changedFolders, &error))
        failEncryptionWithPath(rootHiddenSubpath, error);
}

NVResourceEncryptor::CompletionHandler NVResourceEncryptor::completionHandler() const
{
    std::lock_guard lock(m_propertiesMutex);
    return m_completionHandler;
}

void NVResourceEncryptor::setCompletionHandler(CompletionHandler handler)
{
    std::lock_guard lock(m_propertiesMutex);
    m_completionHandler = std::move(handler);
}

QString NVResourceEncryptor::protector() const
{
    std::lock_guard lock(m_propertiesMutex);
    return m_protector;
}

void NVResourceEncryptor::setProtector(const QString &protector)
{
    std::lock_guard lock(m_propertiesMutex);
    m_protector = protector;
}

std::shared_ptr<NVValueCryptor> NVResourceEncryptor::valueCryptor() const
{
    std::lock_guard lock(m_propertiesMutex);
    return m_valueCryptor;
}

void NVResourceEncryptor::setValueCryptor(const std::shared_ptr<NVValueCryptor> &cryptor)
{
    std::lock_guard lock(m_propertiesMutex);
    m_valueCryptor = cryptor;
}

QUrl NVResourceEncryptor::sourceURL() const
{
    std::lock_guard lock(m_propertiesMutex);
    return m_sourceURL;
}

void NVResourceEncryptor::setSourceURL(const QUrl &url)
{
    std::lock_guard lock(m_propertiesMutex);
    m_sourceURL = url;
}

QUrl NVResourceEncryptor::destinationURL() const
{
    std::lock_guard lock(m_propertiesMutex);
    return m_destinationURL;
}

void NVResourceEncryptor::setDestinationURL(const QUrl &url)
{
    std::lock_guard lock(m_propertiesMutex);
    m_destinationURL = url;
}

std::optional<platform::SecureBytes> NVResourceEncryptor::key() const
{
    std::lock_guard lock(m_propertiesMutex);
    return m_key;
}

void NVResourceEncryptor::setKey(const std::optional<platform::SecureBytes> &key)
{
    std::lock_guard lock(m_propertiesMutex);
    m_key = key;
}
