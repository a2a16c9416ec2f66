#include "NVFileManager.h"

#include "foundation/logging/DDLog.h"
#include "platform/core/Console.h"
#include "platform/core/FileSystemRepresentation.h"
#include "platform/system/AppFolders.h"
#include "platform/system/UserAccount.h"

#include <QFile>
#include <QStringList>
#include <QUuid>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <fts.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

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

std::function<void(QByteArrayView)> &folderOpenObserver()
{
    static std::function<void(QByteArrayView)> observer;
    return observer;
}

// The physical walk. Each folder is opened relative to its parent's descriptor, read whole, and its entries are
// examined relative to it, so the kernel resolves one name per entry and a path is never followed through a
// link. One path buffer is grown and cut per level; the listings are kept per level and reused, so an entry
// costs no allocation. Only the deepest kHeldFolders levels keep their descriptor: a level whose descriptor was
// let go is reopened through ".." of its child when the walk comes back up, and checked to be the same folder.
class PhysicalWalk
{
public:
    explicit PhysicalWalk(const FTSNativeEnumerationHandler &handler)
        : m_handler(handler)
    { }

    ~PhysicalWalk()
    {
        for (Level &level : m_levels)
            closeFolder(level);
    }

    PhysicalWalk(const PhysicalWalk &) = delete;
    PhysicalWalk &operator=(const PhysicalWalk &) = delete;

    void run(const QByteArray &root)
    {
        m_path.assign(root.constData(), static_cast<std::size_t>(root.size()));
        if (!visit(AT_FDCWD, m_path.c_str(), true))
            return;
        while (m_depth > 0) {
            Level &level = m_levels[m_depth - 1];
            if (level.next >= level.names.size()) {
                leaveFolder();
                continue;
            }
            const char *name = level.names.data() + level.next;
            const std::size_t length = std::strlen(name);
            level.next += length + 1;
            m_path.resize(level.pathLength);
            if (m_path.back() != '/')
                m_path += '/';
            m_path.append(name, length);
            if (level.fd < 0) {
                // The folder could not be reopened: what is left of it cannot be examined.
                FTSNativeEntry entry;
                entry.path = currentPath();
                entry.error = level.error;
                if (!report(entry, nullptr))
                    return;
                continue;
            }
            if (!visit(level.fd, name, false))
                return;
        }
    }

private:
    // Levels past this many keep no descriptor open.
    static constexpr std::size_t kHeldFolders = 48;
    static constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    // The error of a folder replaced between its examination and its opening: it may be read again.
    static constexpr int kReplaced = EAGAIN;

    struct Level
    {
        int fd = -1;
        dev_t device = 0;
        ino_t inode = 0;
        std::size_t pathLength = 0;
        std::string names; // the folder's entries, each ended by a NUL, in the order the folder lists them
        std::size_t next = 0; // offset of the next entry to report
        int error = 0; // why the folder could not be reopened
    };

    QByteArrayView currentPath() const { return { m_path.data(), static_cast<qsizetype>(m_path.size()) }; }

