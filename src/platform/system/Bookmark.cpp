/*
 * Turns a path into a small CBOR record that knows the entry by inode as well as by name, and
 * turns such a record back into the entry's present path. Creating stats the entry and asks the
 * VolumeService which file system holds it; resolving decodes the record completely before
 * touching the disk, then tries places from the surest to the vaguest and returns at the first
 * hit. A final symbolic link is itself the target in both directions. The access counts at the end
 * are separate, mutex-guarded process state that resolving does not consult.
 */
#include "platform/system/Bookmark.h"

#include "platform/core/ContainedPath.h"
#include "platform/core/Error.h"
#include "platform/core/FileSystemRepresentation.h"
#include "platform/system/VolumeService.h"

#include <QCborMap>
#include <QCborStreamReader>
#include <QCborValue>
#include <QDir>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// decode() accepts exactly this number, so raising it makes stored bookmarks unreadable unless
// decode() also learns the old layout.
constexpr qint64 kFormatVersion = 1;

// Record keys.
const QString kVersion = QStringLiteral("version");
const QString kPath = QStringLiteral("path");
const QString kDevice = QStringLiteral("device");
const QString kInode = QStringLiteral("inode");
// The two volume fields may be absent from a record; the path, device and inode may not.
const QString kVolumeUUID = QStringLiteral("volumeUUID");
const QString kPathInFileSystem = QStringLiteral("pathInFileSystem");

struct Record
{
    QByteArray path; // native bytes, so any file name survives
    // Device numbers can change from one mount to the next, so this one is compared only at the
    // old path and among its siblings.
    quint64 device = 0;
    quint64 inode = 0;
    QString volumeUUID;
    QByteArray pathInFileSystem; // from the file system's own root, always beginning with "/"
};

void setError(Error *error, const Error &value)
{
    if (error)
        *error = value;
}

// Cleaning also drops a trailing slash, which would make lstat() follow a link at the end of the
// path.
QString cleanAbsolute(const QString &path)
{
    return QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path));
}

// Joins with one slash between the parts: "/" and "/a" give "/a", "/mnt" and "a" give "/mnt/a". A
// rest of "" or "/" means the folder itself.
QByteArray joinPath(const QByteArray &folder, const QByteArray &rest)
{
    if (rest.isEmpty() || rest == "/")
        return folder;
    if (folder.endsWith('/'))
        return folder + (rest.startsWith('/') ? rest.mid(1) : rest);
    return folder + (rest.startsWith('/') ? rest : '/' + rest);
}

bool statNoFollow(const QByteArray &path, struct stat *st)
{
    return !path.isEmpty() && ::lstat(path.constData(), st) == 0;
}

// The entry of `folder` with this inode (and device, when given), as a full path; empty when none.
QByteArray findSibling(const QByteArray &folder, quint64 inode, std::optional<quint64> device)
{
    DIR *dir = ::opendir(folder.constData());
    if (!dir)
        return QByteArray();
    QByteArray found;
    while (struct dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        struct stat st;
        // Not following links matches create(), which recorded a link's own inode. An entry that
        // vanished since readdir() is passed over.
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (st.st_ino == inode && (!device || st.st_dev == *device)) {
            found = joinPath(folder, name);
            // Leaves the loop instead of returning, so that the folder is still closed.
            break;
        }
    }
    ::closedir(dir);
    return found;
}

QByteArray parentOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    // Covers "/a", whose parent is "/", and "/" itself, which is its own parent here.
    if (slash <= 0)
        return QByteArrayLiteral("/");
    return path.left(slash);
}

// Where `inside` (a path from the file system's own root) is while `volume` is mounted; empty when it lies
// outside the part of the file system that is mounted there, or would leave the mount point.
QByteArray placeOnVolume(const Volume &volume, const QByteArray &inside)
{
    const QByteArray root = fileSystemRepresentation(volume.root);
    const QByteArray mountPoint = fileSystemRepresentation(volume.mountPoint);
    QByteArray rest;
    if (!inside.startsWith('/'))
        return QByteArray();
    // The volume's root is the folder of the file system that appears at the mount point. With
    // root "/home" mounted at "/mnt", "/home/a/b" leaves "/a/b" and ends as "/mnt/a/b"; the slash
    // in the prefix test keeps "/homework" from matching.
    if (root == "/")
        rest = inside;
    else if (inside == root || inside.startsWith(root + '/'))
        rest = inside.mid(root.size());
    else
        return QByteArray();
    while (rest.startsWith('/'))
        rest.remove(0, 1);
    if (rest.isEmpty())
        return mountPoint;
    return containedPath(mountPoint, rest).value_or(QByteArray());
}

