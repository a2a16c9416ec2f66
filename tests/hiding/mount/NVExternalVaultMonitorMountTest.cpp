// Vaults on other volumes over real ext4 and FAT file systems on loop devices, in a private mount namespace:
// found and opened as volumes come, created when an item of a volume is first hidden, released as volumes go
// (also when the desktop announces the unmount over udisks2, so that the unmount succeeds) and found again at
// another mount point. Each case skips itself with the reason when root, loop devices or a tool is missing.
#include "../vault/VaultTestSupport.h"
#include "FakeShellServices.h"
#include "hiding/NVDriveAccessController.h"
#include "hiding/vaults/ExternalVaultIndex.h"
#include "hiding/vaults/NVExternalVaultMonitor.h"
#include "hiding/vaults/NVVaultManager.h"
#include "platform/system/Bookmark.h"
#include "platform/system/UnmountNotices.h"
#include "platform/system/VolumeService.h"
#include "vault/NVVault.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <cstring>
#include <sched.h>
#include <sys/mount.h>

using namespace vaulttest;

namespace {

using testsupport::runTool;
using testsupport::findTool;

// Differs from kPassword, which unlockedManager() gives the primary vault, so a vault made with
// this one cannot be opened by the master password and has to go through the password window.
const QString kOtherPassword = QStringLiteral("another one");

// Paths this process holds open at or below `folder`.
QStringList openPathsBelow(const QString &folder)
{
    // Each entry of /proc/self/fd is a link named after a descriptor number and pointing at what
    // is open, so reading the links shows every open file of the process, whichever class opened
    // it.
    QStringList open;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    // QDir::System keeps links whose target does not exist as a file, such as those of sockets and
    // pipes, which Qt would otherwise leave out of the list.
    for (const QString &name : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        const QString target = QFile::symLinkTarget(fds.filePath(name));
        // The slash is added before comparing so that a sibling does not match: for /mnt/Disk,
        // /mnt/Disk/x counts and /mnt/Disk2/x does not.
        if (target == folder || target.startsWith(folder + QLatin1Char('/')))
            open << target;
    }
    return open;
}

QStringList paths(const QList<std::shared_ptr<NVVault>> &vaults)
{
    QStringList list;
    for (const auto &vault : vaults)
        list << vault->vaultPath();
    // Sorted so that tests can compare with a fixed list whatever order the manager keeps: on one
    // volume, /Private/Deep.qvault comes before /Stick.qvault.
    list.sort();
    return list;
}

// The vault password window, answering from a script: what happens while it runs, then the passwords typed in
// turn; cancelled when they are used up.
class ScriptedPasswordWindow : public NVVaultPasswordWindow
{
public:
    // Shared between the test and the windows made from it: the test fills it in before a window
    // can appear and reads the log afterwards, when the window itself may be gone. Passwords are
    // not used up by a window, so a second window would start again from the first one.
    struct Script
    {
        QStringList passwords;
        bool inherit = false;
        std::function<void()> whileShown;
        QStringList log;
    };

