/*
 * Reads the kernel's mount table into Volume values, sorts them into startup, removable and local
 * ones, identifies their file systems, and tells listeners about mounts and unmounts. The queries
 * parse the table afresh on each call, and the overloads taking a table let several tests share
 * one reading. UUIDs and labels come from the udev link folders first and from the raw device
 * second. The first listener opens the table and stores a snapshot; a notifier on that descriptor
 * then triggers a comparison of the new table with the snapshot. The mutex guards the listener
 * list and the snapshot, while listeners are called without it.
 */
#include "platform/system/VolumeService.h"

#include "platform/core/FileDescriptor.h"
#include "platform/system/UserAccount.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMutexLocker>
#include <QSocketNotifier>
#include <QThread>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace platform {

namespace {

// Mount-table fields escape space, tab, newline and backslash as three octal digits (\040 for a space).
QString unescapeField(const QByteArray &field)
{
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        const char c = field.at(i);
        // An escape needs three characters after the backslash, and a first digit of at most 3
        // keeps the value within one byte. "\134" gives 1*64 + 3*8 + 4 = 92, a backslash; skipping
        // its digits means the decoded backslash is not read as the start of another escape.
        // Anything else is copied as it stands.
        if (c == '\\' && i + 3 < field.size()) {
            const char a = field.at(i + 1), b = field.at(i + 2), d = field.at(i + 3);
            if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && d >= '0' && d <= '7') {
                out += static_cast<char>(((a - '0') << 6) | ((b - '0') << 3) | (d - '0'));
                i += 3;
                continue;
            }
        }
        out += c;
    }
    return QFile::decodeName(out);
}

// Whole-component prefix test on cleaned absolute paths.
bool isAtOrBelow(const QString &path, const QString &folder)
{
    // The root needs its own case: its one character is already the slash, so the test below would
    // look for a second slash in "/home" and find "h".
    if (folder == QLatin1String("/"))
        return path.startsWith(QLatin1Char('/'));
    // The character after the prefix must be a slash, so "/mnt2" is not below "/mnt". It exists
    // whenever it is read, because a path that starts with the folder and differs from it is
    // longer.
    return path == folder || (path.startsWith(folder) && path.at(folder.size()) == QLatin1Char('/'));
}

// Works on the text alone: "." and ".." are folded but symbolic links are not resolved. An empty
// path stays empty instead of turning into the current folder.
QString cleanAbsolute(const QString &path)
{
    if (path.isEmpty())
        return QString();
    return QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path));
}

const char *const kSystemMountPoints[] = { "/proc", "/sys", "/dev", "/run", "/boot" };
const char *const kOtherVolumeFolders[] = { "/media", "/run/media", "/mnt" };
const char *const kRemoteFileSystems[]
    = { "nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "afs", "ceph", "glusterfs", "9p", "fuse.sshfs" };
// Local file systems without a device node of their own.
const char *const kLocalDevicelessFileSystems[] = { "tmpfs", "ramfs", "zfs" };

bool isSystemMountPoint(const QString &mountPoint)
{
    // Removable media may be mounted below "/run/media", so this exception has to come before the
    // loop, where "/run" would claim them.
    if (isAtOrBelow(mountPoint, QStringLiteral("/run/media")))
        return false;
    for (const char *folder : kSystemMountPoints) {
        if (isAtOrBelow(mountPoint, QLatin1String(folder)))
            return true;
    }
    return false;
}

// Reads from the start whatever the descriptor's position, so the open mount table can be read
// again after each change. The loop runs to end of file instead of relying on a reported size. A
// failed read drops what was collected, so the result is the whole content or nothing.
QByteArray readWhole(int fd)
{
    QByteArray data;
    if (::lseek(fd, 0, SEEK_SET) < 0)
        return data;
    char chunk[16384];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return QByteArray();
        }
        if (n == 0)
            return data;
        data.append(chunk, n);
    }
}

QByteArray readFile(const QString &path)
{
    const FileDescriptor fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
    return fd ? readWhole(fd.get()) : QByteArray();
}

