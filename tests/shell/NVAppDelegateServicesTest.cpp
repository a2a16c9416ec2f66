// What the running program gives the engine: a real implementation of every service the engine declares, and
// through them a file hidden before a restart brought back after it by its switch in the depot window, the
// access question answered and the real grant panel confirmed.
#include "AppDelegateTestSupport.h"
#include "WindowDriving.h"
#include "depot/NVMainWindowController.h"
#include "depot/NVSourceListItemsModel.h"
#include "depot/NVSwitchButton.h"
#include "hiding/NVAddRemoveItemsWorker.h"
#include "hiding/NVDriveAccessController.h"
#include "hiding/NVHideManager.h"
#include "hiding/NVMigrationWindow.h"
#include "hiding/NVShellServices.h"
#include "platform/objectstore/ObjectContext.h"
#include "shell/NVConsistencyWindowController.h"
#include "shell/NVShellPanelsController.h"
#include "shell/NVVaultPasswordController.h"
#include "shell/migration/NVMigrationWindowController.h"
#include "vault/NVItem.h"
#include "vault/NVVault.h"

#include <QDialog>
#include <QScopeGuard>
#include <QTimer>

#include <typeinfo>

#include <gtest/gtest.h>

using namespace appdelegatetest;

namespace {

// Records every alert and answers from a script; an empty script answers as the alert's cancel button.
class ScriptedPresenter final : public NVAlertPresenter
{
public:
    QStringList shown;
    QList<int> answers;

    NVAlertResponse runAlert(const NVAlert &alert) override
    {
        shown << alert.messageText;
        return { answers.isEmpty() ? alert.cancelAnswerCode() : answers.takeFirst(), false };
    }
    std::optional<QString> chooseFolder(const QString &) override { return std::nullopt; }
};

class AppDelegateServices : public AppDelegateFixture
{
protected:
    void SetUp() override { setUpDelegate(presenter, false); }
    void TearDown() override
    {
        AppDelegateFixture::TearDown();
        NVShellServices::uninstall();
    }

    // Quits and starts again: the engine's shared objects are made afresh and read the vault from disk.
    void restart()
    {
        delegate.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        NVVaultManager::resetSharedInstanceForTesting();
        NVPasswordLockManager::resetSharedInstanceForTesting();
        NVDriveAccessController::resetSharedInstanceForTesting();
        DDLog::removeAllLoggers();
        delegate = std::make_unique<NVAppDelegate>();
        launch();
    }

    // Answers the grant panel once it is up: confirms the place it shows, or cancels.
    void whenTheGrantPanelIsUp(bool confirm)
    {
        shelltest::whenUp<NVGrantPanel>(QStringLiteral("GrantPanel"), [this, confirm](NVGrantPanel *panel) {
            grantPanelAt = panel->directory().absolutePath();
            if (confirm)
                panel->accept();
            else
                panel->reject();
        });
    }

    std::shared_ptr<NVItem> itemAt(const QString &path) const
    {
        for (const auto &item : NVVaultManager::sharedInstance().items()) {
            if (item->originPath() == path)
                return item;
        }
        return nullptr;
    }

    std::shared_ptr<ScriptedPresenter> presenter = std::make_shared<ScriptedPresenter>();
    QString grantPanelAt;
};

} // namespace

TEST_F(AppDelegateServices, TheProgramInstallsARealImplementationOfEveryShellService)
{
    launch();
    EXPECT_NE(dynamic_cast<NVShellPanelsController *>(NVShellServices::panels().get()), nullptr);
    const auto alerts = NVShellServices::alerts();
    const auto shellAlerts = NVAlertManager::alertCatalogue();
    ASSERT_TRUE(alerts && shellAlerts);
    EXPECT_EQ(typeid(*alerts), typeid(*shellAlerts));
    const auto password = NVShellServices::makeVaultPasswordWindow();
    EXPECT_NE(dynamic_cast<NVVaultPasswordController *>(password.get()), nullptr);
    const auto repair = NVShellServices::makeRepairProgressWindow();
    EXPECT_NE(dynamic_cast<NVConsistencyWindowController *>(repair.get()), nullptr);
    const auto migration = NVMigrationWindows::makeWindow();
    EXPECT_NE(dynamic_cast<NVMigrationWindowController *>(migration.get()), nullptr);
}

