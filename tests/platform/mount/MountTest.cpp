// Real mounts and unmounts. Each case moves its process into a private mount namespace first, covers /mnt
// with a scratch tmpfs there, and mounts below it, so nothing reaches the host's mount table or disk.
#include "TestSupport.h"
#include "foundation/NVFileManager.h"
#include "platform/core/Error.h"
#include "platform/system/Bookmark.h"
#include "platform/system/Trash.h"
#include "platform/system/VolumeService.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <cstring>
#include <sched.h>
#include <sys/mount.h>

using namespace platform;

namespace {

using testsupport::runTool;

// Keeps the volumes the service reports, in order, so a test can wait for a mount point to turn up
// and compare the records later.
class Recorder : public VolumeListener
{
public:
    void volumeDidMount(const Volume &volume) override { mounted.append(volume); }
    void volumeDidUnmount(const Volume &volume) override { unmounted.append(volume); }

    static bool has(const QList<Volume> &list, const QString &mountPoint)
    {
        return std::any_of(list.begin(), list.end(), [&](const Volume &v) { return v.mountPoint == mountPoint; });
    }

    QList<Volume> mounted;
    QList<Volume> unmounted;
};

// Gives each case an empty tmpfs on /mnt and tracks what is mounted below it in m_mounts, which
// takes it all down again after the case.
class PrivateMounts : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A skip in SetUp() keeps the test body from running, so the bodies can rely on /mnt being
        // a scratch file system. TearDown() still runs.
        if (const std::string why = testsupport::privateMountsUnavailable(); !why.empty())
            GTEST_SKIP() << why;
        if (!QFileInfo(QStringLiteral("/mnt")).isDir() || !mountTmpfs(QStringLiteral("/mnt")))
            GTEST_SKIP() << "cannot mount a tmpfs on /mnt";
    }

    void TearDown() override { m_mounts.unmountAll(); }

    bool mountTmpfs(const QString &path) { return m_mounts.mountTmpfs(path, "scratch", "size=8m,mode=0755").empty(); }

    // An 8 MiB ext4 image with the given identity, holding a copy of `contents` when given.
    QString makeExt4Image(const QString &uuid, const QString &label, const QString &contents = QString())
    {
        const QString image = testsupport::testHome() + "/disk-" + uuid + ".img";
        QStringList arguments { "-q", "-F", "-U", uuid, "-L", label };
        // -d fills the new file system from a folder, so no mount is needed to put files in it.
        if (!contents.isEmpty())
            arguments << "-d" << contents;
        QString output;
        // truncate makes a file of the full size first, as mkfs takes the size of the file system
        // from it. -F lets mkfs.ext4 work on a plain file without asking.
        if (!runTool("truncate", { "-s", "8M", image }) || !runTool("mkfs.ext4", arguments << image, &output)) {
            // Marks the test as failed but does not end it, so the caller has to check for an
            // empty path.
            ADD_FAILURE() << "mkfs.ext4: " << output.toStdString();
            return QString();
        }
        return image;
    }

    bool mountLoop(const QString &image, const QString &path, QString *why)
    {
        QDir().mkpath(path);
        if (!runTool("mount", { "-o", "loop", image, path }, why))
            return false;
        // The mount was made by a separate tool, so m_mounts does not know of it until told;
        // without this line TearDown() would leave the volume mounted.
        m_mounts.add(path);
        return true;
    }

    bool unmount(const QString &path) { return m_mounts.unmount(path); }

    // Skips the case when there is no mkfs.ext4 or no loop device.
    bool loopDevicesWork(QString *why)
    {
        // The sbin folders are often not in a user's PATH, so they are searched besides it.
        if (QStandardPaths::findExecutable("mkfs.ext4", { "/usr/sbin", "/sbin" }).isEmpty()
            && QStandardPaths::findExecutable("mkfs.ext4").isEmpty()) {
            *why = "mkfs.ext4 (package e2fsprogs) is not installed";
            return false;
        }
        if (!QFileInfo::exists("/dev/loop-control")) {
            *why = "no loop devices";
            return false;
        }
        return true;
    }

    testsupport::MountPoints m_mounts;
};

} // namespace