    // Examines the entry `name` of the folder `folderFd` (the root: its path), enters it when it is a folder
    // of the root's device that can be read, and reports it. Answers false when the handler stops the walk.
    bool visit(int folderFd, const char *name, bool isRoot)
    {
        struct stat status
        {
        };
        FTSNativeEntry entry;
        entry.path = currentPath();
        entry.isRoot = isRoot;
        bool entered = false;
        if (::fstatat(folderFd, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            entry.error = errno;
        } else {
            entry.status = &status;
            if (isRoot)
                m_rootDevice = status.st_dev;
            if (S_ISLNK(status.st_mode)) {
                entry.kind = FTSEntryKind::SymbolicLink;
            } else if (S_ISDIR(status.st_mode)) {
                if (status.st_dev != m_rootDevice) {
                    entry.kind = FTSEntryKind::Folder; // a mount point, not entered
                } else if (isOpenAbove(status)) {
                    entry.error = ELOOP; // the same folder again (a bind mount): entering it would never end
                } else if (const int error = enterFolder(folderFd, name, status); error != 0) {
                    entry.error = error;
                } else {
                    entry.kind = FTSEntryKind::Folder;
                    entered = true;
                }
            }
        }
        bool skip = false;
        const bool goOn = report(entry, &skip);
        if (entered && skip && goOn)
            leaveFolder();
        return goOn;
    }

    bool report(const FTSNativeEntry &entry, bool *skip)
    {
        bool skipDescendants = false;
        bool stop = false;
        m_handler(entry, &skipDescendants, &stop);
        if (skip)
            *skip = skipDescendants;
        return !stop;
    }

    bool isOpenAbove(const struct stat &status) const
    {
        for (std::size_t i = 0; i < m_depth; ++i) {
            if (m_levels[i].inode == status.st_ino && m_levels[i].device == status.st_dev)
                return true;
        }
        return false;
    }

    // Opens and reads the folder as a new level; answers the errno that keeps it from being read.
    int enterFolder(int parentFd, const char *name, const struct stat &status)
    {
        if (const auto &observer = folderOpenObserver())
            observer(currentPath());
        const int fd = ::openat(parentFd, name, kFolderFlags);
        if (fd < 0)
            return errno == ENOTDIR || errno == ELOOP ? kReplaced : errno; // no longer a folder: a link, say
        if (const int error = checkSameFolder(fd, status.st_dev, status.st_ino); error != 0) {
            ::close(fd);
            return error;
        }
        if (m_depth == m_levels.size())
            m_levels.emplace_back();
        Level &level = m_levels[m_depth];
        level.names.clear();
        level.next = 0;
        if (const int error = readNames(fd, &level.names); error != 0) {
            ::close(fd);
            return error;
        }
        level.fd = fd;
        level.device = status.st_dev;
        level.inode = status.st_ino;
        level.pathLength = m_path.size();
        level.error = 0;
        ++m_depth;
        if (m_depth > kHeldFolders)
            closeFolder(m_levels[m_depth - 1 - kHeldFolders]);
        return 0;
    }

    // Closes the current level. Its parent gets its descriptor back first when it had let it go.
    void leaveFolder()
    {
        Level &level = m_levels[m_depth - 1];
        if (m_depth >= 2 && m_levels[m_depth - 2].fd < 0 && m_levels[m_depth - 2].error == 0)
            reopen(m_levels[m_depth - 2], level.fd);
        closeFolder(level);
        --m_depth;
    }

    // Reopens a folder through ".." of its open child, else by its path (its child could not be reopened
    // either), and accepts it only when it is still the folder the walk entered.
    void reopen(Level &level, int childFd)
    {
        int fd = -1;
        if (childFd >= 0) {
            fd = ::openat(childFd, "..", kFolderFlags);
        } else {
            m_path.resize(level.pathLength);
            fd = ::open(m_path.c_str(), kFolderFlags);
        }
        if (fd < 0) {
            level.error = errno;
            return;
        }
        if (const int error = checkSameFolder(fd, level.device, level.inode); error != 0) {
            ::close(fd);
            level.error = error;
            return;
        }
        level.fd = fd;
    }

    // An opened folder that is not the one examined (replaced in between) is refused.
    static int checkSameFolder(int fd, dev_t device, ino_t inode)
    {
        struct stat opened
        {
        };
        if (::fstat(fd, &opened) != 0)
            return errno;
        return opened.st_dev == device && opened.st_ino == inode ? 0 : kReplaced;
    }

    static void closeFolder(Level &level)
    {
        if (level.fd >= 0)
            ::close(level.fd);
        level.fd = -1;
    }

    // Reads the whole listing of the folder, without "." and "..".
    int readNames(int fd, std::string *names)
    {
        if (!m_listing)
            m_listing = std::make_unique<char[]>(kListingSize);
        char *const buffer = m_listing.get();
        for (;;) {
            const ssize_t read = ::getdents64(fd, buffer, kListingSize);
            if (read < 0) {
                if (errno == EINTR)
                    continue;
                return errno;
            }
            if (read == 0)
                return 0;
            for (std::size_t offset = 0; offset < static_cast<std::size_t>(read);) {
                unsigned short recordLength = 0;
                std::memcpy(&recordLength, buffer + offset + offsetof(struct dirent64, d_reclen), sizeof recordLength);
                const char *name = buffer + offset + offsetof(struct dirent64, d_name);
                offset += recordLength;
                if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
                    continue;
                names->append(name, std::strlen(name) + 1);
            }
        }
    }

    static constexpr std::size_t kListingSize = 32 * 1024;

    const FTSNativeEnumerationHandler &m_handler;
    std::deque<Level> m_levels; // grows with the depth; never moves a level
    std::size_t m_depth = 0; // levels in use
    std::string m_path;
    std::unique_ptr<char[]> m_listing;
    dev_t m_rootDevice = 0;
};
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
    const QByteArray root = walkRoot(path);
    if (root.isEmpty())
        return;
    PhysicalWalk(handler).run(root);
}

void setFolderOpenObserverForTesting(std::function<void(QByteArrayView path)> observer)
{
    folderOpenObserver() = std::move(observer);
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
