// Hiding a file from a real second volume (an ext4 image on a loop device, in a private mount namespace) where
// no vault can be made under the volume's name at its root: the new-drive alert, no grant panel (this process may
// write the volume), then the real save dialog of the volume, whose answer becomes the volume's vault. Skips itself
// with the reason when root, loop devices or mkfs.ext4 are missing.
#include "VaultTestSupport.h"
#include "hiding/NVDriveAccessController.h"
#include "hiding/NVShellServices.h"
#include "hiding/vaults/NVExternalVaultMonitor.h"
#include "hiding/vaults/NVVaultManager.h"
#include "platform/system/VolumeService.h"
#include "shell/NVAlertManager.h"
#include "shell/vaultwindows/NVShellPanelsController.h"
#include "shell/vaultwindows/NVVaultPasswordController.h"
#include "shell/vaultwindows/NVVaultSaveDialog.h"
#include "vault/NVVault.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstring>
#include <sys/mount.h>

using namespace vaulttest;

namespace {

using testsupport::runTool;
using testsupport::findTool;

class RecordingPresenter final : public NVAlertPresenter
{
public:
    QStringList shown;
    NVAlertResponse runAlert(const NVAlert &alert) override
    {
        shown << alert.messageText;
        return { 1, false };
    }
    std::optional<QString> chooseFolder(const QString &) override { return std::nullopt; }
};

// Each time a top-level widget of type T is up, runs the next of `steps` on it; answers the driver, gone once the
// steps ran or after 30 s.
template <typename T> QPointer<QTimer> driveEach(QList<std::function<void(T *)>> steps)
{
    auto *timer = new QTimer(QCoreApplication::instance());
    auto remaining = std::make_shared<QList<std::function<void(T *)>>>(std::move(steps));
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, remaining, tries] {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *found = dynamic_cast<T *>(widget);
            if (!found || !found->isVisible() || found->property("nvDriven").toBool())
                continue;
            found->setProperty("nvDriven", true);
            remaining->takeFirst()(found);
            if (remaining->isEmpty()) {
                timer->stop();
                timer->deleteLater();
            }
            return;
        }
        if (++*tries > 1500) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(20);
    return timer;
}

class ExternalVaultDialogs : public VaultFixture
{
protected:
    void SetUp() override
    {
        if (const std::string why = testsupport::privateMountsUnavailable(); !why.empty())
            GTEST_SKIP() << why;
        if (!QFileInfo::exists(QStringLiteral("/dev/loop-control")))
            GTEST_SKIP() << "no loop devices";
        if (findTool(QStringLiteral("mkfs.ext4")).isEmpty())
            GTEST_SKIP() << "mkfs.ext4 is not installed (e2fsprogs)";
        if (const std::string why = m_mounts.mountTmpfs(QStringLiteral("/mnt"), "scratch", "size=8m,mode=0755");
            !why.empty())
            GTEST_SKIP() << why;
        VaultFixture::SetUp();
        m_volumes = std::make_unique<platform::VolumeService>();
        NVVault::setVolumeService(m_volumes.get());
        NVAlertManager::setPresenter(m_presenter);
        NVShellServices::Services services;
        services.alerts = NVAlertManager::alertCatalogue();
        services.panels = std::make_shared<NVShellPanelsController>();
        services.makeVaultPasswordWindow = [] { return std::make_unique<NVVaultPasswordController>(); };
        NVShellServices::install(services);
        m_ready = true;
    }

    void TearDown() override
    {
        if (m_ready) {
            NVVaultManager::resetSharedInstanceForTesting();
            NVDriveAccessController::resetSharedInstanceForTesting();
            NVShellServices::uninstall();
            NVAlertManager::setPresenter(nullptr);
        }
        m_mounts.unmountAll();
        if (m_ready) {
            NVVault::setVolumeService(nullptr);
            m_volumes.reset();
            VaultFixture::TearDown();
        }
    }

    // A 16 MiB ext4 image named `label`, holding vaults (bundle name → password); empty on failure.
    QString makeImage(const QString &label, const QMap<QString, QString> &vaults = {})
    {
        const QString image = testsupport::testHome() + "/" + label + ".img";
        QString output;
        if (!runTool("truncate", { "-s", "16M", image })
            || !runTool("mkfs.ext4", { "-q", "-F", "-L", label, image }, &output)) {
            ADD_FAILURE() << "mkfs: " << output.toStdString();
            return QString();
        }
        if (vaults.isEmpty())
            return image;
        const QString staging = QStringLiteral("/mnt/staging");
        if (mountImage(image, staging).isEmpty())
            return QString();
        for (auto it = vaults.cbegin(); it != vaults.cend(); ++it) {
            const auto vault
                = NVVault::createVaultAtURL(QUrl::fromLocalFile(staging + "/" + it.key()), it.value(), nullptr);
            if (!vault) {
                ADD_FAILURE() << "cannot make " << it.key().toStdString();
                return QString();
            }
            vault->unload();
        }
        if (!m_mounts.unmount(staging)) {
            ADD_FAILURE() << "umount: " << std::strerror(errno);
            return QString();
        }
        return image;
    }

    QString mountImage(const QString &image, const QString &mountPoint)
    {
        QString output;
        QDir().mkpath(mountPoint);
        if (!runTool("mount", { "-o", "loop", image, mountPoint }, &output)) {
            ADD_FAILURE() << "mount: " << output.toStdString();
            return QString();
        }
        m_mounts.add(mountPoint);
        return mountPoint;
    }

    QString mountVolume(const QString &label)
    {
        const QString image = makeImage(label);
        return image.isEmpty() ? QString() : mountImage(image, "/mnt/" + label);
    }