    // Keeps only a reference, so the script must outlive the window; the fixture holds it as a
    // member for that reason.
    explicit ScriptedPasswordWindow(Script &script)
        : m_script(script)
    { }
    void setVaultName(const QString &name) override { m_script.log << "window: " + name; }
    void setConnectionBlock(std::function<void(const QString &, bool)> block) override { m_connect = std::move(block); }
    void setCancellationBlock(std::function<void()> block) override { m_cancel = std::move(block); }
    // Only writes to the log. A wrong password does not end the window: runModal() goes on to the
    // next one until close() has been called.
    void vaultConnectionFinishedSuccessfully(bool success) override
    {
        m_script.log << (success ? "accepted" : "wrong password");
    }
    // Runs the whole dialogue before it returns, without an event loop. With the passwords "wrong"
    // and "another one", the first is refused and the loop goes on, the second makes the caller
    // close the window, and the cancellation is skipped. With no passwords at all it cancels at
    // once.
    void runModal() override
    {
        if (m_script.whileShown)
            m_script.whileShown();
        // std::as_const keeps the loop from detaching the shared list, which a range-for over a
        // non-const Qt container would do.
        for (const QString &password : std::as_const(m_script.passwords)) {
            // close() can be called from inside the connection block, so the flag is looked at
            // before each password; without this, passwords after the accepted one would still be
            // sent.
            if (m_closed)
                return;
            m_connect(password, m_script.inherit);
        }
        if (!m_closed)
            m_cancel();
    }
    void close() override { m_closed = true; }

private:
    Script &m_script;
    std::function<void(const QString &, bool)> m_connect;
    std::function<void()> m_cancel;
    bool m_closed = false;
};

// The parameter is the file system to format the images with, "ext4" or "vfat". SetUp only
// prepares the services; a test makes and mounts its image, then calls unlockedManager() and
// loadExternalMountedVaults(), in the order that its case needs, since a volume mounted before
// loading is found by the first look and one mounted later by its arrival.
class ExternalVolumes : public VaultFixture, public ::testing::WithParamInterface<QString>
{
protected:
    void SetUp() override
    {
        if (const std::string why = testsupport::privateMountsUnavailable(); !why.empty())
            GTEST_SKIP() << why;
        if (!QFileInfo::exists(QStringLiteral("/dev/loop-control")))
            GTEST_SKIP() << "no loop devices";
        for (const char *tool : { "mkfs.ext4", "mkfs.vfat" }) {
            if (findTool(QString::fromLatin1(tool)).isEmpty())
                GTEST_SKIP() << tool << " is not installed (e2fsprogs, dosfstools)";
        }
        // The mount points are made inside this tmpfs, so the machine's own /mnt gets no folders
        // from the tests. It can be small because the images themselves lie in the test home.
        if (const std::string why = m_mounts.mountTmpfs(QStringLiteral("/mnt"), "scratch", "size=8m,mode=0755");
            !why.empty())
            GTEST_SKIP() << why;
        VaultFixture::SetUp();
        // One service is shared by the vault engine, the monitor and the tests, so all of them
        // speak of the same volumes.
        m_volumes = std::make_unique<platform::VolumeService>();
        NVVault::setVolumeService(m_volumes.get());
        if (fileSystem() == "vfat" && !kernelMountsVfat())
            GTEST_SKIP() << "this kernel cannot mount vfat";
        m_shell = std::make_unique<FakeShellServices>();
        NVShellServices::Services services;
        // The empty deleters let the shared pointers refer to an object that m_shell alone owns;
        // with the default deleter it would be destroyed twice.
        services.alerts = std::shared_ptr<NVAlertCatalogue>(m_shell.get(), [](NVAlertCatalogue *) {});
        services.panels = std::shared_ptr<NVShellPanels>(m_shell.get(), [](NVShellPanels *) {});
        // Each request gets a new window with its own closed flag, while all windows read and log
        // to the one script of the fixture.
        services.makeVaultPasswordWindow = [this] { return std::make_unique<ScriptedPasswordWindow>(m_window); };
        NVShellServices::install(services);
        m_ready = true;
    }

    void TearDown() override
    {
        // GoogleTest calls TearDown after a skipped SetUp too. The flag is set by SetUp's last
        // statement, so it tells whether there is a manager and shell to take down or only mounts.
        if (!m_ready) {
            m_mounts.unmountAll();
            return;
        }
        // The manager goes first: its vaults keep files open on the volumes and its monitor refers
        // to the volume service and the shell, so the mounts, the service and the shell have to
        // outlast it.
        NVVaultManager::resetSharedInstanceForTesting();
        NVDriveAccessController::resetSharedInstanceForTesting();
        m_shell.reset();
        m_mounts.unmountAll();
        NVVault::setVolumeService(nullptr);
        m_volumes.reset();
        VaultFixture::TearDown();
    }

    QString fileSystem() const { return GetParam(); }

    // Tries a real mount, because having mkfs.vfat says nothing about the kernel's driver. The
    // mount is made and undone here directly and is never entered in m_mounts.
    bool kernelMountsVfat()
    {
        const QString image = makeImage(QStringLiteral("probe"));
        QDir().mkpath(QStringLiteral("/mnt/probe"));
        if (image.isEmpty() || !runTool("mount", { "-o", "loop", image, "/mnt/probe" }))
            return false;
        ::umount2("/mnt/probe", 0);
        return true;
    }

    // A 16 MiB image of the test's file system named `label`.
    QString makeImage(const QString &label)
    {
        // Images of one file system all carry the same fixed UUID or serial number, so a volume's
        // identity does not change from run to run, and two images of one kind mounted together
        // would look like the same volume. The vfat label is put in upper case, so "Fresh" becomes
        // FRESH there.
        const QString image = testsupport::testHome() + "/" + label + ".img";
        QString output;
        // truncate makes a sparse file, so the 16 MiB take up little room until the file system
        // writes to them. A failure here short-circuits the mkfs call below.
        bool made = runTool("truncate", { "-s", "16M", image });
        if (fileSystem() == "vfat")
            made = made && runTool("mkfs.vfat", { "-i", "1A2B3C4D", "-n", label.toUpper(), image }, &output);
        else
            made = made
                && runTool("mkfs.ext4", { "-q", "-F", "-U", "5a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d", "-L", label, image },
                    &output);
        if (!made) {
            ADD_FAILURE() << "mkfs: " << output.toStdString();
            return QString();
        }
        return image;
    }

    bool mountImage(const QString &image, const QString &path)
    {
        QDir().mkpath(path);
        QString why;
        if (!runTool("mount", { "-o", "loop", image, path }, &why)) {
            ADD_FAILURE() << "mount: " << why.toStdString();
            return false;
        }
        // Entered only once the mount has succeeded, so that TearDown undoes it even when the test
        // stops at a failed assertion.
        m_mounts.add(path);
        return true;
    }

    bool unmount(const QString &path, int flags = 0) { return m_mounts.unmount(path, flags); }