TEST_F(PrivateMounts, MountsAndUnmountsAreNoticedWithTheirKinds)
{
    QString why;
    if (!loopDevicesWork(&why))
        GTEST_SKIP() << why.toStdString();
    const QString uuid = "5a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
    const QString image = makeExt4Image(uuid, "Backup Disk");
    ASSERT_FALSE(image.isEmpty());

    VolumeService &service = VolumeService::sharedInstance();
    Recorder recorder;
    service.addListener(&recorder);
    // The shared service outlives the test; an early return must not leave it a dangling listener.
    const auto removeRecorder = qScopeGuard([&] { service.removeListener(&recorder); });

    const QString ram = "/mnt/ram";
    const QString disk = "/mnt/Backup Disk";
    ASSERT_TRUE(mountTmpfs(ram));
    if (!mountLoop(image, disk, &why))
        GTEST_SKIP() << "loop devices do not work here: " << why.toStdString();
    // The notices may come after the mount calls have returned, so the test waits for the later
    // mount and then expects the earlier one to be there already.
    ASSERT_TRUE(testsupport::waitFor([&] { return Recorder::has(recorder.mounted, disk); }));
    ASSERT_TRUE(Recorder::has(recorder.mounted, ram));
    EXPECT_FALSE(Recorder::has(recorder.mounted, "/mnt")); // mounted before listening

    const Volume ramVolume = service.volumeForPath(ram + "/some/file");
    EXPECT_EQ(ramVolume.mountPoint.toStdString(), ram.toStdString());
    EXPECT_EQ(ramVolume.fileSystemType.toStdString(), "tmpfs");
    // A RAM file system counts neither as another volume nor as the startup volume and has no
    // UUID, yet it is listed among the local volumes below.
    EXPECT_FALSE(service.isOtherVolume(ramVolume));
    EXPECT_FALSE(service.isStartupVolume(ramVolume));
    EXPECT_TRUE(service.volumeUUID(ramVolume).isEmpty());

    const Volume diskVolume = service.volumeForPath(disk + "/Private/V.qvault");
    EXPECT_EQ(diskVolume.mountPoint.toStdString(), disk.toStdString());
    EXPECT_EQ(diskVolume.fileSystemType.toStdString(), "ext4");
    EXPECT_TRUE(service.isOtherVolume(diskVolume));
    EXPECT_FALSE(service.isStartupVolume(diskVolume));
    // mkfs was given the UUID in lower case; the service reports it in upper case.
    EXPECT_EQ(service.volumeUUID(diskVolume).toStdString(), uuid.toUpper().toStdString());
    EXPECT_EQ(service.volumeLabel(diskVolume).toStdString(), "Backup Disk");
    EXPECT_GT(VolumeService::freeSpace(disk).value_or(0), 0);
    const QList<Volume> local = service.mountedLocalVolumes();
    EXPECT_TRUE(Recorder::has(local, disk));
    // A writable RAM file system keeps its own vaults, as a drive does: items there are hidden there.
    EXPECT_TRUE(Recorder::has(local, ram));
    EXPECT_TRUE(service.isOnStartupVolume(testsupport::testHome()));

    ASSERT_TRUE(unmount(disk));
    ASSERT_TRUE(unmount(ram));
    ASSERT_TRUE(testsupport::waitFor(
        [&] { return Recorder::has(recorder.unmounted, disk) && Recorder::has(recorder.unmounted, ram); }));
    // Exactly the two volumes unmounted here. Each must equal a record from a mount notice, so
    // that a listener can match the two.
    EXPECT_EQ(recorder.unmounted.size(), 2);
    for (const Volume &gone : recorder.unmounted)
        EXPECT_TRUE(recorder.mounted.contains(gone)) << gone.mountPoint.toStdString();
    // With the volume gone, its path belongs to the file system around it, the tmpfs from SetUp().
    EXPECT_EQ(service.volumeForPath(disk).mountPoint.toStdString(), "/mnt");

    // A removed listener hears nothing more.
    service.removeListener(&recorder);
    ASSERT_TRUE(mountTmpfs(ram));
    // Gives a stray notice time to arrive. The count of two below is still that of the first two
    // mounts.
    testsupport::spinEventLoop(std::chrono::milliseconds(100));
    EXPECT_EQ(recorder.mounted.size(), 2);
}

