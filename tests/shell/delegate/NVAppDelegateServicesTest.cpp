// What the running program gives the engine: a real implementation of every service the engine declares, and
// through them a file hidden before a restart brought back after it by one click of its switch in the depot window,
// with no question (its folder is one the program may write), and a click on the depot while a question is up
// refused visibly rather than lost.
#include "../WindowDriving.h"
#include "AppDelegateTestSupport.h"
#include "depot/sourcelist/NVSourceListItemsModel.h"
#include "depot/switch/NVSwitchButton.h"
#include "depot/window/NVMainWindowController.h"
#include "hiding/NVDriveAccessController.h"
#include "hiding/NVShellServices.h"
#include "hiding/intake/NVAddRemoveItemsWorker.h"
#include "hiding/migration/NVMigrationWindow.h"
#include "hiding/operations/NVHideManager.h"
#include "platform/objectstore/ObjectContext.h"
#include "shell/BlockedWindowGuard.h"
#include "shell/migration/NVMigrationWindowController.h"
#include "shell/vaultwindows/NVConsistencyWindowController.h"
#include "shell/vaultwindows/NVShellPanelsController.h"
#include "shell/vaultwindows/NVVaultPasswordController.h"
#include "vault/NVVault.h"
#include "vault/items/NVItem.h"

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <cerrno>
#include <cstring>
#include <functional>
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

// The program's automation log for one test, in the test's home; written from its making until it goes.
class TestAutomationLog
{
public:
    TestAutomationLog() { ::setenv("NIVELLO_AUTOMATION_LOG", QFile::encodeName(m_path).constData(), 1); }
    ~TestAutomationLog() { ::unsetenv("NIVELLO_AUTOMATION_LOG"); }
    TestAutomationLog(const TestAutomationLog &) = delete;
    TestAutomationLog &operator=(const TestAutomationLog &) = delete;

    QString contents() const { return QString::fromUtf8(contentsOf(m_path)); }

private:
    const QString m_path = testsupport::testHome() + QStringLiteral("/automation.log");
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

    std::shared_ptr<NVItem> itemAt(const QString &path) const
    {
        for (const auto &item : NVVaultManager::sharedInstance().items()) {
            if (item->originPath() == path)
                return item;
        }
        return nullptr;
    }

    std::shared_ptr<ScriptedPresenter> presenter = std::make_shared<ScriptedPresenter>();
};

// Every dialog window shown while it lives, by its class and name.
class ShownDialogs : public QObject
{
public:
    ShownDialogs() { qApp->installEventFilter(this); }
    QStringList shown;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show) {
            if (auto *dialog = qobject_cast<QDialog *>(watched))
                shown << QString::fromLatin1(dialog->metaObject()->className()) + QLatin1Char(' ')
                        + dialog->objectName();
        }
        return QObject::eventFilter(watched, event);
    }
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

// A vault folder that cannot be made (its place lies under a file, which no permission overrides) is told in an
// alert, not only in the log, once the program has started.
TEST_F(AppDelegateServices, AVaultFolderThatCannotBeMadeIsShownInAnAlert)
{
    launch();
    const QString blocker = makeFile(QStringLiteral("not-a-folder"));
    ASSERT_FALSE(blocker.isEmpty());
    const QUrl bundle = QUrl::fromLocalFile(blocker + QStringLiteral("/Primary.qvault"));
    bool created = true;
    // From the event loop, as the set-up's button makes it.
    QTimer::singleShot(0, [&] {
        created = NVVaultManager::sharedInstance().createDefaultVaultAtURL(bundle, kPassword);
        presenter->shown << QStringLiteral("done");
    });
    ASSERT_TRUE(testsupport::waitFor([&] { return presenter->shown.contains(QStringLiteral("done")); }));
    EXPECT_FALSE(created);
    ASSERT_EQ(presenter->shown.size(), 2) << presenter->shown.join('|').toStdString();
    // The system's words for the failure.
    EXPECT_EQ(presenter->shown.first(), QString::fromLocal8Bit(std::strerror(ENOTDIR)));
}

