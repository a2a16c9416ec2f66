#include "FileAttributes.h"

#include "foundation/NVFileManager.h"
#include "platform/core/FileDescriptor.h"
#include "platform/core/FileSystemRepresentation.h"

#include <QDateTime>
#include <QFile>
#include <QHash>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <grp.h>
#include <limits>
#include <linux/fs.h>
#include <mutex>
#include <optional>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace FileAttributes {

namespace {

constexpr int kLockFlags = FS_IMMUTABLE_FL | FS_APPEND_FL;
constexpr mode_t kSpecialBits = S_ISUID | S_ISGID | S_ISVTX;

constexpr qint64 kNanosecondsPerMillisecond = 1000000;

// A file-system time as a date (its millisecond) and the nanoseconds past that millisecond, the latter only when
// there are any.
void insertTime(
    QVariantMap &attributes, const char *dateKey, const char *nanosecondsKey, const struct statx_timestamp &time)
{
    // tv_nsec is below one second, so the millisecond is the floor for times before 1970 too.
    const qint64 msecs = qint64(time.tv_sec) * 1000 + qint64(time.tv_nsec) / kNanosecondsPerMillisecond;
    attributes.insert(QLatin1String(dateKey), QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC));
    if (const qint64 rest = qint64(time.tv_nsec) % kNanosecondsPerMillisecond; rest != 0)
        attributes.insert(QLatin1String(nanosecondsKey), qulonglong(rest));
}

const char *typeName(mode_t mode)
{
    switch (mode & S_IFMT) {
    case S_IFREG:
        return NSFileTypeRegular;
    case S_IFDIR:
        return NSFileTypeDirectory;
    case S_IFLNK:
        return NSFileTypeSymbolicLink;
    case S_IFSOCK:
        return NSFileTypeSocket;
    case S_IFCHR:
        return NSFileTypeCharacterSpecial;
    case S_IFBLK:
        return NSFileTypeBlockSpecial;
    default:
        return NSFileTypeUnknown;
    }
}

// A buffer for the reentrant password and group database calls, grown while they ask for more.
template <typename Lookup> bool lookUp(const Lookup &lookup)
{
    std::vector<char> buffer(4096);
    for (;;) {
        const int result = lookup(buffer.data(), buffer.size());
        if (result != ERANGE || buffer.size() >= (1u << 20))
            return result == 0;
        buffer.resize(buffer.size() * 2);
    }
}

// Names of IDs, looked up once per process: a snapshot of every entry of a large tree would otherwise read
// the password and group databases twice per entry. A name changed while the process runs stays as it was;
// only the IDs are applied when a dictionary carries them.
template <typename Id> class NameCache
{
public:
    template <typename Find> QString nameOf(Id id, const Find &find)
    {
        {
            std::lock_guard lock(m_mutex);
            const auto it = m_names.constFind(id);
            if (it != m_names.cend())
                return *it;
        }
        const QString name = find(id);
        std::lock_guard lock(m_mutex);
        m_names.insert(id, name);
        return name;
    }

private:
    std::mutex m_mutex;
    QHash<Id, QString> m_names;
};

QString lookUpUserName(uid_t uid)
{
    QString name;
    lookUp([&](char *buffer, size_t size) {
        struct passwd entry;
        struct passwd *found = nullptr;
        const int result = ::getpwuid_r(uid, &entry, buffer, size, &found);
        if (result == 0 && found)
            name = QString::fromLocal8Bit(found->pw_name);
        return result;
    });
    return name;
}

QString userName(uid_t uid)
{
    static NameCache<uid_t> cache;
    return cache.nameOf(uid, lookUpUserName);
}

QString lookUpGroupName(gid_t gid)
{
    QString name;
    lookUp([&](char *buffer, size_t size) {
        struct group entry;
        struct group *found = nullptr;
        const int result = ::getgrgid_r(gid, &entry, buffer, size, &found);
        if (result == 0 && found)
            name = QString::fromLocal8Bit(found->gr_name);
        return result;
    });
    return name;
}

QString groupName(gid_t gid)
{
    static NameCache<gid_t> cache;
    return cache.nameOf(gid, lookUpGroupName);
}

std::optional<uid_t> userID(const QString &name)
{
    std::optional<uid_t> id;
    const QByteArray native = name.toLocal8Bit();
    lookUp([&](char *buffer, size_t size) {
        struct passwd entry;
        struct passwd *found = nullptr;
        const int result = ::getpwnam_r(native.constData(), &entry, buffer, size, &found);
        if (result == 0 && found)
            id = found->pw_uid;
        return result;
    });
    return id;
}