    // An image holding vaults (bundle name → password), made on a mount of its own and unmounted again.
    QString makeImageWithVaults(const QString &label, const QMap<QString, QString> &vaults)
    {
        // The vaults are made through NVVault itself and not through the manager or its monitor,
        // so a test that mounts the image starts with vaults that have to be discovered. A name
        // may contain folders, which are created first.
        const QString image = makeImage(label);
        const QString staging = "/mnt/staging";
        if (image.isEmpty() || !mountImage(image, staging))
            return QString();
        for (auto it = vaults.cbegin(); it != vaults.cend(); ++it) {
            QDir().mkpath(QFileInfo(staging + "/" + it.key()).path());
            const auto vault
                = NVVault::createVaultAtURL(QUrl::fromLocalFile(staging + "/" + it.key()), it.value(), nullptr);
            if (!vault) {
                ADD_FAILURE() << "cannot make " << it.key().toStdString();
                return QString();
            }
            // Closes the vault's files; a file left open would make the plain unmount below fail
            // with EBUSY.
            vault->unload();
        }
        EXPECT_TRUE(unmount(staging)) << std::strerror(errno);
        return image;
    }

    // The shared manager holding the master password, with a monitor over this test's volume service.
    NVVaultManager &unlockedManager()
    {
        // Starts from a new shared instance, so no vault or monitor of an earlier case is carried
        // over. The monitor does not come from here: a test gets it by calling
        // loadExternalMountedVaults() on the returned manager, after which monitorOf() can find
        // it.
        NVVaultManager::resetSharedInstanceForTesting();
        NVVaultManager &manager = NVVaultManager::sharedInstance();
        EXPECT_TRUE(manager.createDefaultVaultAtURL(bundleURL(QStringLiteral("Primary.qvault")), kPassword));
        manager.setExternalVaultMonitorFactory([this](NVVaultManager &owner) {
            auto monitor = NVExternalVaultMonitor::create(&owner, *m_volumes);
            // Looked up when the factory runs, so a derived fixture has to set the buses before
            // the test loads the external vaults. Without a system bus the monitor gets no D-Bus
            // notices and learns of an unmount only from the volume service. The nameless
            // connection stands for a session bus that is not there and is not connected.
            if (m_systemBus)
                monitor->setUnmountNotices(std::make_unique<platform::UnmountNoticesDBus>(
                    *m_volumes, *m_systemBus, m_sessionBus.value_or(QDBusConnection(QString()))));
            return monitor;
        });
        return manager;
    }

    static std::shared_ptr<NVExternalVaultMonitor> monitorOf(NVVaultManager &manager)
    {
        // Gives null when the manager has no monitor yet or one of another type.
        return std::dynamic_pointer_cast<NVExternalVaultMonitor>(manager.monitor());
    }

    // The registered vaults that lie on the volume at `mountPoint`.
    static QStringList vaultsOn(NVVaultManager &manager, const QString &mountPoint)
    {
        // Goes by path alone, so it tells through which mount point a vault is registered, also
        // when one file system is mounted twice. The result is sorted, as paths() sorts.
        QStringList found;
        for (const QString &path : paths(manager.vaults())) {
            if (path.startsWith(mountPoint + "/"))
                found << path;
        }
        return found;
    }

