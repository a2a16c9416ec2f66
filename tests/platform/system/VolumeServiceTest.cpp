/*
 * Runs the volume service on a fixed mount table and a folder of made-up udev links, so that the
 * answers do not depend on what the machine has mounted. The parser is tested on plain text first.
 * The later tests go through a fixture that writes the table to a file, makes the links and hands
 * both to the service together with a home folder, which decides in part what counts as a startup
 * volume. One closing test reads the real table and asks only what holds on any running system.
 */
#include "platform/system/VolumeService.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/sysmacros.h>
#include <unistd.h>

using namespace platform;

namespace {

// A raw string, so \040 stays the four characters the kernel writes for a space. Tests pick rows
// by position (3 is the USB stick, 6 the backup disk, 12 the bind mount) and expect 19 mounts, so
// a row put in between shifts them. The last line is there to be skipped.
const char kTable[] = R"(21 27 0:20 / /proc rw,relatime shared:12 - proc proc rw
27 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw,discard
30 27 254:16 / /home rw,relatime shared:2 - ext4 /dev/vdb rw
40 27 8:17 / /media/user/USB\040Stick rw,nosuid,nodev shared:40 master:7 - vfat /dev/null rw,uid=1000
41 27 0:50 / /media/user/share rw - nfs4 server:/export rw
42 27 0:51 / /mnt/ram rw - tmpfs tmpfs rw
43 27 8:33 / /run/media/user/Backup ro - ext4 /dev/sdc1 ro
44 27 0:52 / /run/user/1000 rw - tmpfs tmpfs rw
45 27 8:1 / /boot/efi rw - vfat /dev/sda1 rw
46 27 8:49 / /mnt/data rw - ext4 /dev/sdd1 rw
47 27 8:50 / /mnt/data rw - ext4 /dev/sdd2 rw
48 27 8:65 / /mnt/homedisk rw - ext4 /dev/sde1 rw
49 27 8:66 /sub/dir /mnt/bind rw - ext4 /dev/sde2 rw
50 27 254:0 /srv/shared /srv/bound rw - ext4 /dev/vda rw
51 27 8:80 / /data rw - ext4 /dev/sdf1 rw
52 27 0:53 / /tmp rw - tmpfs tmpfs rw
53 27 8:81 / /srv/archive ro - ext4 /dev/sdf2 ro
54 27 0:54 / /srv/remote rw - fuse.sshfs user@host:/home/user rw
55 27 0:55 / /var/lib/docker/overlay2/x/merged rw - overlay overlay rw
not a mount line
)";

// A service over a fixture mount table, with the home folder and udev links given.
class VolumeFixture
{
public:
    // The home folder is fixed when the service is built, so a test with another home needs
    // another fixture.
    explicit VolumeFixture(const QString &home = QStringLiteral("/home/user"))
    {
        const QString base = testsupport::testHome();
        QFile table(base + "/mountinfo");
        table.open(QIODevice::WriteOnly);
        table.write(kTable);
        // Closed so that the whole table is on disk before the service can read it.
        table.close();
        QDir().mkpath(base + "/disk/by-uuid");
        QDir().mkpath(base + "/disk/by-label");
        // A second fixture in the same test finds the links made by the first.
        const auto link = [&](const char *target, const QString &name) {
            if (::symlink(target, QFile::encodeName(base + name).constData()) != 0) {
                EXPECT_EQ(errno, EEXIST) << name.toStdString();
            }
        };
        // A link belongs to a volume when it leads to that volume's source. The USB stick's row
        // has /dev/null as its source, a device node found on every system, so these two links are
        // its own.
        link("/dev/null", "/disk/by-uuid/12ab-34cd");
        // udev writes a space in a label as \x20; the doubled backslash puts those four characters
        // into the file name.
        link("/dev/null", "/disk/by-label/USB\\x20Stick");
        // No row of the table has /dev/zero as its source, so this UUID belongs to a disk that is
        // not mounted.
        link("/dev/zero", "/disk/by-uuid/ffff-0000");
        service = std::make_unique<VolumeService>(VolumeSources { base + "/mountinfo", base + "/disk", home });
    }