TEST_F(AppDelegateServices, AFileHiddenBeforeARestartComesBackByItsSwitchThroughTheGrantPanel)
{
    makePrimaryVault();
    launch();
    unlockAndSettle();
    const QByteArray bytes = patternedBytes(70000);
    const QString file = makeFile(QStringLiteral("letter.bin"), bytes);
    const QString folder = QFileInfo(file).absolutePath();
    {
        const auto vault = NVVaultManager::sharedInstance().defaultVault();
        ASSERT_TRUE(vault);
        auto worker = NVAddRemoveItemsWorker::create();
        const auto items = worker->addFilesURLs({ QUrl::fromLocalFile(file) }, vault, nullptr, nullptr, true);
        ASSERT_EQ(items.size(), 1);
        ASSERT_TRUE(testsupport::waitFor(
            [&] { return items.first()->isHidden() && !items.first()->locked(); }, std::chrono::seconds(60)))
            << presenter->shown.join('|').toStdString();
        ASSERT_FALSE(QFile::exists(file));
        vault->save();
        vault->context()->performBlockAndWait([] {});
    }

    const struct
    {
        const char *name;
        QList<int> access; // the access question: 1 whole disk, 0 this folder, -1 cancel
        bool confirm;
        bool panel;
        QString panelAt;
        bool unhidden;
    } cases[] = {
        { "question cancelled", { -1 }, false, false, QString(), false },
        { "panel cancelled", { 0 }, false, true, folder, false },
        { "folder granted", { 0 }, true, true, folder, true },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        unlockAndSettle();
        const auto item = itemAt(file);
        ASSERT_TRUE(item);
        ASSERT_TRUE(item->isHidden());
        ASSERT_FALSE(item->isFresh());
        NVMainWindowController *depot = delegate->mainWindowController();
        ASSERT_TRUE(depot);
        const int row = int(depot->arrangedItems().indexOf(item));
        ASSERT_GE(row, 0);
        NVSwitchButton *button = depot->switchAtRow(row);
        ASSERT_TRUE(button);

        presenter->shown.clear();
        presenter->answers = c.access;
        grantPanelAt.clear();
        if (c.panel)
            whenTheGrantPanelIsUp(c.confirm);
        depot->switcherAction(button);
        // The question and the panel run inside the switch's action; an accepted unhide goes on in the background.
        ASSERT_TRUE(testsupport::waitFor([&] { return !item->locked(); }, std::chrono::seconds(60)));
        EXPECT_EQ(presenter->shown.size(), 1) << presenter->shown.join('|').toStdString();
        EXPECT_EQ(grantPanelAt, c.panelAt);
        EXPECT_EQ(item->isHidden(), !c.unhidden);
        EXPECT_EQ(QFile::exists(file), c.unhidden);
        if (c.unhidden) {
            EXPECT_EQ(contentsOf(file), bytes);
        }
    }

    // The grant is kept: after another restart the same folder is not asked about again.
    ASSERT_TRUE(QFile::exists(file));
    {
        const auto item = itemAt(file);
        ASSERT_TRUE(item);
        bool done = false;
        NVHideManager::sharedInstance().hideItems({ item }, [&] { done = true; });
        ASSERT_TRUE(testsupport::waitFor([&] { return done; }, std::chrono::seconds(60)));
        ASSERT_TRUE(item->isHidden());
        item->parentVault()->save();
        item->parentVault()->context()->performBlockAndWait([] {});
    }
    restart();
    unlockAndSettle();
    const auto item = itemAt(file);
    ASSERT_TRUE(item);
    presenter->shown.clear();
    bool done = false;
    NVHideManager::sharedInstance().unhideItems({ item }, [&] { done = true; });
    ASSERT_TRUE(testsupport::waitFor([&] { return done; }, std::chrono::seconds(60)));
    EXPECT_TRUE(presenter->shown.isEmpty()) << presenter->shown.join('|').toStdString();
    EXPECT_EQ(contentsOf(file), bytes);
}

// A repair the user agrees to runs under the repair window, which goes when the repair is over; then the
// repair-complete alert.
TEST_F(AppDelegateServices, ARepairRunsUnderTheRepairWindowWhichGoesWhenItEnds)
{
    const QString automationLog = testsupport::testHome() + QStringLiteral("/automation.log");
    ::setenv("NIVELLO_AUTOMATION_LOG", QFile::encodeName(automationLog).constData(), 1);
    const auto unset = qScopeGuard([] { ::unsetenv("NIVELLO_AUTOMATION_LOG"); });
    makePrimaryVault();
    launch();
    unlockAndSettle();
    const auto vault = NVVaultManager::sharedInstance().defaultVault();
    ASSERT_TRUE(vault);
    vault->setNeedTreatment(true);
    presenter->shown.clear();
    presenter->answers = { 1, 1 }; // repair: yes; the complete alert: OK

    NVVaultManager::sharedInstance().repairBrokenVaults();
    ASSERT_TRUE(testsupport::waitFor([&] { return presenter->shown.size() == 2; }, std::chrono::seconds(60)))
        << presenter->shown.join('|').toStdString();
    EXPECT_TRUE(QString::fromUtf8(contentsOf(automationLog)).contains(QStringLiteral("shown ConsistencyWindow 0x")));
    for (QWidget *widget : QApplication::topLevelWidgets())
        EXPECT_FALSE(widget->objectName() == QLatin1String("ConsistencyWindow") && widget->isVisible());
}