// udev escapes unsafe bytes in link names as \xHH.
QString decodeUdevName(const QString &name)
{
    const QByteArray raw = QFile::encodeName(name);
    QByteArray out;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        // The escape takes four characters: "\x20" becomes a space. If the two characters after
        // the "x" are not a hexadecimal number, the backslash is copied and reading goes on with
        // the next character.
        if (raw.at(i) == '\\' && i + 3 < raw.size() && raw.at(i + 1) == 'x') {
            bool ok = false;
            const int value = raw.mid(i + 2, 2).toInt(&ok, 16);
            if (ok) {
                out += static_cast<char>(value);
                i += 3;
                continue;
            }
        }
        out += raw.at(i);
    }
    return QString::fromUtf8(out);
}

QString canonical(const QString &path)
{
    // With a null buffer realpath allocates the result, which has to be freed here once it has
    // been decoded. A path that does not resolve gives an empty string.
    char *resolved = ::realpath(QFile::encodeName(path).constData(), nullptr);
    if (!resolved)
        return QString();
    const QString result = QFile::decodeName(resolved);
    std::free(resolved);
    return result;
}

// The name of the link in `folder` that points to `device`, decoded; empty when none does.
QString udevLinkName(const QString &folder, const QString &device)
{
    // Both sides are resolved before comparing, so a device named through a link of its own still
    // matches the udev link that leads to the same node.
    const QString target = canonical(device);
    if (target.isEmpty())
        return QString();
    const QDir dir(folder);
    // Links to device nodes are listed only with the System filter; Files alone would leave them
    // out.
    const QStringList names = dir.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        if (canonical(dir.filePath(name)) == target)
            return decodeUdevName(name);
    }
    return QString();
}

// What a raw device says about its file system. Either string may be empty in a successful result,
// when the file system carries no UUID or no label.
struct SuperblockIdentity
{
    QString uuid;
    QString label;
};