    std::unique_ptr<platform::VolumeService> m_volumes;
    std::unique_ptr<FakeShellServices> m_shell;
    // To be filled in before the volume is mounted, since the window can be shown as soon as the
    // monitor notices the volume.
    ScriptedPasswordWindow::Script m_window;
    // Both buses stay empty in this fixture and are set by AnnouncedUnmounts.
    std::optional<QDBusConnection> m_systemBus;
    std::optional<QDBusConnection> m_sessionBus;
    testsupport::MountPoints m_mounts;
    bool m_ready = false;
};

// Takes one volume through three stages: found at /mnt/Stick with a vault in its root, given a
// second vault in a folder, then detached and mounted again at /mnt/Elsewhere. Both vaults must
// come back under the new path, which a stored absolute path could not achieve.
TEST_P(ExternalVolumes, AVolumesVaultsAreFoundReleasedAndFoundAgainAtAnotherMountPoint)
{
    const QString image = makeImageWithVaults("Stick", { { "Stick.qvault", kPassword } });
    ASSERT_FALSE(image.isEmpty());
    const QString first = "/mnt/Stick";
    ASSERT_TRUE(mountImage(image, first));

    NVVaultManager &manager = unlockedManager();
    ASSERT_EQ(manager.loadExternalMountedVaults(), 1u);
    const auto monitor = monitorOf(manager);
    ASSERT_TRUE(monitor);
    ASSERT_EQ(vaultsOn(manager, first), QStringList { first + "/Stick.qvault" });
    EXPECT_TRUE(monitor->mountedVaults().first()->loaded());

    // A vault in a folder, from the save dialog: only the index finds it again.
    ASSERT_TRUE(QDir().mkpath(first + "/Private"));
    platform::Error error;
    const auto deep = monitor->createVaultAtURL(
        QUrl::fromLocalFile(first + "/Private/Deep.qvault"), QUrl::fromLocalFile(first), &error);
    ASSERT_TRUE(deep) << error.description().toStdString();
    // The new vault is returned before it is necessarily registered with the manager, so its
    // arrival is waited for.
    ASSERT_TRUE(testsupport::waitFor([&] { return vaultsOn(manager, first).size() == 2; }));

    // Gone (a plain lazy umount, announced by nobody): released, nothing stays open on it.
    const auto held = monitor->mountedVaults();
    // MNT_DETACH takes the mount out of the tree even while the vaults have files open on it; a
    // plain unmount would be refused as busy.
    ASSERT_TRUE(unmount(first, MNT_DETACH));
    ASSERT_TRUE(testsupport::waitFor([&] { return vaultsOn(manager, first).isEmpty(); }));
    EXPECT_TRUE(monitor->mountedVaults().isEmpty());
    // The copied list keeps the vault objects alive after the monitor has let go of them, so this
    // checks that a release also drops the key and not just the monitor's pointer.
    for (const auto &vault : held)
        EXPECT_FALSE(vault->key().has_value()) << vault->vaultPath().toStdString();

    // Back at another mount point: the same volume, both vaults found again.
    const QString second = "/mnt/Elsewhere";
    ASSERT_TRUE(testsupport::waitFor([&] { return openPathsBelow(first).isEmpty(); }));
    ASSERT_TRUE(mountImage(image, second));
    ASSERT_TRUE(testsupport::waitFor([&] { return vaultsOn(manager, second).size() == 2; }))
        << vaultsOn(manager, second).join(", ").toStdString();
    EXPECT_EQ(vaultsOn(manager, second), QStringList({ second + "/Private/Deep.qvault", second + "/Stick.qvault" }));
    for (const auto &vault : monitor->mountedVaults())
        EXPECT_TRUE(vault->loaded()) << vault->vaultPath().toStdString();
}

TEST_P(ExternalVolumes, HidingFromAFreshVolumeMakesAVaultAtItsRootAndIndexesIt)
{
    const QString image = makeImage("Fresh");
    ASSERT_FALSE(image.isEmpty());
    const QString volume = "/mnt/Fresh";
    ASSERT_TRUE(mountImage(image, volume));
    QFile photo(volume + "/photo.jpg");
    ASSERT_TRUE(photo.open(QIODevice::WriteOnly));
    photo.close();

    NVVaultManager &manager = unlockedManager();
    ASSERT_EQ(manager.loadExternalMountedVaults(), 1u);
    // Declined at the new-drive alert: no vault, and no error either.
    m_shell->yesNoAnswers.push_back(false);
    EXPECT_FALSE(manager.vaultForItemAtURL(QUrl::fromLocalFile(photo.fileName()), nullptr, true));
    // The name offered follows the last folder of the mount point: on vfat the label is FRESH, yet
    // the alert is expected to say Fresh.
    EXPECT_EQ(m_shell->calls(), QStringList { "new drive: Fresh" });
    EXPECT_FALSE(QFileInfo::exists(volume + "/Fresh.qvault"));

    // Accepted: the volume is one this process may write, so no grant of it is asked for.
    m_shell->yesNoAnswers.push_back(true); // the new-drive alert
    const auto vault = manager.vaultForItemAtURL(QUrl::fromLocalFile(photo.fileName()), nullptr, true);
    ASSERT_TRUE(vault);
    EXPECT_EQ(vault->vaultPath(), volume + "/Fresh.qvault");
    // The fake shell's list grows over the whole test, so the first entry is still the declined
    // offer and the second the accepted one. An earlier refusal does not stop the volume from
    // being offered again in a new call.
    EXPECT_EQ(m_shell->calls(), QStringList({ "new drive: Fresh", "new drive: Fresh" }));
    ASSERT_TRUE(testsupport::waitFor([&] { return manager.vaults().contains(vault); }));

    // The next item of the volume goes to the same vault without a question.
    EXPECT_EQ(manager.vaultForItemAtURL(QUrl::fromLocalFile(photo.fileName()), nullptr, true), vault);
    // Still two, so the third request was answered by the registered vault alone.
    EXPECT_EQ(m_shell->calls().size(), 2);

    // A separate object that reads what was stored, so the checks below do not depend on what the
    // monitor keeps in memory.
    ExternalVaultIndex index;
    ASSERT_TRUE(index.read());
    ASSERT_EQ(index.volumes().size(), 1);
    EXPECT_EQ(index.volumes().first().uuid, m_volumes->volumeUUID(m_volumes->volumeForPath(volume)));
    // Without this, two empty UUIDs would satisfy the comparison above and the volume could not be
    // recognised later.
    EXPECT_FALSE(index.volumes().first().uuid.isEmpty());
    ASSERT_EQ(index.volumes().first().vaultBookmarks.size(), 1);
    // The index keeps a bookmark, not a plain path, so it is resolved against the mounted volumes
    // before it is compared.
    EXPECT_EQ(platform::Bookmark::resolve(index.volumes().first().vaultBookmarks.first(), *m_volumes),
        volume + "/Fresh.qvault");
}

// Runs every case of the suite once for each file system. The last argument turns the parameter
// into the end of the test's name, which may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(FileSystems, ExternalVolumes,
    ::testing::Values(QStringLiteral("ext4"), QStringLiteral("vfat")),
    [](const auto &info) { return info.param.toStdString(); });

