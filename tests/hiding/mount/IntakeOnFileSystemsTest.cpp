// Items handed over from the kinds of file system a machine mounts besides its start-up volume, each made in a
// private mount namespace: a tmpfs and an ext4 loop image mounted outside the drives' folders (as /tmp or a
// second internal disk are), and a bind mount of a folder of the start-up file system. None is dropped in
// silence: a local file system the user may write is offered a vault of its own as a drive is, and the items
// are hidden there; the start-up file system, wherever it is mounted, keeps its items in the primary vault.
// Needs root, loop devices and mkfs.ext4; each case skips itself with the reason when something is missing.
#include "../vault/VaultTestSupport.h"
#include "FakeShellServices.h"
#include "HidingTestSupport.h"
#include "TemporaryLocations.h"
#include "hiding/NVDriveAccessController.h"
#include "hiding/intake/NVAddRemoveItemsWorker.h"
#include "hiding/operations/NVHideManager.h"
#include "hiding/vaults/NVExternalVaultMonitor.h"
#include "hiding/vaults/NVVaultManager.h"
#include "platform/system/VolumeService.h"
#include "vault/NVVault.h"
#include "vault/items/NVItem.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

using testsupport::runTool;
using testsupport::findTool;

using namespace vaulttest;

QString writeFile(const QString &path)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write("contents of " + path.toUtf8());
    return path;
}

// The calls of the shell that name items or vaults; access grants (their answers scripted) left out.
QStringList told(const QStringList &calls)
{
    QStringList kept;
    for (const QString &call : calls) {
        if (!call.startsWith(QLatin1String("grant panel")) && !call.startsWith(QLatin1String("ask access")))
            kept << call;
    }
    return kept;
}

class IntakeOnFileSystems : public VaultFixture
{
protected:
    void SetUp() override
    {
        if (const std::string why = testsupport::privateMountsUnavailable(); !why.empty())
            GTEST_SKIP() << why;
        // The test's mount points lie in a tmpfs of their own over /srv, seen only in this namespace.
        if (const std::string why = m_mounts.mountTmpfs(QStringLiteral("/srv"), "scratch", "size=16m,mode=0755");
            !why.empty())
            GTEST_SKIP() << why;
        VaultFixture::SetUp();
        m_volumes = std::make_unique<platform::VolumeService>();
        NVVault::setVolumeService(m_volumes.get());
        m_shell = std::make_unique<FakeShellServices>();
        NVHideManager::sharedInstance().setDelegate(m_delegate);

        NVVaultManager::resetSharedInstanceForTesting();
        NVVaultManager &manager = NVVaultManager::sharedInstance();
        ASSERT_TRUE(manager.createDefaultVaultAtURL(bundleURL(QStringLiteral("Primary.qvault")), kPassword));
        hidingtest::installTemporaryLocations(*manager.defaultVault());
        manager.setExternalVaultMonitorFactory(
            [this](NVVaultManager &owner) { return NVExternalVaultMonitor::create(&owner, *m_volumes); });
        ASSERT_EQ(manager.loadExternalMountedVaults(), 1u);
        m_ready = true;
    }

    void TearDown() override
    {
        if (m_ready) {
            EXPECT_TRUE(testsupport::waitFor([] { return !NVHideManager::sharedInstance().isProcessing(); },
                std::chrono::seconds(120)));
            EXPECT_TRUE(hidingtest::waitForEraser());
            NVVaultManager::resetSharedInstanceForTesting();
            NVDriveAccessController::resetSharedInstanceForTesting();
            NVHideManager::sharedInstance().setDelegate(nullptr);
            m_shell.reset();
            NVVault::setVolumeService(nullptr);
            m_volumes.reset();
            VaultFixture::TearDown();
        }
        m_mounts.unmountAll();
    }

    // A 16 MiB ext4 image with `label`, mounted at `path`; the reason it could not be, empty on success.
    std::string mountExt4(const QString &label, const QString &path)
    {
        if (!QFileInfo::exists(QStringLiteral("/dev/loop-control")))
            return "no loop devices";
        if (findTool(QStringLiteral("mkfs.ext4")).isEmpty())
            return "mkfs.ext4 is not installed (e2fsprogs)";
        const QString image = testsupport::testHome() + "/" + label + ".img";
        QString output;
        if (!runTool("truncate", { "-s", "16M", image }) || !runTool("mkfs.ext4", { "-q", "-F", "-L", label, image }, &output))
            return "mkfs: " + output.toStdString();
        QDir().mkpath(path);
        if (!runTool("mount", { "-o", "loop", image, path }, &output))
            return "mount: " + output.toStdString();
        m_mounts.add(path);
        return std::string();
    }

