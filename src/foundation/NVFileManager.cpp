#include "NVFileManager.h"

#include "DDLog.h"
#include "platform/core/Console.h"
#include "platform/core/FileSystemRepresentation.h"
#include "platform/system/AppFolders.h"
#include "platform/system/UserAccount.h"

#include <QFile>
#include <QStringList>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <fts.h>
#include <sys/stat.h>
#include <sys/xattr.h>

namespace NVFileManager {

namespace {

// An open fts walk over one root, closed when it goes out of scope.
class FtsWalk
{
public:
    FtsWalk(const QByteArray &root, int options)
    {
        if (root.isEmpty())
            return;
        char *paths[] = { const_cast<char *>(root.constData()), nullptr };
        m_fts = ::fts_open(paths, options, nullptr);
    }

    ~FtsWalk()
    {
        if (m_fts && ::fts_close(m_fts) != 0)
            DDLogError("fts_close exception = %@", QString::fromLocal8Bit(std::strerror(errno)));
    }

    FtsWalk(const FtsWalk &) = delete;
    FtsWalk &operator=(const FtsWalk &) = delete;

    bool isOpen() const { return m_fts != nullptr; }
    FTSENT *next() { return ::fts_read(m_fts); }
    void skip(FTSENT *entry) { ::fts_set(m_fts, entry, FTS_SKIP); }

    // Reads the children of a folder just returned in pre-order, so that a folder that cannot be read is
    // known before it is reported. The list is kept and used by the next read. After a failed read the
    // folder is skipped: its revisit carries no post-order visit, which would upset the depth bookkeeping.
    bool readChildren(FTSENT *folder)
    {
        errno = 0;
        if (::fts_children(m_fts, 0) != nullptr || errno == 0)
            return true;
        skip(folder);
        return false;
    }

private:
    FTS *m_fts = nullptr;
};

// The root as handed to fts: trailing slashes dropped, so relative paths can be cut off by length.
QByteArray walkRoot(QByteArray native)
{
    while (native.size() > 1 && native.endsWith('/'))
        native.chop(1);
    return native;
}

QByteArray walkRoot(const QString &path)
{
    return walkRoot(platform::fileSystemRepresentation(path));
}

} // namespace

void FTSEnumerateAtURL(const QUrl &url, const FTSEnumerationHandler &handler)
{
    FTSEnumerateAtURL(url.toLocalFile(), handler);
}

void FTSEnumerateAtURL(const QString &path, const FTSEnumerationHandler &handler)
{
    if (!handler) {
        platform::consoleLog("Nil handler make no sense.");
        return;
    }
    FTSEnumerateNativePath(
        platform::fileSystemRepresentation(path), [&](const FTSNativeEntry &entry, bool *, bool *stop) {
            const qint64 size = entry.status ? static_cast<qint64>(entry.status->st_size) : 0;
            handler(platform::stringWithFileSystemRepresentation(entry.path), entry.isRoot, entry.kind, size, stop);
        });
}

void FTSEnumerateNativePath(const QByteArray &path, const FTSNativeEnumerationHandler &handler)
{
    if (!handler) {
        platform::consoleLog("Nil handler make no sense.");
        return;
    }
    FtsWalk walk(walkRoot(path), FTS_NOCHDIR | FTS_PHYSICAL | FTS_XDEV);
    if (!walk.isOpen())
        return;

    bool stop = false;
    bool isRoot = true;
    dev_t rootDevice = 0;
    while (!stop) {
        FTSENT *entry = walk.next();
        if (!entry)
            break;
        FTSNativeEntry native;
        switch (entry->fts_info) {
        case FTS_DP:
        case FTS_DNR: // only ever follows a pre-order visit that readChildren already reported
            continue;
        case FTS_D:
            if (entry->fts_level == FTS_ROOTLEVEL)
                rootDevice = entry->fts_statp->st_dev;
            // A mount point is not entered, so there is nothing to read.
            if (entry->fts_statp->st_dev != rootDevice || walk.readChildren(entry))
                native.kind = FTSEntryKind::Folder;
            else
                native.error = errno ? errno : EACCES;
            break;
        case FTS_SL:
        case FTS_SLNONE:
            native.kind = FTSEntryKind::SymbolicLink;
            break;
        case FTS_NS:
        case FTS_ERR:
            native.error = entry->fts_errno;
            break;
        default:
            break;
        }
        const bool hasStatus = entry->fts_info != FTS_NS && entry->fts_info != FTS_NSOK && entry->fts_info != FTS_ERR;
        native.path = QByteArrayView(entry->fts_path, static_cast<qsizetype>(entry->fts_pathlen));
        native.isRoot = isRoot;
        native.status = hasStatus ? entry->fts_statp : nullptr;
        bool skip = false;
        handler(native, &skip, &stop);
        if (skip && native.kind == FTSEntryKind::Folder)
            walk.skip(entry);
        isRoot = false;
    }
}

void FTSEnumerateSubpathsAtURL(const QUrl &url, int maxDepth, const FTSSubpathHandler &handler)
{
    FTSEnumerateSubpathsAtURL(url.toLocalFile(), maxDepth, handler);
}

void FTSEnumerateSubpathsAtURL(const QString &path, int maxDepth, const FTSSubpathHandler &handler)
{
    if (!handler) {
        platform::consoleLog("Nil handler make no sense.");
        return;
    }
    const QByteArray root = walkRoot(path);
    FtsWalk walk(root, FTS_LOGICAL | FTS_NOCHDIR | FTS_XDEV);
    if (!walk.isOpen())
        return;
    const qsizetype prefix = root.size() + (root.endsWith('/') ? 0 : 1);

    bool stop = false;
    dev_t rootDevice = 0;
    while (!stop) {
        FTSENT *entry = walk.next();
        if (!entry)
            break;
        if (entry->fts_info == FTS_DP || entry->fts_info == FTS_DNR)
            continue;
        const int depth = static_cast<int>(entry->fts_level);
        if (depth == FTS_ROOTLEVEL) {
            if (entry->fts_info == FTS_D)
                rootDevice = entry->fts_statp->st_dev;
            if (maxDepth <= 0)
                walk.skip(entry);
            continue;
        }
        if (depth > maxDepth) {
            walk.skip(entry);
            continue;
        }
        bool isFolder = entry->fts_info == FTS_D;
        // Folders at the last depth are not entered, so only folders above it are read here.
        if (isFolder && depth < maxDepth && entry->fts_statp->st_dev == rootDevice)
            isFolder = walk.readChildren(entry);
        if (entry->fts_pathlen <= static_cast<size_t>(prefix))
            continue;
        bool skip = false;
        handler(platform::stringWithFileSystemRepresentation(
                    QByteArrayView(entry->fts_path + prefix, static_cast<qsizetype>(entry->fts_pathlen) - prefix)),
            depth, isFolder, &skip, &stop);
        if ((skip || depth == maxDepth) && entry->fts_info == FTS_D)
            walk.skip(entry);
    }
}

QByteArray extendedAttributeName(const char *key)
{
    if (!key || !*key)
        return QByteArray();
    const QByteArray name(key);
    if (name.startsWith("user."))
        return name;
    for (const char *refused : { "system.", "security.", "trusted." }) {
        if (name.startsWith(refused))
            return QByteArray();
    }
    return "user." + name;
}

QByteArray externalAttributeValueforItemAtPath(const QString &path, const char *key)
{
    const QByteArray name = extendedAttributeName(key);
    if (name.isEmpty() || path.isEmpty())
        return QByteArray();
    const QByteArray native = platform::fileSystemRepresentation(path);
    // The value may grow between asking its size and reading it: read again with the new size then.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const ssize_t size = ::lgetxattr(native.constData(), name.constData(), nullptr, 0);
        if (size <= 0)
            return QByteArray();
        QByteArray value(static_cast<qsizetype>(size), Qt::Uninitialized);
        const ssize_t read = ::lgetxattr(native.constData(), name.constData(), value.data(), value.size());
        if (read < 0 && errno == ERANGE)
            continue;
        if (read <= 0)
            return QByteArray();
        value.truncate(static_cast<qsizetype>(read));
        return value;
    }
    return QByteArray();
}