// An absolute path without NUL: what a stored path must be before any system call sees it.
bool isUsablePath(const QByteArray &path)
{
    // A C string ends at the first NUL, so the kernel would otherwise see a shorter path than the
    // one stored.
    return path.startsWith('/') && !path.contains('\0');
}

// A 64-bit number stored as a CBOR integer (device and inode numbers keep their bit pattern); nothing for any
// other type, floating-point values among them.
std::optional<quint64> storedNumber(const QCborValue &value)
{
    if (!value.isInteger())
        return std::nullopt;
    // Undoes the cast in create(): a number above the signed range, such as 2^64 - 1, is stored as
    // -1 and comes back unchanged.
    return static_cast<quint64>(value.toInteger());
}

// The record of bookmark data: exactly one well-formed CBOR item (optionally tagged), a map whose fields have
// their types and ranges. Anything else is refused whole.
std::optional<Record> decode(const QByteArray &data)
{
    QCborStreamReader reader(data);
    QCborValue value = QCborValue::fromCbor(reader);
    if (reader.lastError() != QCborError::NoError || reader.currentOffset() != data.size())
        return std::nullopt;
    // Takes off the one tag that create() writes. The tag's number is not compared, and a second
    // tag inside fails the map test below.
    if (value.isTag())
        value = value.taggedValue();
    if (!value.isMap())
        return std::nullopt;
    const QCborMap map = value.toMap();
    const QCborValue version = map.value(kVersion);
    if (!version.isInteger() || version.toInteger() != kFormatVersion)
        return std::nullopt;
    const QCborValue path = map.value(kPath);
    const auto device = storedNumber(map.value(kDevice));
    const auto inode = storedNumber(map.value(kInode));
    if (!path.isByteArray() || !isUsablePath(path.toByteArray()) || !device || !inode)
        return std::nullopt;
    Record record;
    record.path = path.toByteArray();
    record.device = *device;
    record.inode = *inode;
    const QCborValue uuid = map.value(kVolumeUUID);
    if (uuid.isString())
        record.volumeUUID = uuid.toString();
    else if (!uuid.isUndefined())
        return std::nullopt;
    const QCborValue inside = map.value(kPathInFileSystem);
    if (inside.isByteArray() && isUsablePath(inside.toByteArray()))
        record.pathInFileSystem = inside.toByteArray();
    else if (!inside.isUndefined())
        return std::nullopt;
    return record;
}

// Guards g_accessCounts, which holds just the paths whose count is above zero.
QMutex g_accessMutex;
QHash<QString, int> g_accessCounts;

} // namespace

QByteArray Bookmark::create(const QString &path, Error *error)
{
    return create(path, VolumeService::sharedInstance(), error);
}

QByteArray Bookmark::create(const QString &path, const VolumeService &volumes, Error *error)
{
    // Checked before cleaning, which would turn an empty path into the current folder and bookmark
    // that.
    if (path.isEmpty()) {
        setError(error, Error::fromErrno(ENOENT, path));
        return QByteArray();
    }
    const QString clean = cleanAbsolute(path);
    const QByteArray native = fileSystemRepresentation(clean);
    if (native.contains('\0')) {
        setError(error, Error::fromErrno(EINVAL, path));
        return QByteArray();
    }
    struct stat st;
    if (!statNoFollow(native, &st)) {
        setError(error, Error::fromErrno(errno, path));
        return QByteArray();
    }

    QCborMap map;
    map.insert(kVersion, kFormatVersion);
    map.insert(kPath, native);
    map.insert(kDevice, static_cast<qint64>(st.st_dev));
    map.insert(kInode, static_cast<qint64>(st.st_ino));
    const Volume volume = volumes.volumeForPath(clean);
    // Without a known volume the record is still valid; resolve() then has the old path and its
    // siblings to go by.
    if (volume.isValid()) {
        const QString uuid = volumes.volumeUUID(volume);
        if (!uuid.isEmpty())
            map.insert(kVolumeUUID, uuid);
        // For mount point "/mnt/d", "/mnt/d/x" becomes "/x", which is then put below the volume's
        // root. For "/" nothing is cut, since the leading slash belongs to the path.
        const QString inside = clean.mid(volume.mountPoint == QLatin1String("/") ? 0 : volume.mountPoint.size());
        map.insert(
            kPathInFileSystem, joinPath(fileSystemRepresentation(volume.root), fileSystemRepresentation(inside)));
    }
    return QCborValue(QCborKnownTags::Signature, map).toCbor();
}

