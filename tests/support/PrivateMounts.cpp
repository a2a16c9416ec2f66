/*
 * Gives the process a view of the mount table holding little beyond the system's mounts and those
 * the caller's paths sit on. hideOtherMounts drives the rest: it enters a private namespace first
 * and reads the table and detaches only after that, so that the detaching stays inside the
 * namespace. Failures that stop it come back as text.
 */
#include "PrivateMounts.h"

#include "platform/system/VolumeService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace privatemounts {

namespace {

// Compares whole path components: "/run/media/usb" is below "/run/media", "/run/mediabox" is not.
// The root needs its own case, since appending a slash to it would give "//".
bool isAtOrBelow(const QString &path, const QString &folder)
{
    if (folder == QLatin1String("/"))
        return true;
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

// What a test run needs of the machine's mounts, whatever else is mounted.
bool isSystemMount(const QString &point)
{
    if (point == QLatin1String("/"))
        return true;
    // Must come before the table, where "/run" would claim these mounts too.
    if (isAtOrBelow(point, QStringLiteral("/run/media")))
        return false;
    static const char *const kSystem[] = { "/proc", "/sys", "/dev", "/run", "/usr", "/etc", "/var", "/opt", "/bin",
        "/sbin", "/lib", "/lib32", "/lib64", "/libx32", "/boot", "/snap", "/nix" };
    for (const char *folder : kSystem) {
        if (isAtOrBelow(point, QLatin1String(folder)))
            return true;
    }
    return false;
}

} // namespace

std::string enterPrivateNamespace()
{
    if (::unshare(CLONE_NEWNS) != 0)
        return std::string("no private mount namespace: ") + std::strerror(errno);
    // The new namespace starts with copies that may still share propagation with the originals;
    // without this step, later detaching could reach the machine's own mounts.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("cannot make mounts private: ") + std::strerror(errno);
    return std::string();
}

QStringList mountPoints()
{
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    QStringList points;
    if (!table.open(QIODevice::ReadOnly))
        return points;
    for (const platform::Volume &volume : platform::VolumeService::parseMountInfo(table.readAll()))
        points << volume.mountPoint;
    return points;
}

std::string hideOtherMounts(const QStringList &keep)
{
    if (::geteuid() != 0)
        return "hiding the other mounts needs root";
    if (std::string why = enterPrivateNamespace(); !why.empty())
        return why;
    QStringList kept;
    for (const QString &path : keep) {
        // An empty path would resolve to the current folder and keep its mount by accident.
        if (!path.isEmpty())
            kept << QDir::cleanPath(QDir(path).absolutePath());
    }
    const QStringList points = mountPoints();
    // The last mount on a point covers the earlier ones, and a mount below another comes after it: last first.
    for (auto it = points.crbegin(); it != points.crend(); ++it) {
        const QString &point = *it;
        if (isSystemMount(point) || !QFileInfo(point).isDir())
            continue;
        // Only a mount above a kept path stays: keeping "/home/a/src" saves a mount at "/home",
        // but not one at "/home/a/src/data".
        if (std::any_of(kept.begin(), kept.end(), [&](const QString &path) { return isAtOrBelow(path, point); }))
            continue;
        // A mount below one already detached went with it: its failure is no matter.
        (void)::umount2(QFile::encodeName(point).constData(), MNT_DETACH);
    }
    return std::string();
}

} // namespace privatemounts