std::optional<gid_t> groupID(const QString &name)
{
    std::optional<gid_t> id;
    const QByteArray native = name.toLocal8Bit();
    lookUp([&](char *buffer, size_t size) {
        struct group entry;
        struct group *found = nullptr;
        const int result = ::getgrnam_r(native.constData(), &entry, buffer, size, &found);
        if (result == 0 && found)
            id = found->gr_gid;
        return result;
    });
    return id;
}

// An unsigned integer up to `maximum` held by any integer type, or by a floating-point value that is finite,
// integral and in range; checked before any conversion, so NaN or an infinity never reaches an integer.
std::optional<quint64> unsignedValue(const QVariant &value, quint64 maximum = std::numeric_limits<quint64>::max())
{
    std::optional<quint64> number;
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::Char:
    case QMetaType::SChar: {
        const qlonglong v = value.toLongLong();
        if (v >= 0)
            number = quint64(v);
        break;
    }
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::UChar:
        number = value.toULongLong();
        break;
    case QMetaType::Double:
    case QMetaType::Float: {
        const double v = value.toDouble();
        // 2^64 is exact as a double; every double below it converts without overflow.
        if (std::isfinite(v) && v >= 0 && v < 18446744073709551616.0 && std::trunc(v) == v)
            number = quint64(v);
        break;
    }
    default:
        break;
    }
    if (!number || *number > maximum)
        return std::nullopt;
    return number;
}

std::optional<bool> flagValue(const QVariant &value)
{
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    const auto number = unsignedValue(value);
    return number ? std::optional<bool>(*number != 0) : std::nullopt;
}

// An extended attribute's key: the name without "user.", unless NVFileManager would map that key to
// another name (a name like "user.user.x" keeps its prefix so it comes back unchanged).
std::optional<QString> keyForAttributeName(const QByteArray &name)
{
    if (!name.startsWith("user."))
        return std::nullopt;
    const QByteArray shortName = name.mid(5);
    const QByteArray key = NVFileManager::extendedAttributeName(shortName.constData()) == name ? shortName : name;
    const QString text = QString::fromUtf8(key);
    // A name that is not valid UTF-8 could not be written back under the same bytes.
    if (text.toUtf8() != key)
        return std::nullopt;
    return text;
}

// The names of the entry's extended attributes (of a link itself); none when they cannot be listed.
// The names listed for the entry at `native`, or through `fd` when it is open (>= 0).
std::optional<QList<QByteArray>> listedAttributeNames(const QByteArray &native, int fd = -1)
{
    const auto list = [&native, fd](char *names, size_t size) {
        return fd >= 0 ? ::flistxattr(fd, names, size) : ::llistxattr(native.constData(), names, size);
    };
    QByteArray names(256, Qt::Uninitialized);
    for (int attempt = 0; attempt < 8; ++attempt) {
        const ssize_t listed = list(names.data(), size_t(names.size()));
        if (listed >= 0) {
            names.truncate(listed);
            QList<QByteArray> list = names.split('\0');
            list.removeAll(QByteArray());
            return list;
        }
        if (errno != ERANGE)
            return std::nullopt;
        const ssize_t size = list(nullptr, 0);
        if (size < 0)
            return std::nullopt;
        names.resize(std::max<qsizetype>(size, 1));
    }
    return std::nullopt;
}

QVariantMap extendedAttributes(const QString &path, const QList<QByteArray> &names)
{
    const QByteArray native = platform::fileSystemRepresentation(path);
    QVariantMap attributes;
    for (const QByteArray &name : names) {
        const auto key = keyForAttributeName(name);
        if (!key)
            continue;
        const QByteArray keyBytes = key->toUtf8();
        const QByteArray value = NVFileManager::externalAttributeValueforItemAtPath(path, keyBytes.constData());
        if (!value.isNull())
            attributes.insert(*key, value);
        else if (::lgetxattr(native.constData(), name.constData(), nullptr, 0) == 0)
            attributes.insert(*key, QByteArray("")); // present and empty
    }
    return attributes;
}

