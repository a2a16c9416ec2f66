/*
 * Announces to the VolumeService that volumes are about to be unmounted at the request of other
 * programs, learned from UDisks2 on the system bus and gvfs on the session bus. A UDisks2 job to
 * unmount, eject or power off is resolved to device nodes, which announceDevices() matches with
 * the mounted volumes. Those volumes are remembered under the job's object path until the job
 * completes; if it failed, the ones still mounted are announced as back in use. A gvfs signal
 * names its mount by URI and is announced directly, with nothing remembered.
 */
#include "platform/system/UnmountNotices.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDir>
#include <QFile>
#include <QUrl>

#include <cstdlib>

namespace platform {

namespace {

const QString kUDisks = QStringLiteral("org.freedesktop.UDisks2");
const QString kUDisksRoot = QStringLiteral("/org/freedesktop/UDisks2");
const QString kObjectManager = QStringLiteral("org.freedesktop.DBus.ObjectManager");
const QString kJob = QStringLiteral("org.freedesktop.UDisks2.Job");
const QString kBlock = QStringLiteral("org.freedesktop.UDisks2.Block");
const QString kBlockPrefix = QStringLiteral("/org/freedesktop/UDisks2/block_devices/");
const QString kGvfsMonitor = QStringLiteral("org.gtk.Private.RemoteVolumeMonitor");

using InterfaceMap = QMap<QString, QVariantMap>;
using ManagedObjects = QMap<QDBusObjectPath, InterfaceMap>;

// QDBusPendingReply compares a reply's signature with that of the registered type, so both maps
// must be known before the GetManagedObjects reply is read. The static does this once for however
// many instances there are.
void registerTypes()
{
    static const bool registered = [] {
        qDBusRegisterMetaType<InterfaceMap>();
        qDBusRegisterMetaType<ManagedObjects>();
        return true;
    }();
    Q_UNUSED(registered)
}

// Resolves symbolic links so that two names of one device compare equal, such as /dev/mapper/data
// linking to /dev/dm-0. A path that cannot be resolved is returned as it is, so it can still match
// by its text.
QString canonical(const QString &path)
{
    // Given a null buffer, realpath() allocates the result, which is why it is freed below.
    char *resolved = ::realpath(QFile::encodeName(path).constData(), nullptr);
    if (!resolved)
        return path;
    const QString result = QFile::decodeName(resolved);
    std::free(resolved);
    return result;
}

QStringList objectPaths(const QVariant &value)
{
    QStringList paths;
    QList<QDBusObjectPath> list;
    // A list nested in a received map is still in its marshalled form and has to be unpacked by
    // qdbus_cast; a value that already holds the list is taken directly.
    if (value.canConvert<QDBusArgument>())
        list = qdbus_cast<QList<QDBusObjectPath>>(value);
    else
        list = value.value<QList<QDBusObjectPath>>();
    for (const QDBusObjectPath &path : std::as_const(list))
        paths << path.path();
    return paths;
}

// The first "file://" string anywhere in a D-Bus value: the root URI of a gvfs mount record, whose other
// fields (name, icons, UUID, ...) vary between gvfs versions.
QString findFileURI(const QVariant &value)
{
    if (value.metaType() == QMetaType::fromType<QString>()) {
        const QString text = value.toString();
        return text.startsWith(QLatin1String("file://")) ? text : QString();
    }
    if (!value.canConvert<QDBusArgument>())
        return QString();
    const QDBusArgument argument = value.value<QDBusArgument>();
    switch (argument.currentType()) {
    case QDBusArgument::StructureType: {
        argument.beginStructure();
        QString found;
        while (!argument.atEnd()) {
            // asVariant() is what moves the argument to its next field, so the fields after a hit
            // are read too; otherwise atEnd() would not come true and the structure could not be
            // closed.
            const QString inner = findFileURI(argument.asVariant());
            if (found.isEmpty())
                found = inner;
        }
        argument.endStructure();
        return found;
    }
    case QDBusArgument::BasicType:
    case QDBusArgument::VariantType:
        return findFileURI(argument.asVariant());
    // Arrays and maps are not searched; they count as no match.
    default:
        return QString();
    }
}

} // namespace

UnmountNoticesDBus::UnmountNoticesDBus(VolumeService &volumes, QObject *parent)
    : UnmountNoticesDBus(volumes, QDBusConnection::systemBus(), QDBusConnection::sessionBus(), parent)
{ }

UnmountNoticesDBus::UnmountNoticesDBus(
    VolumeService &volumes, const QDBusConnection &systemBus, const QDBusConnection &sessionBus, QObject *parent)
    : QObject(parent)
    , m_volumes(volumes)
    , m_system(systemBus)
    , m_session(sessionBus)
{
    registerTypes();
    // Each bus is optional: without one of them, the notices of the other still arrive. The slots
    // are named as text, so a renamed slot or changed parameter shows only at run time.
    if (m_system.isConnected()) {
        m_system.connect(kUDisks, kUDisksRoot, kObjectManager, QStringLiteral("InterfacesAdded"), this,
            SLOT(udisksInterfacesAdded(QDBusMessage)));
        // Each job is an object of its own with a path not known beforehand, so the empty path
        // listens to all of them. udisksJobCompleted() sorts out the jobs that were announced.
        m_system.connect(
            kUDisks, QString(), kJob, QStringLiteral("Completed"), this, SLOT(udisksJobCompleted(QDBusMessage)));
    }
    if (m_session.isConnected())
        m_session.connect(QString(), QString(), kGvfsMonitor, QStringLiteral("MountPreUnmount"), this,
            SLOT(gvfsMountPreUnmount(QDBusMessage)));
}

// Turns a UDisks2 block object into its device node: ".../block_devices/dm_2d0" has "_2d", the
// byte 0x2d or "-", and becomes /dev/dm-0. Empty for an object outside the block devices.
QString UnmountNoticesDBus::deviceForBlockObjectPath(const QString &objectPath)
{
    if (!objectPath.startsWith(kBlockPrefix))
        return QString();
    // udisks2 keeps letters and digits and writes every other byte as "_" and two hex digits.
    const QByteArray name = objectPath.mid(kBlockPrefix.size()).toLatin1();
    QByteArray device;
    for (qsizetype i = 0; i < name.size(); ++i) {
        // An underscore without two hex digits behind it is kept as a plain character.
        if (name.at(i) == '_' && i + 2 < name.size()) {
            bool ok = false;
            const int byte = name.mid(i + 1, 2).toInt(&ok, 16);
            if (ok) {
                device += static_cast<char>(byte);
                i += 2;
                continue;
            }
        }
        device += name.at(i);
    }
    // A decoded "/" ("_2f") is refused, so the result is a single name directly under /dev.
    if (device.isEmpty() || device.contains('/'))
        return QString();
    return QStringLiteral("/dev/") + QFile::decodeName(device);
}

void UnmountNoticesDBus::udisksInterfacesAdded(const QDBusMessage &message)
{
    // The signal carries the new object's path and a map from its interfaces to their properties.
    // It comes for other new objects too; those without the job interface are dropped below.
    const QList<QVariant> arguments = message.arguments();
    if (arguments.size() < 2)
        return;
    const QString jobPath = arguments.at(0).value<QDBusObjectPath>().path();
    const InterfaceMap interfaces = qdbus_cast<InterfaceMap>(arguments.at(1));
    if (!interfaces.contains(kJob))
        return;
    const QVariantMap job = interfaces.value(kJob);
    const QString operation = job.value(QStringLiteral("Operation")).toString();
    const QStringList objects = objectPaths(job.value(QStringLiteral("Objects")));
    // An unmount job lists block objects, which translate directly into devices. Eject and
    // power-off jobs list drives, whose block devices have to be asked for first.
    if (operation == QLatin1String("filesystem-unmount")) {
        QStringList devices;
        for (const QString &object : objects) {
            const QString device = deviceForBlockObjectPath(object);
            if (!device.isEmpty())
                devices << device;
        }
        announceDevices(devices, jobPath);
    } else if (operation == QLatin1String("drive-eject") || operation == QLatin1String("drive-power-off")) {
        announceDrives(objects, jobPath);
    }
}

void UnmountNoticesDBus::announceDrives(const QStringList &drives, const QString &jobPath)
{
    if (drives.isEmpty())
        return;
    // A drive's file systems are the block devices that name it as their drive.
    const QDBusMessage call
        = QDBusMessage::createMethodCall(kUDisks, kUDisksRoot, kObjectManager, QStringLiteral("GetManagedObjects"));
    // Asked asynchronously, with a limit of 5000 ms, so that the event loop keeps running. The
    // lambda holds its own copies of the drives and the job path, and `this` as context keeps it
    // from running after the object is gone. On an error or timeout nothing is announced.
    auto *watcher = new QDBusPendingCallWatcher(m_system.asyncCall(call, 5000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, drives, jobPath](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusPendingReply<ManagedObjects> reply = *w;
        if (reply.isError())
            return;
        const ManagedObjects objects = reply.value();
        QStringList devices;
        for (auto it = objects.cbegin(); it != objects.cend(); ++it) {
            // Objects without the block interface, such as the drives themselves, give an empty
            // map here.
            const QVariantMap block = it.value().value(kBlock);
            if (block.isEmpty())
                continue;
            const QString drive = block.value(QStringLiteral("Drive")).value<QDBusObjectPath>().path();
            // A drive with two partitions may yield sda, sda1 and sda2; nodes that are not mounted
            // drop out in announceDevices().
            if (drives.contains(drive)) {
                const QString device = deviceForBlockObjectPath(it.key().path());
                if (!device.isEmpty())
                    devices << device;
            }
        }
        announceDevices(devices, jobPath);
    });
}

// Both paths of a UDisks2 job end here. The device nodes and the volumes' sources are made
// canonical before they are compared, and a device mounted in several places yields several
// volumes.
void UnmountNoticesDBus::announceDevices(const QStringList &devices, const QString &jobPath)
{
    QStringList nodes;
    for (const QString &device : devices)
        nodes << canonical(device);
    QList<Volume> announced;
    for (const Volume &volume : m_volumes.mountedVolumes()) {
        if (volume.isBlockDevice() && nodes.contains(canonical(volume.source)))
            announced << volume;
    }
    if (announced.isEmpty())
        return;
    // Remembered before the announcements, so that a completion handled while they run already
    // finds the volumes.
    if (!jobPath.isEmpty())
        m_jobs.insert(jobPath, announced);
    for (const Volume &volume : std::as_const(announced))
        m_volumes.announceWillUnmount(volume);
}

void UnmountNoticesDBus::udisksJobCompleted(const QDBusMessage &message)
{
    // take() also removes the record, so a finished job leaves nothing behind whatever its
    // outcome; an unknown job gives an empty list. The first argument is the success flag, and on
    // true there is nothing to take back.
    const QList<Volume> announced = m_jobs.take(message.path());
    const QList<QVariant> arguments = message.arguments();
    if (announced.isEmpty() || arguments.isEmpty() || arguments.at(0).toBool())
        return;
    // The unmount failed: the volumes that are still mounted (same mount) are back in use.
    const QList<Volume> mounted = m_volumes.mountedVolumes();
    for (const Volume &volume : announced) {
        if (mounted.contains(volume))
            m_volumes.announceUnmountDidFail(volume);
    }
}

// Uses the first file URI among the arguments; a mount without one is ignored. No job belongs to
// this signal, so a failure is not announced from here.
void UnmountNoticesDBus::gvfsMountPreUnmount(const QDBusMessage &message)
{
    QString uri;
    for (const QVariant &argument : message.arguments()) {
        uri = findFileURI(argument);
        if (!uri.isEmpty())
            break;
    }
    const QString path = QDir::cleanPath(QUrl(uri).toLocalFile());
    if (path.isEmpty())
        return;
    const QList<Volume> mounted = m_volumes.mountedVolumes();
    // The topmost mount on that point is the one to go.
    for (auto it = mounted.crbegin(); it != mounted.crend(); ++it) {
        if (it->mountPoint == path) {
            m_volumes.announceWillUnmount(*it);
            return;
        }
    }
}

} // namespace platform