    std::unique_ptr<VolumeService> service;
};

// Takes the first match in list order, which matters for /mnt/data, mounted twice in the table. No
// match gives an invalid volume.
Volume byMountPoint(const QList<Volume> &volumes, const QString &mountPoint)
{
    for (const Volume &volume : volumes) {
        if (volume.mountPoint == mountPoint)
            return volume;
    }
    return Volume();
}

} // namespace

TEST(VolumeService, ParsesMountTableLines)
{
    const QList<Volume> volumes = VolumeService::parseMountInfo(kTable);
    ASSERT_EQ(volumes.size(), 19);

    const Volume stick = volumes.at(3);
    EXPECT_EQ(stick.mountId, 40);
    EXPECT_EQ(stick.parentId, 27);
    // Major and minor come from the "8:17" field of the row.
    EXPECT_EQ(stick.deviceNumber, makedev(8, 17));
    EXPECT_EQ(stick.root.toStdString(), "/");
    EXPECT_EQ(stick.mountPoint.toStdString(), "/media/user/USB Stick");
    EXPECT_EQ(stick.fileSystemType.toStdString(), "vfat");
    EXPECT_EQ(stick.source.toStdString(), "/dev/null");
    // These are the options before the dash, the next ones those after the source. The fields
    // shared:40 and master:7 stand between the mount options and the dash and belong to neither.
    EXPECT_EQ(stick.mountOptions.join(',').toStdString(), "rw,nosuid,nodev");
    EXPECT_EQ(stick.superOptions.join(',').toStdString(), "rw,uid=1000");
    EXPECT_FALSE(stick.isReadOnly());
    EXPECT_TRUE(volumes.at(6).isReadOnly());
    EXPECT_EQ(volumes.at(12).root.toStdString(), "/sub/dir");
}

TEST(VolumeService, UnescapesOctalAndSkipsMalformedLines)
{
    // An escape is a backslash with exactly three octal digits: \134e gives a backslash followed
    // by e, while \04 and \999 stay as written. Any number of optional fields may precede the
    // dash, and the options at the end may be missing, but not the source, the dash, a numeric id,
    // a device with a colon or an absolute mount point.
    const struct
    {
        const char *line;
        const char *mountPoint; // nullptr: the line is skipped
    } cases[] = {
        { R"(1 0 0:1 / /a\040b\011c\012d\134e rw - ext4 /dev/x rw)", "/a b\tc\nd\\e" },
        { R"(1 0 0:1 / /tail\04 rw - ext4 /dev/x rw)", "/tail\\04" },
        { R"(1 0 0:1 / /not\999octal rw - ext4 /dev/x rw)", "/not\\999octal" },
        { "1 0 0:1 / /p rw shared:1 master:2 propagate_from:3 unbindable - ext4 /dev/x rw", "/p" },
        { "1 0 0:1 / /nosuperopts rw - ext4 /dev/x", "/nosuperopts" },
        { "1 0 0:1 / /nosource rw - ext4", nullptr },
        { "1 0 0:1 / /noseparator rw ext4 /dev/x rw", nullptr },
        { "x 0 0:1 / /badid rw - ext4 /dev/x rw", nullptr },
        { "1 0 01 / /baddevice rw - ext4 /dev/x rw", nullptr },
        { "1 0 0:1 / relative rw - ext4 /dev/x rw", nullptr },
        { "", nullptr },
    };
    for (const auto &c : cases) {
        const QList<Volume> parsed = VolumeService::parseMountInfo(c.line);
        if (!c.mountPoint) {
            EXPECT_TRUE(parsed.isEmpty()) << c.line;
            continue;
        }
        // Fatal, because first() must not be called on an empty list.
        ASSERT_EQ(parsed.size(), 1) << c.line;
        EXPECT_EQ(parsed.first().mountPoint.toStdString(), c.mountPoint);
    }
}