void setExtendedAttributes(const QVariantMap &attributes, const QString &path)
{
    const QByteArray native = platform::fileSystemRepresentation(path);
    for (auto it = attributes.cbegin(); it != attributes.cend(); ++it) {
        if (it.value().typeId() != QMetaType::QByteArray)
            continue;
        const QByteArray key = it.key().toUtf8();
        const QByteArray value = it.value().toByteArray();
        if (!value.isEmpty()) {
            NVFileManager::setExternalAttributeValueforItemAtPath(path, key.constData(), value);
            continue;
        }
        const QByteArray name = NVFileManager::extendedAttributeName(key.constData());
        if (!name.isEmpty())
            ::lsetxattr(native.constData(), name.constData(), "", 0, 0);
    }
}

// A descriptor for the inode flags of a regular file or folder (other kinds are never opened: opening a
// device or a FIFO can have effects of its own); an invalid one otherwise.
platform::FileDescriptor openForFlags(const QByteArray &native)
{
    struct stat before;
    if (::lstat(native.constData(), &before) != 0 || !(S_ISREG(before.st_mode) || S_ISDIR(before.st_mode)))
        return {};
    platform::FileDescriptor fd(::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd)
        return {};
    struct stat after;
    if (::fstat(fd.get(), &after) != 0 || after.st_dev != before.st_dev || after.st_ino != before.st_ino
        || (after.st_mode & S_IFMT) != (before.st_mode & S_IFMT))
        return {};
    return fd;
}

// The entry's inode flags; 0 where the file system has none; none when they cannot be read.
std::optional<int> inodeFlags(const QByteArray &native)
{
    const platform::FileDescriptor fd = openForFlags(native);
    if (!fd)
        return std::nullopt;
    int flags = 0;
    if (::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) == 0)
        return flags;
    if (errno == ENOTTY || errno == ENOTSUP || errno == EOPNOTSUPP || errno == EINVAL)
        return 0;
    return std::nullopt;
}

// Sets the immutable and append-only flags to `lockFlags`, keeping the entry's other flags.
void setLockFlags(const QByteArray &native, int lockFlags)
{
    const platform::FileDescriptor fd = openForFlags(native);
    if (!fd)
        return;
    int flags = 0;
    if (::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) == 0) {
        const int wanted = (flags & ~kLockFlags) | (lockFlags & kLockFlags);
        if (wanted != flags)
            ::ioctl(fd.get(), FS_IOC_SETFLAGS, &wanted);
    }
}

} // namespace

QVariantMap attributesOfItemAtPath(const QString &path, platform::Error *error)
{
    std::optional<QList<QByteArray>> names;
    return attributesOfItemAtPath(path, error, &names);
}

QVariantMap attributesOfItemAtPath(
    const QString &path, platform::Error *error, std::optional<QList<QByteArray>> *listedNames)
{
    return attributesOfOpenItem(-1, path, error, listedNames);
}

QVariantMap attributesOfOpenItem(
    int fd, const QString &path, platform::Error *error, std::optional<QList<QByteArray>> *listedNames)
{
    *listedNames = std::nullopt;
    const QByteArray native = platform::fileSystemRepresentation(path);
    struct statx st;
    constexpr unsigned kMask = STATX_BASIC_STATS | STATX_BTIME;
    bool read = false;
    if (fd >= 0)
        read = ::statx(fd, "", AT_EMPTY_PATH, kMask, &st) == 0;
    else
        read = !native.isEmpty() && ::statx(AT_FDCWD, native.constData(), AT_SYMLINK_NOFOLLOW, kMask, &st) == 0;
    if (!read) {
        if (error)
            *error = platform::Error::fromErrno(fd < 0 && native.isEmpty() ? ENOENT : errno, path);
        return {};
    }

    QVariantMap attributes;
    attributes.insert(NSFileType, QString::fromLatin1(typeName(st.stx_mode)));
    attributes.insert(NSFileSize, qulonglong(st.stx_size));
    attributes.insert(NSFilePosixPermissions, qulonglong(st.stx_mode & 07777));
    attributes.insert(NSFileOwnerAccountID, qulonglong(st.stx_uid));
    attributes.insert(NSFileGroupOwnerAccountID, qulonglong(st.stx_gid));
    if (const QString name = userName(st.stx_uid); !name.isEmpty())
        attributes.insert(NSFileOwnerAccountName, name);
    if (const QString name = groupName(st.stx_gid); !name.isEmpty())
        attributes.insert(NSFileGroupOwnerAccountName, name);
    if (st.stx_mask & STATX_BTIME)
        insertTime(attributes, NSFileCreationDate, NSFileCreationDateNanoseconds, st.stx_btime);
    insertTime(attributes, NSFileModificationDate, NSFileModificationDateNanoseconds, st.stx_mtime);
    insertTime(attributes, NSFileAccessDate, NSFileAccessDateNanoseconds, st.stx_atime);
    // The two inode flags kept come with the statx answer where the file system reports them; elsewhere they are
    // read through a descriptor. Only files and folders have them.
    constexpr quint64 kReported = STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND;
    if ((S_ISREG(st.stx_mode) || S_ISDIR(st.stx_mode)) && (st.stx_attributes_mask & kReported) == kReported) {
        attributes.insert(NSFileImmutable, bool(st.stx_attributes & STATX_ATTR_IMMUTABLE));
        attributes.insert(NSFileAppendOnly, bool(st.stx_attributes & STATX_ATTR_APPEND));
    } else if (const auto flags = inodeFlags(native)) {
        attributes.insert(NSFileImmutable, bool(*flags & FS_IMMUTABLE_FL));
        attributes.insert(NSFileAppendOnly, bool(*flags & FS_APPEND_FL));
    }
    *listedNames = listedAttributeNames(native, fd);
    if (*listedNames && !(*listedNames)->isEmpty()) {
        if (const QVariantMap extended = extendedAttributes(path, **listedNames); !extended.isEmpty())
            attributes.insert(NSFileExtendedAttributes, extended);
    }
    if (error)
        *error = platform::Error();
    return attributes;
}