// The identity stored in an ext2/3/4 superblock (1024 bytes in; magic 0xEF53 at 0x38, UUID at 0x68,
// label at 0x78).
std::optional<SuperblockIdentity> readExtSuperblock(const QString &device)
{
    const FileDescriptor fd(::open(QFile::encodeName(device).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd)
        return std::nullopt;
    unsigned char block[1024];
    const ssize_t n = ::pread(fd.get(), block, sizeof block, 1024);
    // The magic is stored low byte first, so 0x53 comes before 0xEF. A short read is rejected too,
    // so the fields below are taken from a fully filled block.
    if (n != static_cast<ssize_t>(sizeof block) || block[0x38] != 0x53 || block[0x39] != 0xEF)
        return std::nullopt;
    SuperblockIdentity identity;
    const QByteArray uuidBytes(reinterpret_cast<const char *>(block + 0x68), 16);
    // Sixteen zero bytes mean that no UUID was set; it stays empty instead of becoming a UUID made
    // of zeros that several devices could share.
    if (uuidBytes.count('\0') != 16)
        identity.uuid = QUuid::fromRfc4122(uuidBytes).toString(QUuid::WithoutBraces).toUpper();
    const char *label = reinterpret_cast<const char *>(block + 0x78);
    // A label of the full 16 bytes has no terminating zero, so the length is bounded.
    identity.label = QString::fromUtf8(label, static_cast<qsizetype>(::strnlen(label, 16)));
    return identity;
}

// The serial and label of a FAT boot sector: FAT32 keeps them at 0x43/0x47, FAT12/16 at 0x27/0x2B, each behind
// its extended boot signature 0x29. The serial reads as blkid shows it, "XXXX-XXXX".
std::optional<SuperblockIdentity> readFatBootSector(const QString &device)
{
    const FileDescriptor fd(::open(QFile::encodeName(device).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd)
        return std::nullopt;
    unsigned char sector[512];
    if (::pread(fd.get(), sector, sizeof sector, 0) != static_cast<ssize_t>(sizeof sector) || sector[510] != 0x55
        || sector[511] != 0xAA)
        return std::nullopt;
    int serialAt = -1;
    // The FAT32 place is tried first. "FAT1" covers both FAT12 and FAT16, which share one layout.
    // When neither type text comes with its signature, the sector is not taken for FAT.
    if (std::memcmp(sector + 0x52, "FAT32", 5) == 0 && sector[0x42] == 0x29)
        serialAt = 0x43;
    else if (std::memcmp(sector + 0x36, "FAT1", 4) == 0 && sector[0x26] == 0x29)
        serialAt = 0x27;
    if (serialAt < 0)
        return std::nullopt;
    const unsigned char *serial = sector + serialAt;
    SuperblockIdentity identity;
    // The serial is stored low byte first, so the bytes 78 56 34 12 read "1234-5678".
    identity.uuid = QString::asprintf("%02X%02X-%02X%02X", serial[3], serial[2], serial[1], serial[0]);
    // The label follows the four serial bytes directly and is padded with spaces to 11 bytes. "NO
    // NAME" is what formatting tools write for a missing label, so it counts as none.
    const QString label
        = QString::fromLatin1(reinterpret_cast<const char *>(serial + 4), 11).trimmed();
    if (label != QLatin1String("NO NAME"))
        identity.label = label;
    return identity;
}

std::optional<SuperblockIdentity> readIdentity(const QString &device)
{
    if (auto ext = readExtSuperblock(device))
        return ext;
    return readFatBootSector(device);
}

} // namespace

// Judges by the text of the mount entry and does not touch the device. The type is checked as
// well, so a remote file system is refused even if its source starts with "/dev/".
bool Volume::isBlockDevice() const
{
    if (!source.startsWith(QLatin1String("/dev/")))
        return false;
    for (const char *type : kRemoteFileSystems) {
        if (fileSystemType == QLatin1String(type))
            return false;
    }
    return true;
}

bool Volume::isNetworkShare() const
{
    for (const char *type : kRemoteFileSystems) {
        if (fileSystemType == QLatin1String(type))
            return true;
    }
    // A file system in user space that reaches another machine names it in its source ("user@host:/path").
    return fileSystemType.startsWith(QLatin1String("fuse.")) && source.contains(QLatin1Char(':'));
}

// Anything backed by a device counts, plus the few listed types that have none. A type in neither
// group, such as proc or overlay, is not local.
bool Volume::isLocal() const
{
    if (isBlockDevice())
        return true;
    for (const char *type : kLocalDevicelessFileSystems) {
        if (fileSystemType == QLatin1String(type))
            return true;
    }
    return false;
}

VolumeService &VolumeService::sharedInstance()
{
    // Created on first use and never deleted, so it outlives static destruction. It moves to the
    // application's thread because the first call may come from another one, while the notifier
    // and the notices belong to the thread that owns the service. Without an application object it
    // stays on the calling thread.
    static VolumeService *instance = [] {
        auto *service = new VolumeService();
        if (QCoreApplication *app = QCoreApplication::instance())
            service->moveToThread(app->thread());
        return service;
    }();
    return *instance;
}

VolumeService::VolumeService(const VolumeSources &sources, QObject *parent)
    : QObject(parent)
    , m_sources(sources)
{ }

VolumeService::~VolumeService()
{
    // The notifier goes before the descriptor it watches.
    delete m_notifier;
}

// Turns the text of a mountinfo table into volumes, in table order, which the callers rely on: a
// later entry covers an earlier one on the same mount point. A malformed line is skipped and the
// others are kept.
QList<Volume> VolumeService::parseMountInfo(const QByteArray &text)
{
    QList<Volume> volumes;
    const QList<QByteArray> lines = text.split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.trimmed().split(' ');
        // A varying number of optional fields stands before the "-", so the fields behind it are
        // found relative to it. In "41 28 8:17 / /media/usb rw shared:5 - ext4 /dev/sdb1 rw" the
        // separator is field 7, the type 8, the source 9 and the super options 10. Starting at 6
        // keeps a "-" in an earlier field from being taken for it. Without a separator the index
        // is -1 and the line is skipped.
        const qsizetype separator = fields.indexOf(QByteArray("-"), 6);
        if (fields.size() < 7 || separator < 6 || separator + 2 >= fields.size())
            continue;
        bool idOk = false, parentOk = false, majorOk = false, minorOk = false;
        Volume volume;
        volume.mountId = fields.at(0).toInt(&idOk);
        volume.parentId = fields.at(1).toInt(&parentOk);
        const QList<QByteArray> numbers = fields.at(2).split(':');
        if (numbers.size() != 2)
            continue;
        const uint major = numbers.at(0).toUInt(&majorOk);
        const uint minor = numbers.at(1).toUInt(&minorOk);
        if (!idOk || !parentOk || !majorOk || !minorOk || volume.mountId < 0)
            continue;
        volume.deviceNumber = makedev(major, minor);
        volume.root = unescapeField(fields.at(3));
        volume.mountPoint = unescapeField(fields.at(4));
        if (!volume.mountPoint.startsWith(QLatin1Char('/')))
            continue;
        volume.mountOptions = QString::fromUtf8(fields.at(5)).split(QLatin1Char(','), Qt::SkipEmptyParts);
        volume.fileSystemType = unescapeField(fields.at(separator + 1));
        volume.source = unescapeField(fields.at(separator + 2));
        // The super options are the one part that may be absent; the check above has only made
        // sure of the type and the source.
        if (separator + 3 < fields.size())
            volume.superOptions
                = QString::fromUtf8(fields.at(separator + 3)).split(QLatin1Char(','), Qt::SkipEmptyParts);
        volumes.append(volume);
    }
    return volumes;
}