void setExternalAttributeValueforItemAtPath(const QString &path, const char *key, const QByteArray &value)
{
    const QByteArray name = extendedAttributeName(key);
    if (name.isEmpty() || path.isEmpty() || value.isEmpty())
        return;
    ::lsetxattr(platform::fileSystemRepresentation(path).constData(), name.constData(), value.constData(),
        static_cast<size_t>(value.size()), 0);
}

QString createUniqueDirectoryAtPath(const QString &path, bool create)
{
    const QUuid uuid = QUuid::createUuid();
    if (uuid.isNull())
        return QString();
    const QString name = uuid.toString(QUuid::WithoutBraces).toUpper();
    QString folder = path;
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    const QString result = folder == QLatin1String("/") ? folder + name : folder + QLatin1Char('/') + name;
    if (!create)
        return result;

    // Only folders made here get 0700; existing ones keep their modes.
    const QStringList parts = result.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString current = result.startsWith(QLatin1Char('/')) ? QString() : QStringLiteral(".");
    for (qsizetype i = 0; i < parts.size(); ++i) {
        current += QLatin1Char('/') + parts.at(i);
        const QByteArray native = QFile::encodeName(current);
        if (::mkdir(native.constData(), 0700) == 0)
            continue;
        const bool isLeaf = i == parts.size() - 1;
        struct stat st;
        if (isLeaf || errno != EEXIST || ::stat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
            return QString();
    }
    return result;
}

QUrl userLibraryURL()
{
    const QString library = platform::AppFolders::libraryFolder();
    if (library.isEmpty()) {
        platform::consoleLog("Error: returned more than one user library path: %@", QStringList());
        return QUrl();
    }
    return QUrl::fromLocalFile(library);
}

QString homeDir()
{
    static const QString home = platform::UserAccount::homeFolder();
    return home;
}

int removeTree(const QByteArray &path)
{
    struct stat st
    {
    };
    if (::lstat(path.constData(), &st) != 0)
        return errno;
    if (!S_ISDIR(st.st_mode))
        return ::unlink(path.constData()) == 0 ? 0 : errno;
    char *paths[] = { const_cast<char *>(path.constData()), nullptr };
    FTS *fts = ::fts_open(paths, FTS_PHYSICAL | FTS_NOCHDIR | FTS_XDEV, nullptr);
    if (!fts)
        return errno;
    int first = 0;
    while (FTSENT *entry = ::fts_read(fts)) {
        int result = 0;
        switch (entry->fts_info) {
        case FTS_D:
            if ((entry->fts_statp->st_mode & 0700) != 0700)
                ::chmod(entry->fts_accpath, (entry->fts_statp->st_mode & 07777) | 0700);
            continue;
        case FTS_DP:
            result = ::rmdir(entry->fts_accpath);
            break;
        case FTS_DNR:
        case FTS_ERR:
        case FTS_NS:
            if (!first)
                first = entry->fts_errno ? entry->fts_errno : EIO;
            continue;
        default:
            result = ::unlink(entry->fts_accpath);
            break;
        }
        if (result != 0 && !first)
            first = errno;
    }
    ::fts_close(fts);
    return first;
}

} // namespace NVFileManager