// A suite of its own because an instantiation applies to all the cases of a suite: the cases below
// run on ext4 only, while those above also run on vfat.
class OneVolume : public ExternalVolumes
{
};

TEST_P(OneVolume, AVaultUnderAnotherPasswordAsksForItsOwnAndThenTakesTheMasterPassword)
{
    const QString image = makeImageWithVaults("Disk", { { "Other.qvault", kOtherPassword } });
    ASSERT_FALSE(image.isEmpty());
    NVVaultManager &manager = unlockedManager();
    // Returns 1 although no volume is mounted at this point, so the number is not a count of
    // vaults found on volumes.
    ASSERT_EQ(manager.loadExternalMountedVaults(), 1u);

    m_window.passwords = QStringList { "wrong", kOtherPassword };
    // Passed along with each password typed; it asks for the vault to take over the master
    // password, which the end of the test checks.
    m_window.inherit = true;
    const QString volume = "/mnt/Disk";
    ASSERT_TRUE(mountImage(image, volume));
    ASSERT_TRUE(testsupport::waitFor([&] { return vaultsOn(manager, volume).size() == 1; }));
    // The accepted password leaves no line of its own: the window is closed instead of being told
    // of the success, so the log ends with the one refusal.
    EXPECT_EQ(m_window.log, QStringList({ "window: Other", "wrong password" }));

    const auto other = NVVault::vaultAtURL(QUrl::fromLocalFile(volume + "/Other.qvault"));
    ASSERT_TRUE(other);
    // Opening with kPassword, which could not open this vault when the image was made, shows that
    // the password was changed in the vault itself and not just remembered by the manager.
    EXPECT_TRUE(other->openWithPassword(kPassword));
    other->unload();
}

// Covers re-entry into the monitor: it is still busy opening the volume's vault when the unmount
// is delivered to it. Acting on that at once would release nothing, and the vault opened a moment
// later would stay held for a volume that has gone.
TEST_P(OneVolume, AnUnmountArrivingWhileThePasswordWindowRunsIsHandledAfterIt)
{
    const QString image = makeImageWithVaults("Disk", { { "Other.qvault", kOtherPassword } });
    ASSERT_FALSE(image.isEmpty());
    NVVaultManager &manager = unlockedManager();
    ASSERT_EQ(manager.loadExternalMountedVaults(), 1u);
    const auto monitor = monitorOf(manager);

    const QString volume = "/mnt/Disk";
    m_window.passwords = QStringList { kOtherPassword };
    // Calls the monitor directly and leaves the file system mounted, so an open file would still
    // show up under the volume's path in the checks below.
    m_window.whileShown = [&] {
        // The volume service delivers the volume's unmount from the window's event loop.
        monitor->volumeDidUnmount(m_volumes->volumeForPath(volume));
    };
    ASSERT_TRUE(mountImage(image, volume));
    ASSERT_TRUE(testsupport::waitFor([&] { return !m_window.log.isEmpty(); }));

    // Opened in the window, then released by the unmount that waited for it: never held for a gone volume.
    EXPECT_TRUE(vaultsOn(manager, volume).isEmpty());
    EXPECT_TRUE(monitor->mountedVaults().isEmpty());
    EXPECT_TRUE(openPathsBelow(volume).isEmpty()) << openPathsBelow(volume).join(", ").toStdString();
}

// A bind mount shows the same file system, and so the same vault, under a second path. Opening it
// through both would give two vault objects over the same files.
TEST_P(OneVolume, OneFileSystemMountedAtTwoPlacesIsOpenedOnceAndKeptThroughTheOther)
{
    const QString image = makeImageWithVaults("Disk", { { "Stick.qvault", kPassword } });
    ASSERT_FALSE(image.isEmpty());
    ASSERT_TRUE(mountImage(image, "/mnt/A"));
    QDir().mkpath("/mnt/B");
    ASSERT_TRUE(runTool("mount", { "--bind", "/mnt/A", "/mnt/B" }));
    // The bind mount did not go through mountImage(), so it has to be entered by hand to be
    // undone.
    m_mounts.add("/mnt/B");

    NVVaultManager &manager = unlockedManager();
    ASSERT_EQ(manager.loadExternalMountedVaults(), 1u);
    // Which of the two places is used is left open; only the total is fixed. The next lines work
    // out the one in use: if /mnt/A holds no vault, it is /mnt/B.
    EXPECT_EQ(vaultsOn(manager, "/mnt/A").size() + vaultsOn(manager, "/mnt/B").size(), 1);

    const QString held = vaultsOn(manager, "/mnt/A").isEmpty() ? "/mnt/B" : "/mnt/A";
    const QString other = held == "/mnt/A" ? "/mnt/B" : "/mnt/A";
    ASSERT_TRUE(unmount(held, MNT_DETACH));
    // No new mount takes place here: losing the place in use has to make the monitor look for the
    // vault at the one that remains.
    ASSERT_TRUE(testsupport::waitFor([&] { return vaultsOn(manager, other).size() == 1; }));
    EXPECT_TRUE(vaultsOn(manager, held).isEmpty());
    EXPECT_EQ(monitorOf(manager)->mountedVaults().size(), 1);
    EXPECT_TRUE(monitorOf(manager)->mountedVaults().first()->loaded());
}