// Reads the table anew on each call. An unreadable table gives an empty list.
QList<Volume> VolumeService::mountedVolumes() const
{
    return parseMountInfo(readFile(m_sources.mountInfo));
}

// The root comes first, then the other volumes that can keep vaults, in table order. The root is
// added without the keepsOwnVaults test, which it would fail as a startup volume.
QList<Volume> VolumeService::mountedLocalVolumes() const
{
    const QList<Volume> all = mountedVolumes();
    QList<Volume> local;
    // Searching from the end finds the topmost mount on "/", in case an earlier root entry is
    // still listed beneath it.
    for (auto it = all.crbegin(); it != all.crend(); ++it) {
        if (it->mountPoint == QLatin1String("/")) {
            local.append(*it);
            break;
        }
    }
    for (qsizetype i = 0; i < all.size(); ++i) {
        const Volume &volume = all.at(i);
        // A volume is covered when a later entry has the same mount point: of two mounts on
        // "/mnt/x" only the second is considered.
        const bool covered = std::any_of(
            all.begin() + i + 1, all.end(), [&](const Volume &later) { return later.mountPoint == volume.mountPoint; });
        if (!covered && volume.mountPoint != QLatin1String("/") && keepsOwnVaults(volume, all))
            local.append(volume);
    }
    return local;
}

Volume VolumeService::volumeForPath(const QString &path) const
{
    return volumeForPath(path, mountedVolumes());
}

// The longest mount point containing the path wins: "/media/usb/a" lies below both "/" and
// "/media/usb" and belongs to the latter. An empty path, or a table with no match, gives a default
// Volume. The result is a copy, so it does not depend on the table's lifetime.
Volume VolumeService::volumeForPath(const QString &path, const QList<Volume> &table)
{
    const QString clean = cleanAbsolute(path);
    if (clean.isEmpty())
        return Volume();
    const Volume *best = nullptr;
    for (const Volume &volume : table) {
        if (!isAtOrBelow(clean, volume.mountPoint))
            continue;
        // A later mount on the same point covers the earlier one.
        if (!best || volume.mountPoint.size() >= best->mountPoint.size())
            best = &volume;
    }
    return best ? *best : Volume();
}

QString VolumeService::homeFolder() const
{
    return m_sources.homeFolder.isEmpty() ? UserAccount::homeFolder() : m_sources.homeFolder;
}

bool VolumeService::isStartupVolume(const Volume &volume) const
{
    return isStartupVolume(volume, mountedVolumes());
}