namespace {

// The entry whose metadata is restored: by its path, or a new file through the descriptor its maker holds
// (no path look-up per call; it may not have a name yet).
struct RestoreTarget
{
    QByteArray native;
    int fd = -1;
    const struct stat *made = nullptr; // a new file's status as made, when the caller knows it

    bool stat(struct stat *st) const { return fd >= 0 ? ::fstat(fd, st) == 0 : ::lstat(native.constData(), st) == 0; }
    void chown(uid_t owner, gid_t group) const
    {
        if (fd >= 0)
            std::ignore = ::fchown(fd, owner, group);
        else
            std::ignore = ::fchownat(AT_FDCWD, native.constData(), owner, group, AT_SYMLINK_NOFOLLOW);
    }
    void chmod(mode_t mode) const
    {
        if (fd >= 0)
            std::ignore = ::fchmod(fd, mode);
        else
            std::ignore = ::fchmodat(AT_FDCWD, native.constData(), mode, AT_SYMLINK_NOFOLLOW);
    }
    // Access time first, then modification time, as utimensat takes them; UTIME_OMIT leaves one as it is.
    void setTimes(const struct timespec &accessed, const struct timespec &modified) const
    {
        const struct timespec times[2] = { accessed, modified };
        if (fd >= 0)
            ::futimens(fd, times);
        else
            ::utimensat(AT_FDCWD, native.constData(), times, AT_SYMLINK_NOFOLLOW);
    }
};

void restoreAttributes(const QVariantMap &attributes, const QString &path, const RestoreTarget &target,
    const std::function<void()> &further)
{
    const auto immutable = flagValue(attributes.value(NSFileImmutable));
    const auto appendOnly = flagValue(attributes.value(NSFileAppendOnly));
    const bool setsFlags = immutable || appendOnly;
    std::optional<int> lockFlags;
    if (setsFlags && target.fd < 0) {
        if (const auto current = inodeFlags(target.native)) {
            lockFlags = *current & kLockFlags;
            if (immutable)
                *lockFlags = *immutable ? (*lockFlags | FS_IMMUTABLE_FL) : (*lockFlags & ~FS_IMMUTABLE_FL);
            if (appendOnly)
                *lockFlags = *appendOnly ? (*lockFlags | FS_APPEND_FL) : (*lockFlags & ~FS_APPEND_FL);
            if (*current & kLockFlags)
                setLockFlags(target.native, 0);
        }
    }

    const QVariant extended = attributes.value(NSFileExtendedAttributes);
    if (target.fd < 0 && (extended.typeId() == QMetaType::QVariantMap || extended.typeId() == QMetaType::QVariantHash))
        setExtendedAttributes(extended.toMap(), path);

    struct stat st;
    const bool exists = target.made ? (st = *target.made, true) : target.stat(&st);
    std::optional<uid_t> owner;
    // (uid_t)-1 and (gid_t)-1 mean "leave as it is" to chown, so they are no owner either.
    if (const auto id = unsignedValue(attributes.value(NSFileOwnerAccountID), 0xFFFFFFFEu))
        owner = uid_t(*id);
    else if (const QVariant name = attributes.value(NSFileOwnerAccountName); name.typeId() == QMetaType::QString)
        owner = userID(name.toString());
    std::optional<gid_t> group;
    if (const auto id = unsignedValue(attributes.value(NSFileGroupOwnerAccountID), 0xFFFFFFFEu))
        group = gid_t(*id);
    else if (const QVariant name = attributes.value(NSFileGroupOwnerAccountName); name.typeId() == QMetaType::QString)
        group = groupID(name.toString());
    // Separately, so that a refused owner does not keep the group from being set. Failures of each step are
    // ignored: the next step runs regardless.
    if (exists && owner && *owner != st.st_uid)
        target.chown(*owner, gid_t(-1));
    if (exists && group && *group != st.st_gid)
        target.chown(uid_t(-1), *group);

    const auto permissions = FileAttributes::permissions(attributes);
    const bool isLink = exists && S_ISLNK(st.st_mode);
    // A change of owner may have dropped set-user-ID and set-group-ID bits the status above still shows; without
    // one, mode bits already as recorded (a new file made with them) need no change.
    const bool ownerChanged = exists && ((owner && *owner != st.st_uid) || (group && *group != st.st_gid));
    if (permissions && !isLink && (!exists || ownerChanged || (st.st_mode & 07777) != *permissions))
        target.chmod(*permissions);

    if (further)
        further();

    // Only set-user-ID, set-group-ID and sticky bits asked for can have been dropped since (nothing sets them
    // on its own), so the entry is looked at again only then.
    struct stat now;
    if (permissions && !isLink && (mode_t(*permissions) & kSpecialBits) && target.stat(&now) && !S_ISLNK(now.st_mode)
        && (now.st_mode & kSpecialBits) != (mode_t(*permissions) & kSpecialBits))
        target.chmod((now.st_mode & 0777) | (mode_t(*permissions) & kSpecialBits));

    const auto modified = timeOf(attributes, NSFileModificationDate, NSFileModificationDateNanoseconds);
    const auto accessed = timeOf(attributes, NSFileAccessDate, NSFileAccessDateNanoseconds);
    if (modified || accessed) {
        constexpr struct timespec kOmit = { 0, UTIME_OMIT };
        target.setTimes(accessed.value_or(kOmit), modified.value_or(kOmit));
    }

    if (lockFlags)
        setLockFlags(target.native, *lockFlags);
}

} // namespace