TEST_F(AppDelegateServices, AFileHiddenBeforeARestartComesBackByOneClickOfItsSwitchWithoutAQuestion)
{
    makePrimaryVault();
    launch();
    unlockAndSettle();
    const QByteArray bytes = patternedBytes(70000);
    const QString file = makeFile(QStringLiteral("letter.bin"), bytes);
    const QString folder = QFileInfo(file).absolutePath();
    const auto hideAndKeep = [&](const std::shared_ptr<NVItem> &item) {
        bool done = false;
        NVHideManager::sharedInstance().hideItems({ item }, [&] { done = true; });
        ASSERT_TRUE(testsupport::waitFor([&] { return done && !item->locked(); }, std::chrono::seconds(60)));
        ASSERT_TRUE(item->isHidden());
        ASSERT_FALSE(QFile::exists(file));
        item->parentVault()->save();
        item->parentVault()->context()->performBlockAndWait([] {});
    };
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

    // Twice across restarts: the first time grants the folder without asking, the second finds it granted.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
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
        ShownDialogs dialogs;
        depot->switcherAction(button);
        ASSERT_TRUE(
            testsupport::waitFor([&] { return !item->isHidden() && !item->locked(); }, std::chrono::seconds(60)))
            << presenter->shown.join('|').toStdString();
        EXPECT_EQ(presenter->shown, QStringList());
        EXPECT_EQ(dialogs.shown, QStringList());
        EXPECT_EQ(contentsOf(file), bytes);
        EXPECT_TRUE(NVDriveAccessController::sharedInstance().hasAccessToURL(folder, false)) << "the grant is kept";
        hideAndKeep(item);
    }
}

// While a question is up, the depot window it blocks shows the "not allowed" pointer, and a press on it brings the
// question forward instead of vanishing; the pointer comes back with the end of the question.
TEST_F(AppDelegateServices, APressOnTheDepotWhileAQuestionIsUpIsRefusedVisibly)
{
    makePrimaryVault();
    launch();
    unlockAndSettle();
    NVMainWindowController *depot = delegate->mainWindowController();
    ASSERT_TRUE(depot && depot->window());
    QWidget *depotWindow = depot->window();
    depotWindow->show();
    ASSERT_TRUE(testsupport::waitFor([&] { return depotWindow->windowHandle() && depotWindow->isVisible(); }));
    QWindow *window = depotWindow->windowHandle();
    const Qt::CursorShape before = window->cursor().shape();
    ASSERT_NE(before, Qt::ForbiddenCursor);
    BlockedWindowGuard *guard = BlockedWindowGuard::install();
    ASSERT_TRUE(guard);

    bool blocked = false, forbidden = false, refused = false, questionRefused = true;
    shelltest::whenUp<QMessageBox>(QStringLiteral("question"), [&](QMessageBox *box) {
        blocked = guard->isBlocked(window);
        forbidden = window->cursor().shape() == Qt::ForbiddenCursor;
        refused = guard->refusePress(window);
        questionRefused = guard->refusePress(box->windowHandle());
        box->reject();
    });
    const NVAlert alert = NVAlertManager::autohideAlert();
    auto box = NVAlertManager::messageBoxForAlert(alert, nullptr);
    box->setObjectName(QStringLiteral("question"));
    box->exec();

    EXPECT_TRUE(blocked);
    EXPECT_TRUE(forbidden);
    EXPECT_TRUE(refused);
    EXPECT_FALSE(questionRefused) << "the question itself takes its presses";
    EXPECT_FALSE(guard->isBlocked(window));
    EXPECT_EQ(window->cursor().shape(), before);
    EXPECT_FALSE(guard->refusePress(window)) << "without a question a press is the window's";
}