bool VolumeService::isStartupVolume(const Volume &volume, const QList<Volume> &table) const
{
    if (!volume.isValid())
        return false;
    if (volume.mountPoint == QLatin1String("/") || isSystemMountPoint(volume.mountPoint))
        return true;
    // The root's or the home folder's file system mounted a second time (a bind mount) is that file system.
    const Volume root = volumeForPath(QStringLiteral("/"), table);
    if (root.isValid() && root.deviceNumber == volume.deviceNumber)
        return true;
    const QString home = homeFolder();
    if (home.isEmpty())
        return false;
    // The home folder may have a file system of its own, such as a separate "/home" partition;
    // that one counts as a startup volume as well.
    const Volume homeVolume = volumeForPath(home, table);
    return homeVolume.isValid() && (homeVolume == volume || homeVolume.deviceNumber == volume.deviceNumber);
}

bool VolumeService::isOtherVolume(const Volume &volume) const
{
    return isOtherVolume(volume, mountedVolumes());
}

// Needs three things: a device behind it, a mount point in one of the media folders, and a file
// system that is not a startup one. A network share in "/mnt" fails the first, a bind mount of the
// root in "/mnt" the last.
bool VolumeService::isOtherVolume(const Volume &volume, const QList<Volume> &table) const
{
    if (!volume.isValid() || !volume.isBlockDevice())
        return false;
    bool underMediaFolder = false;
    for (const char *folder : kOtherVolumeFolders)
        underMediaFolder = underMediaFolder || isAtOrBelow(volume.mountPoint, QLatin1String(folder));
    return underMediaFolder && !isStartupVolume(volume, table);
}

bool VolumeService::keepsOwnVaults(const Volume &volume) const
{
    return keepsOwnVaults(volume, mountedVolumes());
}

bool VolumeService::keepsOwnVaults(const Volume &volume, const QList<Volume> &table) const
{
    // A volume in a media folder qualifies even when it is read-only; the writable test below
    // applies only to the rest. A writable ext4 at "/data" passes there, while a tmpfs below
    // "/run" fails as a system mount point.
    if (isOtherVolume(volume, table))
        return true;
    return volume.isValid() && volume.isLocal() && !volume.isReadOnly() && !isStartupVolume(volume, table);
}

QString VolumeService::volumeUUID(const Volume &volume) const
{
    if (!volume.isBlockDevice())
        return QString();
    // The udev link is preferred because it needs no right to read the device and also covers file
    // systems other than ext and FAT. Both ways give upper case, so results can be compared
    // whichever way they came.
    const QString linked = udevLinkName(m_sources.diskFolder + QStringLiteral("/by-uuid"), volume.source);
    if (!linked.isEmpty())
        return linked.toUpper();
    const auto identity = readIdentity(volume.source);
    return identity ? identity->uuid : QString();
}

QString VolumeService::volumeLabel(const Volume &volume) const
{
    if (!volume.isBlockDevice())
        return QString();
    // Same order as for the UUID, but the label keeps its case.
    const QString linked = udevLinkName(m_sources.diskFolder + QStringLiteral("/by-label"), volume.source);
    if (!linked.isEmpty())
        return linked;
    const auto identity = readIdentity(volume.source);
    return identity ? identity->label : QString();
}

Volume VolumeService::volumeWithUUID(const QString &uuid) const
{
    // volumeUUID returns an empty string for a volume it cannot identify, so an empty search would
    // match the first such volume.
    if (uuid.isEmpty())
        return Volume();
    const QList<Volume> all = mountedVolumes();
    // The last mount of the file system wins, like the topmost mount on a mount point.
    for (auto it = all.crbegin(); it != all.crend(); ++it) {
        if (it->isBlockDevice() && volumeUUID(*it).compare(uuid, Qt::CaseInsensitive) == 0)
            return *it;
    }
    return Volume();
}

