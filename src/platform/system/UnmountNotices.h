#pragma once

#include "platform/system/VolumeService.h"

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

class QDBusMessage;

namespace platform {

// Hears the desktop announce an unmount before it makes it, and passes the announcement on to a
// VolumeService's listeners as `volumeWillUnmount` (and, when the announced unmount then fails,
// `volumeUnmountDidFail`). The kernel itself tells of an unmount only afterwards.
//
// Sources:
// - udisks2 on the system bus: every unmount, eject or power-off made through it (file managers, udisksctl)
//   runs as a job object, published with ObjectManager.InterfacesAdded before the job's work starts. Jobs
//   "filesystem-unmount" name the block device; "drive-eject" and "drive-power-off" name a drive, whose block
//   devices are looked up. The job's Completed signal tells whether the unmount happened.
// - gvfs's volume monitor on the session bus: MountPreUnmount, sent by GIO programs before they unmount a
//   mount, with the mount's root URI.
// A bus or service that is missing simply sends nothing.
class UnmountNoticesDBus : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(UnmountNoticesDBus)

public:
    // The process's system and session buses.
    explicit UnmountNoticesDBus(VolumeService &volumes, QObject *parent = nullptr);
    UnmountNoticesDBus(VolumeService &volumes, const QDBusConnection &systemBus, const QDBusConnection &sessionBus,
        QObject *parent = nullptr);

    // The device node a udisks2 block-device object path names ("/org/freedesktop/UDisks2/block_devices/dm_2d0"
    // → "/dev/dm-0"); empty for any other path.
    static QString deviceForBlockObjectPath(const QString &objectPath);

private slots:
    void udisksInterfacesAdded(const QDBusMessage &message);
    void udisksJobCompleted(const QDBusMessage &message);
    void gvfsMountPreUnmount(const QDBusMessage &message);

private:
    void announceDevices(const QStringList &devices, const QString &jobPath);
    void announceDrives(const QStringList &drives, const QString &jobPath);

    VolumeService &m_volumes;
    QDBusConnection m_system;
    QDBusConnection m_session;
    QHash<QString, QList<Volume>> m_jobs; // udisks2 job path → the volumes announced for it
};

} // namespace platform