INSTANTIATE_TEST_SUITE_P(Ext4, OneVolume, ::testing::Values(QStringLiteral("ext4")),
    [](const auto &info) { return info.param.toStdString(); });

// A private system bus with python-dbusmock in the place of udisks2; jobs are announced by a small peer.
class AnnouncedUnmounts : public ExternalVolumes
{
protected:
    // Runs once for the suite, as starting a bus and a Python process for each case would be slow.
    // The order is fixed: the daemon prints its address, the mock needs that address in its
    // environment, and ready becomes true only when the mock owns its name. If a step fails, ready
    // stays false and each case skips itself.
    static void SetUpTestSuite()
    {
        daemon = new QProcess;
        // The session configuration lets any client own any name, so the mock can take the udisks2
        // name, which a normal system bus keeps for privileged services.
        daemon->start(QStringLiteral("dbus-daemon"),
            { QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address") });
        if (!daemon->waitForStarted(5000))
            return;
        // Waits for the address line at most 50 times 100 ms, so about five seconds.
        for (int i = 0; i < 50 && !daemon->canReadLine(); ++i)
            daemon->waitForReadyRead(100);
        address = QString::fromLocal8Bit(daemon->readLine()).trimmed();
        if (address.isEmpty())
            return;
        udisks = new QProcess;
        udisks->setProcessEnvironment(busEnvironment());
        udisks->start(QStringLiteral("/usr/bin/python3"),
            { "-m", "dbusmock", "--system", "org.freedesktop.UDisks2", "/org/freedesktop/UDisks2",
                "org.freedesktop.UDisks2.Manager" });
        // Qt keeps the connection under this name, so SetUp gets the same one back by constructing
        // a QDBusConnection from the name alone.
        const QDBusConnection bus = QDBusConnection::connectToBus(address, QStringLiteral("nivello-test-system"));
        ready = testsupport::waitFor(
            [&] { return bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.UDisks2")); });
    }

    static void TearDownTestSuite()
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("nivello-test-system"));
        // The mock goes before the bus it is connected to. Either pointer may be null when the
        // suite's start stopped early.
        for (QProcess *process : { udisks, daemon }) {
            if (process) {
                process->kill();
                process->waitForFinished(2000);
            }
            delete process;
        }
        udisks = daemon = nullptr;
    }

    void SetUp() override
    {
        if (!ready)
            GTEST_SKIP() << "no private D-Bus with a mock udisks2 here (dbus-daemon, python3-dbusmock)";
        // A skip inside the base class returns only from that function, so the lines below still
        // run; they do no more than set fields.
        ExternalVolumes::SetUp();
        m_systemBus = QDBusConnection(QStringLiteral("nivello-test-system"));
        m_sessionBus = m_systemBus; // the one private bus also carries what gvfs sends on the session bus
        ++jobNumber; // one job object per case on the shared mock
    }

    static QProcessEnvironment busEnvironment()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Sends programs that ask for the system bus to the private one, so neither the mock nor
        // the peers touch the machine's real udisks2.
        environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), address);
        return environment;
    }

    // udisks2 starts (InterfacesAdded of a job naming the volume's block device) or ends a job.
    bool announce(const QString &step, const QString &device)
    {
        // "start" adds the job object to the mock and signals it; any other step signals Completed
        // on that object, with success only for "succeeded". An end therefore needs a start before
        // it in the same case. For /dev/loop3 the job names the object block_devices/loop3, from
        // which the monitor's side has to work out the device again.
        const QString job = QString::number(jobNumber);
        static const QString peer = QStringLiteral(R"(
import sys, dbus
step, job, device = sys.argv[1], '/org/freedesktop/UDisks2/jobs/' + sys.argv[2], sys.argv[3]
bus = dbus.SystemBus()
root = dbus.Interface(bus.get_object('org.freedesktop.UDisks2', '/org/freedesktop/UDisks2'), 'org.freedesktop.DBus.Mock')
block = dbus.ObjectPath('/org/freedesktop/UDisks2/block_devices/' + device.rsplit('/', 1)[1])
props = dbus.Dictionary({'Operation': 'filesystem-unmount', 'Objects': dbus.Array([block], signature='o')},
                        signature='sv')
if step == 'start':
    root.AddObject(job, 'org.freedesktop.UDisks2.Job', props, dbus.Array([], signature='(ssss)'))
    root.EmitSignal('org.freedesktop.DBus.ObjectManager', 'InterfacesAdded', 'oa{sa{sv}}',
                    [dbus.ObjectPath(job), dbus.Dictionary({'org.freedesktop.UDisks2.Job': props}, signature='sa{sv}')])
else:
    mock = dbus.Interface(bus.get_object('org.freedesktop.UDisks2', job), 'org.freedesktop.DBus.Mock')
    mock.EmitSignal('org.freedesktop.UDisks2.Job', 'Completed', 'bs', [step == 'succeeded', 'target is busy'])
)");
        QString output;
        const bool ok
            = runTool(QStringLiteral("/usr/bin/python3"), { "-c", peer, step, job, device }, &output, busEnvironment());
        if (!ok)
            ADD_FAILURE() << output.toStdString();
        return ok;
    }

    static inline QProcess *daemon = nullptr;
    static inline QProcess *udisks = nullptr;
    static inline QString address;
    static inline bool ready = false;
    // Raised before each case, so the first uses job 1. A number used again would clash with the
    // object left on the shared mock by an earlier case.
    static inline int jobNumber = 0;
};