    // The shared manager holding the master password, with a monitor over this test's volume service.
    NVVaultManager &unlockedManager()
    {
        NVVaultManager::resetSharedInstanceForTesting();
        NVVaultManager &manager = NVVaultManager::sharedInstance();
        EXPECT_TRUE(manager.createDefaultVaultAtURL(bundleURL(QStringLiteral("Primary.qvault")), kPassword));
        manager.setExternalVaultMonitorFactory(
            [this](NVVaultManager &owner) { return NVExternalVaultMonitor::create(&owner, *m_volumes); });
        return manager;
    }

    std::unique_ptr<platform::VolumeService> m_volumes;
    std::shared_ptr<RecordingPresenter> m_presenter = std::make_shared<RecordingPresenter>();
    testsupport::MountPoints m_mounts;
    bool m_ready = false;
};

} // namespace

TEST_F(ExternalVaultDialogs, AVolumeWhoseRootTakesNoVaultGetsOneWhereTheSaveDialogSays)
{
    const QString volume = mountVolume(QStringLiteral("Stick"));
    ASSERT_FALSE(volume.isEmpty());
    ASSERT_TRUE(QDir().mkpath(volume + "/Private"));
    QFile photo(volume + "/photo.jpg");
    ASSERT_TRUE(photo.open(QIODevice::WriteOnly));
    photo.close();
    // The vault's name at the root is taken by a link to nowhere: no vault can be made there.
    ASSERT_TRUE(QFile::link(QStringLiteral("nowhere"), volume + "/Stick.qvault"));

    NVVaultManager &manager = unlockedManager();
    ASSERT_EQ(manager.loadExternalMountedVaults(), 1u);

    // The volume is one this process may write: no grant panel comes (one that did would be refused).
    const auto grantAsked = std::make_shared<bool>(false);
    QString proposed;
    const QPointer<QTimer> grantPanels = driveEach<NVGrantPanel>({ [grantAsked](NVGrantPanel *panel) {
        *grantAsked = true;
        panel->reject();
    } });
    driveEach<NVVaultSaveDialog>({ [&](NVVaultSaveDialog *dialog) {
        proposed = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->text();
        dialog->setDirectory(volume + "/Private");
        dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(QStringLiteral("Mine"));
        dialog->accept();
    } });
    const auto vault = manager.vaultForItemAtURL(QUrl::fromLocalFile(photo.fileName()), nullptr, true);
    ASSERT_TRUE(vault);
    EXPECT_EQ(vault->vaultPath(), volume + "/Private/Mine.qvault");
    EXPECT_FALSE(*grantAsked);
    if (grantPanels)
        grantPanels->deleteLater();
    EXPECT_EQ(proposed, QStringLiteral("Stick.qvault"));
    EXPECT_EQ(m_presenter->shown.size(), 1) << m_presenter->shown.join('|').toStdString(); // the new-drive alert
    ASSERT_TRUE(testsupport::waitFor([&] { return manager.vaults().contains(vault); }));

    // The next item of the volume goes to that vault without a question.
    EXPECT_EQ(manager.vaultForItemAtURL(QUrl::fromLocalFile(photo.fileName()), nullptr, true), vault);
    EXPECT_EQ(m_presenter->shown.size(), 1);
}

// A vault on a volume mounted while the program runs, made under another password: the real password window
// names it; an empty and a wrong password show the hint and keep the window; the right one with the
// master-password box ticked opens it, and from then on the master password opens it.
TEST_F(ExternalVaultDialogs, AVaultUnderAnotherPasswordIsOpenedThroughThePasswordWindow)
{
    const QString otherPassword = QStringLiteral("another one");
    const QString image = makeImage(QStringLiteral("Disk"), { { QStringLiteral("Other.qvault"), otherPassword } });
    ASSERT_FALSE(image.isEmpty());
    NVVaultManager &manager = unlockedManager();
    ASSERT_EQ(manager.loadExternalMountedVaults(), 1u);

    QString name;
    QList<bool> hintAfterTry;
    driveEach<QDialog>({ [&](QDialog *window) {
        if (window->objectName() != QLatin1String("ExternalPassWindow"))
            return;
        name = window->findChild<QLabel *>(QStringLiteral("vaultNameLabel"))->text();
        auto *field = window->findChild<QLineEdit *>(QStringLiteral("passwordTextField"));
        auto *hint = window->findChild<QLabel *>(QStringLiteral("wrongPasswordHint"));
        auto *connect = window->findChild<QPushButton *>(QStringLiteral("connectButton"));
        for (const QString &password : { QString(), QStringLiteral("wrong") }) {
            field->setText(password);
            connect->click();
            hintAfterTry << (window->isVisible() && !hint->isHidden());
        }
        window->findChild<QCheckBox *>(QStringLiteral("inheritPasswordCheckbox"))->setChecked(true);
        field->setText(otherPassword);
        connect->click();
    } });
    const QString volume = mountImage(image, QStringLiteral("/mnt/Disk"));
    ASSERT_FALSE(volume.isEmpty());
    ASSERT_TRUE(testsupport::waitFor([&] {
        for (const auto &vault : manager.vaults()) {
            if (vault->vaultPath() == volume + "/Other.qvault")
                return true;
        }
        return false;
    }));
    EXPECT_EQ(name, QStringLiteral("Other"));
    EXPECT_EQ(hintAfterTry, QList<bool>({ true, true }));

    const auto other = NVVault::vaultAtURL(QUrl::fromLocalFile(volume + "/Other.qvault"));
    ASSERT_TRUE(other);
    EXPECT_TRUE(other->openWithPassword(kPassword));
    other->unload();
}