    std::shared_ptr<hidingtest::AcceptingDelegate> m_delegate = std::make_shared<hidingtest::AcceptingDelegate>();
    std::unique_ptr<platform::VolumeService> m_volumes;
    std::unique_ptr<FakeShellServices> m_shell;
    testsupport::MountPoints m_mounts;
    bool m_ready = false;
};

} // namespace

TEST_F(IntakeOnFileSystems, EveryKindOfFileSystemGivesItsItemsAVaultOrSaysWhyNot)
{
    // Alone in its process: a mount namespace belongs to the thread that entered it and to threads it starts later.
    // After the bundle mount tests in the same process, the engine's lasting worker threads were started in their
    // namespace and do not see this test's file systems, so the tmpfs case's hides never finish.
    if (!testsupport::runsInFreshProcess())
        return;
    NVVaultManager &manager = NVVaultManager::sharedInstance();
    const QString startupFolder = testsupport::testHome() + "/bound-source";
    QDir().mkpath(startupFolder);
    const struct
    {
        const char *kind;
        std::function<std::string()> mount;
        QString mountPoint;
        bool offered; // the user is offered a vault of the volume's own
        QString vault; // where the items are hidden
    } cases[] = {
        { "tmpfs", [&] { return m_mounts.mountTmpfs("/srv/Scratch", "scratch-files", "size=8m,mode=0777"); },
            "/srv/Scratch", true, "/srv/Scratch/Scratch.qvault" },
        { "ext4 loop image", [&] { return mountExt4("Second", "/srv/Second"); }, "/srv/Second", true,
            "/srv/Second/Second.qvault" },
        { "bind mount of the start-up file system", [&] { return m_mounts.bind(startupFolder, "/srv/Bound"); },
            "/srv/Bound", false, manager.defaultVault()->vaultPath() },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kind);
        if (const std::string why = c.mount(); !why.empty()) {
            ADD_FAILURE() << why;
            continue;
        }
        const QString volumeName = QFileInfo(c.mountPoint).fileName();
        const QStringList paths
            = { writeFile(c.mountPoint + "/a.txt"), writeFile(c.mountPoint + "/folder/b.txt"), writeFile(c.mountPoint + "/c") };
        const auto before = m_shell->calls().size();
        m_shell->yesNoAnswers = { true }; // the offer of a vault on the volume

        const auto items = NVAddRemoveItemsWorker::create()->addFilesURLs(
            { QUrl::fromLocalFile(paths[0]), QUrl::fromLocalFile(c.mountPoint + "/folder"),
                QUrl::fromLocalFile(paths[2]) },
            nullptr, nullptr, nullptr, true);
        // The volume is one this process may write: no grant of it is asked for.
        EXPECT_EQ(m_shell->calls().mid(before), c.offered ? QStringList { "new drive: " + volumeName } : QStringList());
        ASSERT_EQ(items.size(), 3);
        for (const auto &item : items)
            EXPECT_EQ(item->parentVault()->vaultPath(), c.vault) << item->originPath().toStdString();
        ASSERT_TRUE(testsupport::waitFor(
            [&] {
                return std::all_of(items.cbegin(), items.cend(), [](const auto &item) { return item->isHidden(); });
            },
            std::chrono::seconds(120)));
        for (const QString &path : paths)
            EXPECT_FALSE(QFileInfo::exists(path)) << path.toStdString();
        EXPECT_TRUE(manager.vaults().contains(items.first()->parentVault()));
        m_shell->yesNoAnswers.clear();
    }
}

// Declining the vault offered for a volume is the user's answer: nothing is hidden there, no alert follows, and
// the drop's other items of that volume are not offered one again.
TEST_F(IntakeOnFileSystems, ADeclinedVaultIsOfferedOncePerDrop)
{
    ASSERT_EQ(m_mounts.mountTmpfs("/srv/Spare", "spare-files", "size=8m,mode=0777"), std::string());
    const QList<QUrl> dropped = { QUrl::fromLocalFile(writeFile("/srv/Spare/a.txt")),
        QUrl::fromLocalFile(writeFile("/srv/Spare/b.txt")), QUrl::fromLocalFile(writeFile("/srv/Spare/c.txt")) };
    m_shell->yesNoAnswers = { false };

    const auto items = NVAddRemoveItemsWorker::create()->addFilesURLs(dropped, nullptr, nullptr, nullptr, true);
    EXPECT_TRUE(items.isEmpty());
    EXPECT_EQ(told(m_shell->calls()), QStringList { "new drive: Spare" });
    EXPECT_FALSE(QFileInfo::exists("/srv/Spare/Spare.qvault"));
    for (const QUrl &url : dropped)
        EXPECT_TRUE(QFileInfo::exists(url.toLocalFile()));
}