TEST_P(AnnouncedUnmounts, AnAnnouncedUnmountClosesEverythingOnTheVolumeSoItSucceeds)
{
    const QString image = makeImageWithVaults("Disk", { { "Stick.qvault", kPassword } });
    ASSERT_FALSE(image.isEmpty());
    const QString volume = "/mnt/Disk";
    ASSERT_TRUE(mountImage(image, volume));
    NVVaultManager &manager = unlockedManager();
    ASSERT_EQ(manager.loadExternalMountedVaults(), 1u);
    ASSERT_EQ(vaultsOn(manager, volume).size(), 1);
    ASSERT_FALSE(openPathsBelow(volume).isEmpty()); // the vault's index is open
    // Calls the system directly and not through unmount(), and shows that the vault really keeps
    // the volume busy: without this, the success at the end would prove nothing about the
    // announcement. errno is read straight afterwards, before another call can change it.
    EXPECT_NE(::umount2(QFile::encodeName(volume).constData(), 0), 0); // so an unannounced unmount is refused
    EXPECT_EQ(errno, EBUSY);

    // The source is the loop device behind the mount, and it is by this device that the job and
    // the volume are matched.
    ASSERT_TRUE(announce("start", m_volumes->volumeForPath(volume).source));
    ASSERT_TRUE(testsupport::waitFor([&] { return vaultsOn(manager, volume).isEmpty(); }));
    EXPECT_TRUE(openPathsBelow(volume).isEmpty()) << openPathsBelow(volume).join(", ").toStdString();
    EXPECT_TRUE(unmount(volume)) << std::strerror(errno);
}

TEST_P(AnnouncedUnmounts, AnAnnouncedUnmountThatFailsLeavesTheVaultsLoaded)
{
    const QString image = makeImageWithVaults("Disk", { { "Stick.qvault", kPassword } });
    ASSERT_FALSE(image.isEmpty());
    const QString volume = "/mnt/Disk";
    ASSERT_TRUE(mountImage(image, volume));
    NVVaultManager &manager = unlockedManager();
    ASSERT_EQ(manager.loadExternalMountedVaults(), 1u);
    const auto monitor = monitorOf(manager);
    // Taken once and used for both announcements, so the end of the job names the same device as
    // its start.
    const QString device = m_volumes->volumeForPath(volume).source;

    ASSERT_TRUE(announce("start", device));
    ASSERT_TRUE(testsupport::waitFor([&] { return vaultsOn(manager, volume).isEmpty(); }));
    EXPECT_TRUE(monitor->mountedVaults().isEmpty()); // released whole, not held unloaded

    ASSERT_TRUE(announce("failed", device));
    // The file system was mounted the whole time, so no volume arrives; the failed job alone has
    // to bring the vaults back.
    ASSERT_TRUE(testsupport::waitFor([&] { return vaultsOn(manager, volume).size() == 1; }));
    ASSERT_EQ(monitor->mountedVaults().size(), 1);
    EXPECT_TRUE(monitor->mountedVaults().first()->loaded());
    // The password script is empty here, so a window could only have been cancelled: the key has
    // returned without a question to the user.
    EXPECT_TRUE(monitor->mountedVaults().first()->key().has_value());
}