TEST(VolumeService, VolumeForPathTakesTheLongestWholeComponentMountPoint)
{
    VolumeFixture fixture;
    // A mount point matches whole components only, so "USB Sticks" does not belong to "USB Stick"
    // nor /procfs to /proc; both fall back to the root. Paths are cleaned first:
    // /home/user/../../mnt/ram/f is looked up as /mnt/ram/f.
    const struct
    {
        const char *path;
        const char *mountPoint;
        const char *source;
    } cases[] = {
        { "/media/user/USB Stick/Docs/a.txt", "/media/user/USB Stick", "/dev/null" },
        { "/media/user/USB Stick", "/media/user/USB Stick", "/dev/null" },
        { "/media/user/USB Sticks/a", "/", "/dev/vda" },
        { "/mnt/data/x", "/mnt/data", "/dev/sdd2" }, // the later mount covers the earlier one
        { "/home/user/../../mnt/ram/f", "/mnt/ram", "tmpfs" },
        { "/mnt/ram/", "/mnt/ram", "tmpfs" },
        { "/", "/", "/dev/vda" },
        { "/procfs", "/", "/dev/vda" },
    };
    for (const auto &c : cases) {
        const Volume volume = fixture.service->volumeForPath(c.path);
        EXPECT_EQ(volume.mountPoint.toStdString(), c.mountPoint) << c.path;
        EXPECT_EQ(volume.source.toStdString(), c.source) << c.path;
    }
    EXPECT_FALSE(fixture.service->volumeForPath(QString()).isValid());
}

TEST(VolumeService, StartupAndOtherVolumePredicates)
{
    // In these rows a startup volume is never an other volume and keeps no vaults, and each other
    // volume keeps its own. The reverse does not hold: /mnt/data and /data are both ext4 on a disk
    // and keep vaults, but only the first is an other volume.
    const struct
    {
        const char *home;
        const char *mountPoint;
        bool startup;
        bool other;
        bool keepsVaults;
    } cases[] = {
        { "/home/user", "/", true, false, false },
        { "/home/user", "/home", true, false, false },
        { "/home/user", "/proc", true, false, false },
        { "/home/user", "/boot/efi", true, false, false },
        { "/home/user", "/run/user/1000", true, false, false },
        { "/home/user", "/media/user/USB Stick", false, true, true },
        { "/home/user", "/run/media/user/Backup", false, true, true },
        { "/home/user", "/mnt/data", false, true, true },
        { "/home/user", "/mnt/homedisk", false, true, true },
        { "/home/user", "/media/user/share", false, false, false }, // network file system
        { "/home/user", "/mnt/ram", false, false, true }, // no block device, but local
        { "/home/user", "/srv/bound", true, false, false }, // the root file system bound elsewhere
        { "/home/user", "/data", false, false, true }, // a second internal disk
        { "/home/user", "/tmp", false, false, true }, // a tmpfs
        { "/home/user", "/srv/archive", false, false, false }, // read-only
        { "/home/user", "/srv/remote", false, false, false }, // a share over ssh
        { "/home/user", "/var/lib/docker/overlay2/x/merged", false, false, false }, // a pseudo file system
        { "/mnt/homedisk/user", "/mnt/homedisk", true, false, false }, // the home folder's file system
        { "/mnt/homedisk/user", "/home", false, false, true },
    };
    for (const auto &c : cases) {
        VolumeFixture fixture(c.home);
        const Volume volume = fixture.service->volumeForPath(c.mountPoint);
        // Makes sure the lookup reached the mount the row is about, as a fallback to the root
        // would test the wrong volume.
        ASSERT_EQ(volume.mountPoint.toStdString(), c.mountPoint);
        EXPECT_EQ(fixture.service->isStartupVolume(volume), c.startup) << c.mountPoint << " home " << c.home;
        EXPECT_EQ(fixture.service->isOtherVolume(volume), c.other) << c.mountPoint << " home " << c.home;
        // Asks by a path below the mount point, which need not exist, and must get the same answer
        // as for the volume itself.
        EXPECT_EQ(fixture.service->isOnOtherVolume(QString(c.mountPoint) + "/deep/file"), c.other) << c.mountPoint;
        EXPECT_EQ(fixture.service->keepsOwnVaults(volume), c.keepsVaults) << c.mountPoint << " home " << c.home;
    }
    VolumeFixture fixture;
    // An invalid volume is none of the three, so callers can pass on a failed lookup.
    EXPECT_FALSE(fixture.service->isStartupVolume(Volume()));
    EXPECT_FALSE(fixture.service->isOtherVolume(Volume()));
    EXPECT_FALSE(fixture.service->keepsOwnVaults(Volume()));
    const QList<Volume> volumes = fixture.service->mountedVolumes();
    EXPECT_TRUE(byMountPoint(volumes, "/media/user/share").isNetworkShare());
    EXPECT_TRUE(byMountPoint(volumes, "/srv/remote").isNetworkShare());
    EXPECT_FALSE(byMountPoint(volumes, "/tmp").isNetworkShare());
}