std::optional<struct timespec> timeOf(const QVariantMap &attributes, const char *dateKey, const char *nanosecondsKey)
{
    const QVariant date = attributes.value(QLatin1String(dateKey));
    if (date.typeId() != QMetaType::QDateTime || !date.toDateTime().isValid())
        return std::nullopt;
    const qint64 msecs = date.toDateTime().toMSecsSinceEpoch();
    qint64 seconds = msecs / 1000;
    qint64 rest = msecs % 1000;
    if (rest < 0) {
        rest += 1000;
        --seconds;
    }
    qint64 nanoseconds = rest * kNanosecondsPerMillisecond;
    if (const auto extra
        = unsignedValue(attributes.value(QLatin1String(nanosecondsKey)), kNanosecondsPerMillisecond - 1))
        nanoseconds += qint64(*extra);
    return timespec { static_cast<time_t>(seconds), static_cast<long>(nanoseconds) };
}

std::optional<mode_t> permissions(const QVariantMap &attributes)
{
    // Mode bits above 07777 are no permissions: such a value is refused, not cut down to its low bits.
    if (const auto value = unsignedValue(attributes.value(NSFilePosixPermissions), 07777))
        return mode_t(*value);
    return std::nullopt;
}

void setAttributesOfItemAtPath(const QVariantMap &attributes, const QString &path, const std::function<void()> &further)
{
    const QByteArray native = platform::fileSystemRepresentation(path);
    if (native.isEmpty())
        return;
    restoreAttributes(attributes, path, RestoreTarget { native }, further);
}

void setAttributesOfNewFile(const QVariantMap &attributes, int fd, const struct stat *status)
{
    restoreAttributes(attributes, QString(), RestoreTarget { QByteArray(), fd, status }, {});
}

} // namespace FileAttributes
