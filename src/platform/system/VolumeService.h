#pragma once

#include "platform/core/FileDescriptor.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

class QSocketNotifier;

namespace platform {

// One mounted file system, as a line of the mount table describes it.
struct Volume
{
    int mountId = -1;
    int parentId = -1;
    quint64 deviceNumber = 0; // as st_dev of the files on it (makedev of the table's major:minor)
    QString root; // the folder of the file system that is mounted ("/" for a whole file system)
    QString mountPoint;
    QString fileSystemType;
    QString source; // "/dev/sdb1", "tmpfs", "server:/export", ...
    QStringList mountOptions;
    QStringList superOptions;

    bool isValid() const { return mountId >= 0; }
    bool isReadOnly() const { return mountOptions.contains(QStringLiteral("ro")); }
    // True when the file system lives on a local block device (its source is a device node).
    bool isBlockDevice() const;
    // True for a file system of another machine, reached over the network (NFS, SMB, sshfs, ...).
    bool isNetworkShare() const;
    // True for a file system of this machine: a block device's, or one kept in memory (tmpfs, ramfs) or in a
    // storage pool (zfs).
    bool isLocal() const;
    QString description() const { return mountPoint; }

    bool operator==(const Volume &other) const
    {
        return mountId == other.mountId && mountPoint == other.mountPoint && source == other.source;
    }
};

// Hears mounts and unmounts. Called on the thread the VolumeService lives in (the main thread for the
// shared instance), after the mount table has changed.
class VolumeListener
{
public:
    virtual ~VolumeListener() = default;
    virtual void volumeDidMount(const Volume &volume) { Q_UNUSED(volume) }
    virtual void volumeDidUnmount(const Volume &volume) { Q_UNUSED(volume) }
    // The desktop is about to unmount the volume: whatever is open on it must be closed now, or the unmount
    // fails as busy. Not every unmount is announced (a plain umount never is).
    virtual void volumeWillUnmount(const Volume &volume) { Q_UNUSED(volume) }
    // An announced unmount did not happen (refused, or busy): the volume stays mounted.
    virtual void volumeUnmountDidFail(const Volume &volume) { Q_UNUSED(volume) }
};

// Where a VolumeService looks. Tests point these at fixtures.
struct VolumeSources
{
    QString mountInfo = QStringLiteral("/proc/self/mountinfo");
    QString diskFolder = QStringLiteral("/dev/disk"); // udev's by-uuid and by-label links
    QString homeFolder; // empty: the home folder of the password database
};

// Mounted volumes, read from the kernel's mount table of this process's mount namespace.
//
// Two kinds of volume matter to the rest of the system:
// - the start-up volume: the root file system, the file system of the account's home folder (also where it is
//   mounted a second time, as by a bind mount), and the system mounts (/proc, /sys, /dev, /run, /boot and what
//   lies below them, except removable media under /run/media);
// - other volumes: local block-device file systems mounted under /media, /run/media or /mnt (removable and
//   extra drives). This is the one test for "lies on another volume" throughout the system.
// Vaults of their own are kept by the other volumes and by every other local file system mounted read-write
// (a second internal disk, a tmpfs, a loop image mounted elsewhere): `keepsOwnVaults`.
//
// Queries read the mount table afresh on every call and are safe from any thread. Notices are delivered
// to listeners on the service's thread; the table is watched by polling it (the kernel flags the open
// table with POLLPRI whenever a mount changes).
class VolumeService : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(VolumeService)

public:
    // The process-wide service; it lives on the main thread.
    static VolumeService &sharedInstance();

    explicit VolumeService(const VolumeSources &sources = VolumeSources(), QObject *parent = nullptr);
    ~VolumeService() override;

    // Parses mount-table text (the format of /proc/<pid>/mountinfo); malformed lines are skipped.
    static QList<Volume> parseMountInfo(const QByteArray &text);

    // Every mount, in table order (a later mount on the same point covers an earlier one).
    QList<Volume> mountedVolumes() const;

    // The volumes a user sees: the root file system first, then every volume that keeps vaults of its own, in
    // table order (a mount covered by a later one on the same point left out).
    QList<Volume> mountedLocalVolumes() const;

    // The volume holding `path`: the mount whose mount point is the longest whole-component prefix of the
    // cleaned absolute path (symbolic links are not resolved). Invalid when the table cannot be read.
    Volume volumeForPath(const QString &path) const;

    bool isStartupVolume(const Volume &volume) const;
    bool isOtherVolume(const Volume &volume) const;
    // Items on the volume are hidden in vaults on the volume itself: another volume, or a local file system
    // mounted read-write that is not the start-up volume's. Items of the start-up volume go to the primary vault;
    // a network share, a read-only or a pseudo file system keeps no vault.
    bool keepsOwnVaults(const Volume &volume) const;
    bool isOnStartupVolume(const QString &path) const { return isStartupVolume(volumeForPath(path)); }
    bool isOnOtherVolume(const QString &path) const { return isOtherVolume(volumeForPath(path)); }

    // The file system's UUID in upper case, and its label: from udev's links when present, else from the
    // ext2/3/4 superblock or the FAT boot sector (its serial as "XXXX-XXXX") when the device can be read.
    // Empty when unknown (tmpfs and the like).
    QString volumeUUID(const Volume &volume) const;
    QString volumeLabel(const Volume &volume) const;

    // The mounted volume whose file system has this UUID (compared without regard to case); invalid when none.
    Volume volumeWithUUID(const QString &uuid) const;

    // Bytes available to an ordinary user on the file system holding `path`.
    static std::optional<qint64> freeSpace(const QString &path);

    // Listeners are held without ownership; remove one before it goes. The first listener starts watching
    // the mount table.
    void addListener(VolumeListener *listener);
    void removeListener(VolumeListener *listener);

    // Delivers the will-unmount and unmount-failed notices (from the desktop's unmount announcements) to the
    // listeners, on the service's thread.
    void announceWillUnmount(const Volume &volume);
    void announceUnmountDidFail(const Volume &volume);

private:
    static Volume volumeForPath(const QString &path, const QList<Volume> &table);
    bool isStartupVolume(const Volume &volume, const QList<Volume> &table) const;
    bool isOtherVolume(const Volume &volume, const QList<Volume> &table) const;
    bool keepsOwnVaults(const Volume &volume, const QList<Volume> &table) const;
    void startNotifier();
    void checkForChanges();
    QString homeFolder() const;
    void deliver(const Volume &volume, void (VolumeListener::*notice)(const Volume &));

    const VolumeSources m_sources;
    mutable QMutex m_mutex;
    QList<VolumeListener *> m_listeners;
    QList<Volume> m_snapshot;
    FileDescriptor m_watchFd;
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace platform