TEST(VolumeService, LocalVolumesAreTheRootThenTheVolumesKeepingVaultsOnTop)
{
    VolumeFixture fixture;
    QStringList listed;
    for (const Volume &volume : fixture.service->mountedLocalVolumes())
        listed << volume.mountPoint + " " + volume.source;
    // The root comes first and the rest in table order. /mnt/data appears once, with /dev/sdd2,
    // because that mount hides /dev/sdd1. /home is left out as part of the startup volumes and
    // /srv/archive as read-only.
    EXPECT_EQ(listed.join(" | ").toStdString(),
        "/ /dev/vda | /media/user/USB Stick /dev/null | /mnt/ram tmpfs | /run/media/user/Backup /dev/sdc1 | "
        "/mnt/data /dev/sdd2 | /mnt/homedisk /dev/sde1 | /mnt/bind /dev/sde2 | /data /dev/sdf1 | /tmp tmpfs");
}

TEST(VolumeService, UUIDAndLabelComeFromUdevLinks)
{
    VolumeFixture fixture;
    const QList<Volume> volumes = fixture.service->mountedVolumes();
    const Volume stick = byMountPoint(volumes, "/media/user/USB Stick");
    // The link is named 12ab-34cd: the UUID is given out in upper case, and the search below
    // ignores case.
    EXPECT_EQ(fixture.service->volumeUUID(stick).toStdString(), "12AB-34CD");
    EXPECT_EQ(fixture.service->volumeLabel(stick).toStdString(), "USB Stick");
    EXPECT_EQ(fixture.service->volumeWithUUID("12ab-34CD").mountPoint.toStdString(), "/media/user/USB Stick");
    EXPECT_FALSE(fixture.service->volumeWithUUID("FFFF-0000").isValid()); // its device is not mounted
    EXPECT_FALSE(fixture.service->volumeWithUUID(QString()).isValid());
    // The source of this row is the word tmpfs, not a device, so no link can lead to it.
    EXPECT_TRUE(fixture.service->volumeUUID(byMountPoint(volumes, "/mnt/ram")).isEmpty());
}

TEST(VolumeService, AnUnreadableTableHasNoVolumes)
{
    // A missing table is the same as an empty one: even "/" then has no volume and is not on the
    // startup volume.
    VolumeService service(VolumeSources { testsupport::testHome() + "/missing", QString(), QString() });
    EXPECT_TRUE(service.mountedVolumes().isEmpty());
    EXPECT_FALSE(service.volumeForPath("/").isValid());
    EXPECT_FALSE(service.isOnStartupVolume("/"));
}

TEST(VolumeService, TheRealTableHasTheRootVolume)
{
    VolumeService &service = VolumeService::sharedInstance();
    const Volume root = service.volumeForPath("/");
    ASSERT_TRUE(root.isValid());
    EXPECT_EQ(root.mountPoint.toStdString(), "/");
    EXPECT_TRUE(service.isOnStartupVolume("/"));
    EXPECT_FALSE(service.isOnOtherVolume("/"));
    // With -1 in place of a missing answer, a failed query fails the comparison too.
    EXPECT_GT(VolumeService::freeSpace(testsupport::testHome()).value_or(-1), 0);
    EXPECT_FALSE(VolumeService::freeSpace(testsupport::testHome() + "/missing").has_value());
}