// A locked item puts the release off. The announcement comes while the item is locked and must
// leave the vault whole; the unlocking then has to finish the release without a second
// announcement.
TEST_P(AnnouncedUnmounts, AVaultHeldByAnOperationIsReleasedWholeOnceTheOperationLetsGo)
{
    const QString image = makeImageWithVaults("Disk", { { "Stick.qvault", kPassword } });
    ASSERT_FALSE(image.isEmpty());
    const QString volume = "/mnt/Disk";
    ASSERT_TRUE(mountImage(image, volume));
    NVVaultManager &manager = unlockedManager();
    ASSERT_EQ(manager.loadExternalMountedVaults(), 1u);
    // value(0) gives a null pointer for an empty list, which the next line turns into a plain test
    // failure.
    const auto vault = monitorOf(manager)->mountedVaults().value(0);
    ASSERT_TRUE(vault);
    const auto item = addStoredItem(*vault, volume + "/photo.jpg");
    ASSERT_TRUE(item);
    item->setLocked(true); // as a running hide holds its item

    // Hears the announcement after the monitor (listeners are called in the order they came).
    struct Announced : platform::VolumeListener
    {
        void volumeWillUnmount(const platform::Volume &) override { ++count; }
        int count = 0;
    } announced;
    m_volumes->addListener(&announced);
    // The listener is a local object, so it must be removed before it is destroyed, also when an
    // assertion returns early. The guard is declared after it and therefore runs first.
    const auto stopListening = qScopeGuard([&] { m_volumes->removeListener(&announced); });
    ASSERT_TRUE(announce("start", m_volumes->volumeForPath(volume).source));
    // Once this listener has been called, the monitor has already had its turn, so a vault that is
    // still registered was kept on purpose and is not just waiting to be released.
    ASSERT_TRUE(testsupport::waitFor([&] { return announced.count == 1; }));
    // Held by the operation: still registered and loaded, never half released.
    EXPECT_EQ(vaultsOn(manager, volume).size(), 1);
    EXPECT_TRUE(vault->loaded());
    EXPECT_TRUE(vault->key().has_value());

    item->setLocked(false); // the operation ended (cancelled and rolled back)
    ASSERT_TRUE(testsupport::waitFor([&] { return vaultsOn(manager, volume).isEmpty(); }));
    EXPECT_FALSE(vault->key().has_value());
    EXPECT_TRUE(openPathsBelow(volume).isEmpty()) << openPathsBelow(volume).join(", ").toStdString();
    EXPECT_TRUE(unmount(volume)) << std::strerror(errno);
}

TEST_P(AnnouncedUnmounts, GvfsPreUnmountReleasesTheVolumeSoItsUnmountSucceeds)
{
    const QString image = makeImageWithVaults("Disk", { { "Stick.qvault", kPassword } });
    ASSERT_FALSE(image.isEmpty());
    const QString volume = "/mnt/Disk";
    ASSERT_TRUE(mountImage(image, volume));
    NVVaultManager &manager = unlockedManager();
    ASSERT_EQ(manager.loadExternalMountedVaults(), 1u);
    ASSERT_EQ(vaultsOn(manager, volume).size(), 1);

    // What gvfs's volume monitor sends before a GIO program unmounts: the mount record with its root URI.
    static const QString gvfs = QStringLiteral(R"(
import sys, dbus, dbus.lowlevel
bus = dbus.SystemBus()
signal = dbus.lowlevel.SignalMessage('/org/gtk/Private/RemoteVolumeMonitor',
                                     'org.gtk.Private.RemoteVolumeMonitor', 'MountPreUnmount')
mount = dbus.Struct(('0x55d1', 'Disk', '. GThemedIcon drive-removable-media', '', '', 'file://' + sys.argv[1],
                     True, '0x55c0', dbus.Array([], signature='s'), 'gvfs.time_detected_usec.1',
                     dbus.Dictionary({}, signature='sv')), signature='ssssssbsassa{sv}')
signal.append('org.gtk.vfs.UDisks2VolumeMonitor', '0x55d1', mount, signature='ss(ssssssbsassa{sv})')
bus.send_message(signal)
bus.flush()
)");
    QString output;
    ASSERT_TRUE(runTool(QStringLiteral("/usr/bin/python3"), { "-c", gvfs, volume }, &output, busEnvironment()))
        << output.toStdString();
    ASSERT_TRUE(testsupport::waitFor([&] { return vaultsOn(manager, volume).isEmpty(); }));
    EXPECT_TRUE(openPathsBelow(volume).isEmpty()) << openPathsBelow(volume).join(", ").toStdString();
    EXPECT_TRUE(unmount(volume)) << std::strerror(errno);
}

INSTANTIATE_TEST_SUITE_P(Ext4, AnnouncedUnmounts, ::testing::Values(QStringLiteral("ext4")),
    [](const auto &info) { return info.param.toStdString(); });

TEST(UnmountNotices, BlockObjectPathsNameTheirDevices)
{
    // In these object paths an underscore and two hex digits stand for one character: _2d is a
    // hyphen, so dm_2d0 gives dm-0. _2f would be a slash and gives an empty result, as does a path
    // that is not under block_devices.
    const QList<std::pair<QString, QString>> cases {
        { "/org/freedesktop/UDisks2/block_devices/sdb1", "/dev/sdb1" },
        { "/org/freedesktop/UDisks2/block_devices/dm_2d0", "/dev/dm-0" },
        { "/org/freedesktop/UDisks2/block_devices/loop7", "/dev/loop7" },
        { "/org/freedesktop/UDisks2/drives/Some_Drive", "" },
        { "/org/freedesktop/UDisks2/block_devices/a_2fb", "" }, // a slash never leaves /dev
    };
    for (const auto &[path, device] : cases)
        EXPECT_EQ(platform::UnmountNoticesDBus::deviceForBlockObjectPath(path), device) << path.toStdString();
}

} // namespace