std::optional<qint64> VolumeService::freeSpace(const QString &path)
{
    struct statvfs info;
    if (::statvfs(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize: 1000 blocks of
    // 4096 bytes give 4096000. Widening both factors first keeps the product from overflowing a
    // narrower type.
    return static_cast<qint64>(info.f_bavail) * static_cast<qint64>(info.f_frsize);
}

// A null or already registered listener is ignored, so one removeListener is enough to undo
// repeated calls.
void VolumeService::addListener(VolumeListener *listener)
{
    if (!listener)
        return;
    bool start = false;
    {
        QMutexLocker lock(&m_mutex);
        if (m_listeners.contains(listener))
            return;
        m_listeners.append(listener);
        // Only the first successful open starts the watching. If it fails, the listener stays
        // registered and the next new listener tries again.
        if (!m_watchFd) {
            // Opening the table sets the baseline the kernel compares against, so a change from here on
            // is seen even before the notifier runs.
            m_watchFd.reset(::open(QFile::encodeName(m_sources.mountInfo).constData(), O_RDONLY | O_CLOEXEC));
            if (m_watchFd) {
                m_snapshot = parseMountInfo(readWhole(m_watchFd.get()));
                start = true;
            }
        }
    }
    if (!start)
        return;
    // A socket notifier has to be created on the thread that owns its parent, so a call from
    // another thread queues the start there.
    if (QThread::currentThread() == thread())
        startNotifier();
    else
        QMetaObject::invokeMethod(this, &VolumeService::startNotifier, Qt::QueuedConnection);
}

// Watching goes on after the last listener has left; descriptor, notifier and snapshot are kept
// for the next one.
void VolumeService::removeListener(VolumeListener *listener)
{
    QMutexLocker lock(&m_mutex);
    m_listeners.removeAll(listener);
}

void VolumeService::startNotifier()
{
    if (m_notifier || !m_watchFd)
        return;
    // The table is always readable; a change shows as an exceptional condition (POLLPRI).
    m_notifier = new QSocketNotifier(m_watchFd.get(), QSocketNotifier::Exception, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &VolumeService::checkForChanges);
}

// Compares the table with the snapshot in both directions. An entry that no longer equals its old
// self lands in both lists and is reported as unmounted, then as mounted.
void VolumeService::checkForChanges()
{
    QList<Volume> gone;
    QList<Volume> added;
    {
        QMutexLocker lock(&m_mutex);
        const QList<Volume> current = parseMountInfo(readWhole(m_watchFd.get()));
        for (const Volume &old : std::as_const(m_snapshot)) {
            if (!current.contains(old))
                gone.append(old);
        }
        for (const Volume &now : current) {
            if (!m_snapshot.contains(now))
                added.append(now);
        }
        m_snapshot = current;
    }
    // The lock has ended here because deliver takes it again and listeners may add or remove
    // themselves. Unmounts go first, so when one volume replaces another on a mount point, the old
    // one is gone before the new one appears.
    for (const Volume &volume : std::as_const(gone))
        deliver(volume, &VolumeListener::volumeDidUnmount);
    for (const Volume &volume : std::as_const(added))
        deliver(volume, &VolumeListener::volumeDidMount);
}

void VolumeService::deliver(const Volume &volume, void (VolumeListener::*notice)(const Volume &))
{
    QList<VolumeListener *> listeners;
    {
        QMutexLocker lock(&m_mutex);
        // The loop runs over a copy, so a listener may change the registration during its notice.
        // One added meanwhile does not hear of this volume.
        listeners = m_listeners;
    }
    for (VolumeListener *listener : std::as_const(listeners)) {
        bool registered;
        {
            QMutexLocker lock(&m_mutex);
            // Looked up again before each call, so a listener that an earlier one in the same
            // round removed, and perhaps destroyed, is not called.
            registered = m_listeners.contains(listener);
        }
        if (registered)
            (listener->*notice)(volume);
    }
}

void VolumeService::announceWillUnmount(const Volume &volume)
{
    // Listeners are called on the service's thread. From there the call returns after they have
    // run; from another thread it returns at once, and the queued call holds its own copy of the
    // volume.
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, [this, volume] { announceWillUnmount(volume); }, Qt::QueuedConnection);
        return;
    }
    deliver(volume, &VolumeListener::volumeWillUnmount);
}

void VolumeService::announceUnmountDidFail(const Volume &volume)
{
    // Queued the same way as the announcement before an unmount, so the two reach the listeners in
    // the order in which one thread made them.
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, [this, volume] { announceUnmountDidFail(volume); }, Qt::QueuedConnection);
        return;
    }
    deliver(volume, &VolumeListener::volumeUnmountDidFail);
}

} // namespace platform