QString Bookmark::resolve(const QByteArray &data, Error *error)
{
    return resolve(data, VolumeService::sharedInstance(), error);
}

QString Bookmark::resolve(const QByteArray &data, const VolumeService &volumes, Error *error)
{
    const std::optional<Record> record = decode(data);
    if (!record) {
        setError(error, Error::make(FileErrorCode::ReadUnknown, QStringLiteral("The bookmark data is not valid.")));
        return QString();
    }

    struct stat st;
    // An inode number is unique only within one file system, so the device must agree too.
    if (statNoFollow(record->path, &st) && st.st_dev == record->device && st.st_ino == record->inode)
        return stringWithFileSystemRepresentation(record->path);

    // On its volume, wherever that is mounted now: same path inside it, or renamed within its folder.
    QByteArray onVolume;
    if (!record->volumeUUID.isEmpty()) {
        const Volume volume = volumes.volumeWithUUID(record->volumeUUID);
        if (volume.isValid())
            onVolume = placeOnVolume(volume, record->pathInFileSystem);
        if (!onVolume.isEmpty()) {
            // The UUID has already settled which file system this is, and its device number may
            // have changed with the mount, so the inode alone decides.
            if (statNoFollow(onVolume, &st) && st.st_ino == record->inode)
                return stringWithFileSystemRepresentation(onVolume);
            // Siblings of the mount point belong to the file system around it, where the same
            // inode number would mean another entry.
            if (onVolume != fileSystemRepresentation(volume.mountPoint)) {
                const QByteArray renamed = findSibling(parentOf(onVolume), record->inode, std::nullopt);
                if (!renamed.isEmpty())
                    return stringWithFileSystemRepresentation(renamed);
            }
        }
    }

    const QByteArray renamed = findSibling(parentOf(record->path), record->inode, record->device);
    if (!renamed.isEmpty())
        return stringWithFileSystemRepresentation(renamed);

    // The entry was replaced: take what is there now.
    if (!onVolume.isEmpty() && statNoFollow(onVolume, &st))
        return stringWithFileSystemRepresentation(onVolume);
    // With a UUID on record, whatever lies at the old path may belong to a different file system,
    // for example when the volume is not mounted, so it is not taken as the replacement.
    if (record->volumeUUID.isEmpty() && statNoFollow(record->path, &st))
        return stringWithFileSystemRepresentation(record->path);

    setError(error, Error::fromErrno(ENOENT, stringWithFileSystemRepresentation(record->path)));
    return QString();
}

// Counts under the exact string given, so "/a" and "/a/" are separate entries. A start that
// answers true is balanced by one stop with the same string.
bool Bookmark::startAccessingSecurityScopedResource(const QString &path)
{
    if (path.isEmpty())
        return false;
    QMutexLocker lock(&g_accessMutex);
    ++g_accessCounts[path];
    return true;
}

void Bookmark::stopAccessingSecurityScopedResource(const QString &path)
{
    QMutexLocker lock(&g_accessMutex);
    const auto it = g_accessCounts.find(path);
    // A stop without a start is ignored, which keeps counts from going negative.
    if (it == g_accessCounts.end())
        return;
    if (--it.value() <= 0)
        g_accessCounts.erase(it);
}

int Bookmark::accessCount(const QString &path)
{
    QMutexLocker lock(&g_accessMutex);
    // Gives 0 for an unknown path without adding an entry for it.
    return g_accessCounts.value(path);
}

} // namespace platform