TEST_F(PrivateMounts, BookmarksResolveAfterTheVolumeComesBackElsewhere)
{
    QString why;
    if (!loopDevicesWork(&why))
        GTEST_SKIP() << why.toStdString();
    const QString stage = testsupport::testHome() + "/stage";
    QDir().mkpath(stage + "/Vault");
    QFile secret(stage + "/Vault/secret.txt");
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("s");
    secret.close();
    const QString image = makeExt4Image("0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0", "Travel", stage);
    ASSERT_FALSE(image.isEmpty());

    const QString first = "/mnt/first";
    if (!mountLoop(image, first, &why))
        GTEST_SKIP() << "loop devices do not work here: " << why.toStdString();
    // Marks at three depths, the mount point itself, a folder and a file, all made at the first
    // place and resolved at the second.
    const QByteArray volumeMark = Bookmark::create(first);
    const QByteArray vaultMark = Bookmark::create(first + "/Vault");
    const QByteArray fileMark = Bookmark::create(first + "/Vault/secret.txt");
    ASSERT_FALSE(volumeMark.isEmpty() || vaultMark.isEmpty() || fileMark.isEmpty());
    ASSERT_TRUE(unmount(first));

    const QString second = "/mnt/second place";
    // An assertion this time and not a skip: the same image was mounted a moment ago, so loop
    // devices do work.
    ASSERT_TRUE(mountLoop(image, second, &why)) << why.toStdString();
    EXPECT_EQ(Bookmark::resolve(volumeMark).toStdString(), second.toStdString());
    EXPECT_EQ(Bookmark::resolve(vaultMark).toStdString(), (second + "/Vault").toStdString());
    EXPECT_EQ(Bookmark::resolve(fileMark).toStdString(), (second + "/Vault/secret.txt").toStdString());

    // A new name in the same folder: the bookmark must follow the file and not the path it was
    // made with.
    ASSERT_TRUE(QFile::rename(second + "/Vault/secret.txt", second + "/Vault/renamed.txt"));
    EXPECT_EQ(Bookmark::resolve(fileMark).toStdString(), (second + "/Vault/renamed.txt").toStdString());

    // Gone altogether: the empty folder left at the old mount point is not taken for the volume.
    ASSERT_TRUE(unmount(second));
    Error error;
    EXPECT_TRUE(Bookmark::resolve(vaultMark, &error).isEmpty());
    EXPECT_TRUE(Bookmark::resolve(volumeMark).isEmpty());
}