// A question without a parent window of its own is transient for the window it came up over, so the compositor
// keeps it above that window, and opens centred on it: an alert, and the password window of a vault on another
// drive.
TEST_F(AppDelegateServices, AQuestionIsTransientForTheWindowItComesUpOverAndCentredOnIt)
{
    makePrimaryVault();
    launch();
    unlockAndSettle();
    QWidget *depot = delegate->mainWindowController()->window();
    depot->show();
    depot->setGeometry(QRect(QPoint(40, 60), depot->minimumSize()));
    depot->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(depot));
    ASSERT_TRUE(BlockedWindowGuard::install());

    struct Question
    {
        const char *name;
        std::function<void()> run; // runs the question modally until it is answered
    };
    NVVaultPasswordController password;
    password.setVaultName(QStringLiteral("Travel"));
    password.setCancellationBlock([&password] { password.close(); });
    const Question questions[] = {
        { "question", [] {
             auto box = NVAlertManager::messageBoxForAlert(NVAlertManager::autohideAlert(), nullptr);
             box->setObjectName(QStringLiteral("question"));
             box->exec();
         } },
        { "ExternalPassWindow", [&password] { password.runModal(); } },
    };
    for (const Question &question : questions) {
        SCOPED_TRACE(question.name);
        QWindow *transientParent = nullptr;
        QPoint offset(1000, 1000);
        bool seen = false;
        shelltest::whenUp<QDialog>(QString::fromLatin1(question.name), [&](QDialog *dialog) {
            transientParent = dialog->windowHandle()->transientParent();
            offset = dialog->geometry().center() - depot->geometry().center();
            dialog->reject();
        }, &seen);
        question.run();
        ASSERT_TRUE(seen);
        EXPECT_EQ(transientParent, depot->windowHandle());
        EXPECT_LE(std::abs(offset.x()), 1) << offset.x();
        EXPECT_LE(std::abs(offset.y()), 1) << offset.y();
    }
}

// Where the program reads no presses (Wayland), the keyboard the compositor gives a blocked window for a click on it
// tells of the click: the question comes forward again, with the keyboard, and goes on running.
TEST_F(AppDelegateServices, TheKeyboardGoingToABlockedWindowBringsTheQuestionBack)
{
    const TestAutomationLog automationLog;
    makePrimaryVault();
    launch();
    unlockAndSettle();
    QWidget *depot = delegate->mainWindowController()->window();
    depot->show();
    depot->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(depot));
    ASSERT_TRUE(BlockedWindowGuard::install());

    bool back = false, stillUp = false;
    shelltest::whenUp<QMessageBox>(QStringLiteral("question"), [&](QMessageBox *box) {
        EXPECT_TRUE(QTest::qWaitForWindowActive(box));
        bool depotTookIt = false;
        QObject::connect(qApp, &QGuiApplication::focusWindowChanged, box,
            [&](QWindow *window) { depotTookIt = depotTookIt || window == depot->windowHandle(); });
        depot->windowHandle()->requestActivate(); // what a click on the depot does under the compositor
        EXPECT_TRUE(testsupport::waitFor([&] { return depotTookIt; })) << "the depot never had the keyboard";
        back = testsupport::waitFor([&] { return QGuiApplication::focusWindow() == box->windowHandle(); });
        stillUp = box->isVisible() && QApplication::activeModalWidget() == box;
        box->reject();
    });
    auto box = NVAlertManager::messageBoxForAlert(NVAlertManager::autohideAlert(), nullptr);
    box->setObjectName(QStringLiteral("question"));
    box->exec();

    EXPECT_TRUE(back);
    EXPECT_TRUE(stillUp);
    const QString log = automationLog.contents();
    EXPECT_TRUE(log.contains(QStringLiteral("refused press"))) << log.toStdString();
}

// A repair the user agrees to runs under the repair window, which goes when the repair is over; then the
// repair-complete alert.
TEST_F(AppDelegateServices, ARepairRunsUnderTheRepairWindowWhichGoesWhenItEnds)
{
    const TestAutomationLog automationLog;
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
    EXPECT_TRUE(automationLog.contents().contains(QStringLiteral("shown ConsistencyWindow 0x")));
    for (QWidget *widget : QApplication::topLevelWidgets())
        EXPECT_FALSE(widget->objectName() == QLatin1String("ConsistencyWindow") && widget->isVisible());
}