TEST_F(PrivateMounts, WalksDoNotEnterAMountPointInsideTheTree)
{
    const QString root = "/mnt/tree";
    QDir().mkpath(root + "/plain");
    // A second file system inside the tree, mounted before the files are made so that hidden.txt
    // lands on it and not in the folder beneath.
    ASSERT_TRUE(mountTmpfs(root + "/inner"));
    QFile(root + "/inner/hidden.txt").open(QIODevice::WriteOnly);
    QFile(root + "/plain/seen.txt").open(QIODevice::WriteOnly);

    QStringList physical;
    NVFileManager::FTSEnumerateAtURL(
        root, [&](const QString &path, bool, NVFileManager::FTSEntryKind kind, qint64, bool *) {
            physical << path.mid(root.size()) + " " + QString::number(int(kind));
        });
    physical.sort();
    // Kind 1 is a folder and 0 a file. The root comes first with an empty path. The mount point
    // /inner is listed as an entry, but hidden.txt on the other file system is not.
    EXPECT_EQ(physical.join(" | ").toStdString(), " 1 | /inner 1 | /plain 1 | /plain/seen.txt 0");

    QStringList bounded;
    NVFileManager::FTSEnumerateSubpathsAtURL(
        root, 3, [&](const QString &subpath, int depth, bool isFolder, bool *, bool *) {
            bounded << subpath + (isFolder ? "/" : "") + "@" + QString::number(depth);
        });
    bounded.sort();
    // This walk leaves the root out and counts depth from 1. A file directly in inner would be at
    // depth 2, within the limit of 3, so it is the mount boundary that keeps hidden.txt out.
    EXPECT_EQ(bounded.join(" | ").toStdString(), "inner/@1 | plain/@1 | plain/seen.txt@2");
}

// An entry on another file system goes to the trash at the top of that file system, never across.
TEST_F(PrivateMounts, TrashOnAnotherVolumeStaysOnThatVolume)
{
    const QString drive = "/mnt/drive";
    ASSERT_TRUE(mountTmpfs(drive));
    const QString uid = QString::number(::getuid());
    // Makes a folder with something in it and trashes it; the answer is the new path, or an empty
    // string on failure.
    const auto trash = [&](const QString &name) {
        QDir().mkpath(drive + "/" + name + "/Vorudoru-less");
        return Trash::moveToTrash(drive + "/" + name).value_or(QString());
    };
    // Returns the second line of a trashinfo file, which follows the group header and holds the
    // Path entry. A file that cannot be read gives an empty array.
    const auto infoPath = [](const QString &infoFile) {
        QFile file(infoFile);
        file.open(QIODevice::ReadOnly);
        const QList<QByteArray> lines = file.readAll().split('\n');
        return lines.size() > 1 ? lines.at(1) : QByteArray();
    };

    // No shared trash: the user's own one at the top, with paths relative to the top.
    EXPECT_EQ(trash("A.qvault").toStdString(), (drive + "/.Trash-" + uid + "/files/A.qvault").toStdString());
    EXPECT_EQ(infoPath(drive + "/.Trash-" + uid + "/info/A.qvault.trashinfo"), "Path=A.qvault");
    struct stat st;
    // lstat() does not follow a symbolic link, so the mode is that of the entry itself. The mask
    // keeps the setuid, setgid and sticky bits, so the mode must be exactly 0700.
    ASSERT_EQ(::lstat(QFile::encodeName(drive + "/.Trash-" + uid).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    // A shared ".Trash" without the sticky bit is not trusted; with it, the user's folder inside it is used.
    ASSERT_EQ(::mkdir(QFile::encodeName(drive + "/.Trash").constData(), 0777), 0);
    // mkdir() applies the umask, so 0777 may come out as 0755; chmod() sets the bits as written.
    ASSERT_EQ(::chmod(QFile::encodeName(drive + "/.Trash").constData(), 0777), 0);
    EXPECT_EQ(trash("B.qvault").toStdString(), (drive + "/.Trash-" + uid + "/files/B.qvault").toStdString());
    ASSERT_EQ(::chmod(QFile::encodeName(drive + "/.Trash").constData(), 01777), 0);
    EXPECT_EQ(trash("C.qvault").toStdString(), (drive + "/.Trash/" + uid + "/files/C.qvault").toStdString());
    // Still relative to the top of the volume, although this trash folder lies one level deeper.
    EXPECT_EQ(infoPath(drive + "/.Trash/" + uid + "/info/C.qvault.trashinfo"), "Path=C.qvault");

    // The home trash received nothing.
    EXPECT_FALSE(QFileInfo::exists(Trash::homeTrashFolder() + "/files"));
}
