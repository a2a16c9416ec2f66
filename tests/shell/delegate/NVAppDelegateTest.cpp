// The application delegate's start-up: the login item's URL event, the launch sequence with and without a
// primary vault and from the login item, the running states and their log lines, the last-window rule, the
// reopen, later starts' hand-overs, the lock notices, the modal test and the offer of earlier crash reports.
// The real engine runs below it (lock and vault managers, log files, crash reporter); windows are watched
// through the controllers the delegate holds and the automation trace of the test build.
#include "shell/delegate/NVAppDelegate.h"

#include "AppDelegateTestSupport.h"
#include "depot/controls/NVCreateVaultButton.h"
#include "depot/controls/NVPasswordTextField.h"
#include "depot/notes/NVNotesEditController.h"
#include "depot/sourcelist/NVSourceListItemsModel.h"
#include "depot/window/NVMainWindowController.h"
#include "foundation/logging/DDLog.h"
#include "foundation/logging/HLLogFileManager.h"
#include "hiding/NVPasswordLockManager.h"
#include "hiding/NVPreferences.h"
#include "hiding/intake/NVAddRemoveItemsWorker.h"
#include "hiding/vaults/NVVaultManager.h"
#include "notes/NVNote.h"
#include "notes/NVNoteContent.h"
#include "notes/NVNoteManagedObject.h"
#include "notes/NVNotesVault.h"
#include "platform/core/FileSystemRepresentation.h"
#include "platform/devservices/HLIssuesController.h"
#include "platform/devservices/ReportEndpoint.h"
#include "platform/hotkeys/GlobalHotKeys.h"
#include "platform/objectstore/ObjectContext.h"
#include "platform/system/SessionEvents.h"
#include "platform/system/SingleInstance.h"
#include "platform/system/UserDefaults.h"
#include "shell/NVAlertManager.h"
#include "shell/gate/NVGateWindowController.h"
#include "shell/menuapp/NVMenuAppController.h"
#include "shell/shortcuts/NVGlobalShortcutController.h"
#include "shell/tutorial/PlainSetupWindow.h"
#include "shell/tutorial/QBTutorialDeferredWebView.h"
#include "shell/tutorial/QBTutorialWindowController.h"
#include "vault/NVVault.h"
#include "vault/items/NVItem.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QDragEnterEvent>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMimeData>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>
#include <QTextEdit>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <unistd.h>
#include <vector>

using namespace appdelegatetest;

namespace {

// Records every alert and answers from a script; an empty script answers as the alert's cancel button.
class ScriptedPresenter final : public NVAlertPresenter
{
public:
    std::vector<NVAlert> shown;
    QList<int> answers;

    NVAlertResponse runAlert(const NVAlert &alert) override
    {
        shown.push_back(alert);
        return { answers.isEmpty() ? alert.cancelAnswerCode() : answers.takeFirst(), false };
    }
    std::optional<QString> chooseFolder(const QString &) override { return std::nullopt; }
};

class NVAppDelegateTest : public AppDelegateFixture
{
protected:
    void SetUp() override
    {
        presenter = std::make_shared<ScriptedPresenter>();
        automationLog = testsupport::testHome() + QStringLiteral("/automation.log");
        ::setenv("NIVELLO_AUTOMATION_LOG", QFile::encodeName(automationLog).constData(), 1);
        setUpDelegate(presenter, false);
    }

    static int runningStateLines()
    {
        return static_cast<int>(logLines().filter(QStringLiteral("Changed application running state")).size());
    }

    QStringList automation() const
    {
        QFile file(automationLog);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        // A shown window's X id varies: every real one reads "<window>", a missing one keeps "0x0".
        static const QRegularExpression windowId(QStringLiteral("^(shown \\S+) 0x0*[1-9a-f][0-9a-f]*$"));
        QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (QString &line : lines)
            line.replace(windowId, QStringLiteral("\\1 <window>"));
        return lines;
    }

    std::shared_ptr<ScriptedPresenter> presenter;
    QString automationLog;
};

} // namespace

TEST_F(NVAppDelegateTest, OnlyTheLoginItemsExactAddressMarksALaunchByTheLoginItem)
{
    const struct
    {
        const char *name;
        QStringList events;
        bool autolaunched;
    } cases[] = {
        { "login address", { kLoginURL }, true },
        { "another address", { QStringLiteral("zorvanenivello2://open") }, false },
        { "trailing slash", { kLoginURL + QLatin1Char('/') }, false },
        { "other case", { QStringLiteral("ZORVANENIVELLO2://launchedAtLogin") }, false },
        { "a later address clears it", { kLoginURL, QStringLiteral("zorvanenivello2://other") }, false },
        { "a later login address sets it", { QStringLiteral("zorvanenivello2://other"), kLoginURL }, true },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        NVAppDelegate fresh;
        fresh.applicationWillFinishLaunching(c.events);
        EXPECT_EQ(fresh.isAppAutolaunched(), c.autolaunched);
    }
}

TEST_F(NVAppDelegateTest, AFirstRunShowsTheTutorialAndNoTrayIconYet)
{
    NVMenuAppController::setSystemTrayAvailableForTesting(true);
    launch();

    EXPECT_TRUE(delegate->isVaultFresh());
    EXPECT_NE(delegate->tutorialWindowController(), nullptr);
    EXPECT_EQ(delegate->gateWindowController(), nullptr);
    EXPECT_FALSE(delegate->isStatusBarIconVisible());
    EXPECT_FALSE(delegate->menuAppController()->isInStatusBar());
    EXPECT_EQ(delegate->appRunningState(), 0u);
    EXPECT_EQ(automation(), QStringList { QStringLiteral("shown TutorialWindow <window>") });

    // The information line with the version and the arguments, and no state change in a launch into state 0.
    const QStringList lines = logLines();
    EXPECT_EQ(lines.filter(QStringLiteral("Nivello v. ")).size(), 1) << lines.join('\n').toStdString();
    // Whatever the web engine prints on the redirected streams lands after the line, never in it.
    const QString started = QStringLiteral("Nivello v. %1 started with arguments (\n    /usr/bin/nivello\n).")
                                .arg(QCoreApplication::applicationVersion());
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const QString &line) { return line.startsWith(started); }))
        << lines.join('\n').toStdString();
    EXPECT_EQ(runningStateLines(), 0);
}

// Without the web engine (its module cannot be loaded) a first run still ends in a primary vault: the set-up comes
// in a plain window, and its "Create Vault" unlocks into the depot window.
TEST_F(NVAppDelegateTest, AFirstRunWithoutTheWebEngineIsSetUpInAPlainWindowAndOpensTheDepot)
{
    QBTutorialWindowController::setDefaultPagesViewFactoryForTesting(nullptr); // the program's own pages view
    QBTutorialDeferredWebView::setModulePathForTesting(testsupport::testHome() + QStringLiteral("/missing.so"));
    const auto restore = qScopeGuard([] { QBTutorialDeferredWebView::setModulePathForTesting(std::nullopt); });
    const QString strong = QStringLiteral("Correct-Horse7");
    ASSERT_TRUE(QDir().mkpath(testsupport::testHome() + QStringLiteral("/Documents")));
    launch();

    QBTutorialWindowController *tutorial = delegate->tutorialWindowController();
    ASSERT_TRUE(tutorial);
    PlainSetupWindow *plain = tutorial->plainSetupWindow();
    ASSERT_TRUE(plain);
    EXPECT_TRUE(plain->isVisible());
    EXPECT_EQ(automation(), QStringList { QStringLiteral("shown SetupWindow <window>") });
    QTest::keyClicks(tutorial->setupPasswordTextField(), strong);
    QTest::keyClicks(tutorial->verifyPasswordTextField(), strong);
    QTest::mouseClick(tutorial->createVaultButton(), Qt::LeftButton);
    runQueuedWork();

    const QString vault = testsupport::testHome() + QStringLiteral("/Documents/MyVault.qvault");
    EXPECT_EQ(NVVaultManager::sharedInstance().defaultVaultPath(), vault);
    EXPECT_FALSE(NVPasswordLockManager::sharedInstance().isLocked());
    ASSERT_TRUE(delegate->mainWindowController());
    EXPECT_TRUE(testsupport::waitFor([&] { return delegate->mainWindowController()->window()->isVisible(); }));
    EXPECT_TRUE(testsupport::waitFor([&] { return !plain->isVisible(); }));
    const QStringList failures = logLines().filter(QStringLiteral("Failed to load web view: "));
    ASSERT_EQ(failures.size(), 1) << logLines().join('\n').toStdString();
    EXPECT_TRUE(failures.first().contains(QStringLiteral("missing.so"))) << failures.first().toStdString();
}

TEST_F(NVAppDelegateTest, WithAPrimaryVaultTheGateComesWithTheTrayIconWhereTheDesktopHasATray)
{
    makePrimaryVault();
    for (const bool tray : { true, false }) {
        SCOPED_TRACE(tray ? "tray" : "no tray");
        NVMenuAppController::setSystemTrayAvailableForTesting(tray);
        DDLog::removeAllLoggers();
        delegate = std::make_unique<NVAppDelegate>();
        QFile::remove(automationLog);
        launch();

        EXPECT_FALSE(delegate->isVaultFresh());
        EXPECT_NE(delegate->gateWindowController(), nullptr);
        EXPECT_EQ(delegate->tutorialWindowController(), nullptr);
        EXPECT_EQ(delegate->isStatusBarIconVisible(), tray);
        EXPECT_EQ(delegate->appRunningState(), 0u);
        EXPECT_EQ(automation(), QStringList { QStringLiteral("shown GateWindow <window>") });
    }
}

// A hot-key back-end that notes, at each registration, which windows the start has shown so far.
class WindowNotingHotKeys final : public platform::GlobalHotKeys
{
public:
    explicit WindowNotingHotKeys(std::function<QStringList()> shown)
        : m_shown(std::move(shown))
    { }
    QHash<QString, QStringList> shownAtRegistration;

    Backend backend() const override { return Backend::X11; }
    QString backendName() const override { return QStringLiteral("X11"); }
    std::optional<platform::Error> registerHotKey(const QString &id, const QString &, platform::HotKeyCombo) override
    {
        shownAtRegistration.insert(id, m_shown());
        return std::nullopt;
    }
    void unregisterHotKey(const QString &) override { }
    void suspend() override { }
    void resume() override { }
    std::optional<bool> isTakenBySystem(platform::HotKeyCombo) override { return false; }

private:
    std::function<QStringList()> m_shown;
};

// The first window is on the screen before the system-wide shortcuts are registered (an X11 grab waits for the
// server's answer), and both are registered in the same launch.
TEST_F(NVAppDelegateTest, TheFirstWindowIsShownBeforeTheSystemWideShortcutsAreRegistered)
{
    makePrimaryVault();
    auto hotKeys = std::make_unique<WindowNotingHotKeys>([this] { return automation(); });
    WindowNotingHotKeys *noted = hotKeys.get();
    NVGlobalShortcutController::resetSharedInstanceForTesting(std::move(hotKeys));
    QFile::remove(automationLog);
    launch();

    EXPECT_NE(delegate->gateWindowController(), nullptr);
    const QStringList gateShown { QStringLiteral("shown GateWindow <window>") };
    EXPECT_EQ(noted->shownAtRegistration.value(QString::fromLatin1(NVGlobalShortcutController::kHideAllId)), gateShown);
    EXPECT_EQ(noted->shownAtRegistration.value(QString::fromLatin1(NVGlobalShortcutController::kLockId)), gateShown);
    NVGlobalShortcutController::resetSharedInstanceForTesting();
}

TEST_F(NVAppDelegateTest, ALaunchByTheLoginItemGoesToTheTrayOnlyStateWithoutAWindow)
{
    makePrimaryVault();
    for (const bool iconEnabled : { true, false }) {
        SCOPED_TRACE(iconEnabled ? "icon on" : "icon off");
        NVPreferences::sharedInstance().setStatusBarIconEnabled(iconEnabled);
        NVMenuAppController::setSystemTrayAvailableForTesting(true);
        // One launch per process: the earlier launch's file logger goes with its delegate.
        DDLog::removeAllLoggers();
        delegate = std::make_unique<NVAppDelegate>();
        const int earlierLines = runningStateLines();
        launch({ kLoginURL });

        EXPECT_TRUE(delegate->isAppAutolaunched());
        EXPECT_EQ(delegate->appRunningState(), 1u);
        EXPECT_EQ(delegate->gateWindowController(), nullptr);
        EXPECT_EQ(delegate->tutorialWindowController(), nullptr);
        EXPECT_EQ(delegate->isStatusBarIconVisible(), iconEnabled);
        EXPECT_TRUE(automation().filter(QStringLiteral("shown")).isEmpty());
        EXPECT_EQ(runningStateLines(), earlierLines + 1);
        EXPECT_TRUE(
            logLines().contains(QStringLiteral("Changed application running state from Default to Status Bar.")));
    }
}

TEST_F(NVAppDelegateTest, OnlyARealChangeOfTheRunningStateIsLoggedAndTheTrayOnlyStateHidesEveryWindow)
{
    launch();
    QWidget window;
    window.show();
    ASSERT_EQ(runningStateLines(), 0);

    delegate->setAppRunningState(0);
    EXPECT_EQ(runningStateLines(), 0);
    EXPECT_TRUE(window.isVisible());

    delegate->setAppRunningState(1);
    EXPECT_EQ(runningStateLines(), 1);
    EXPECT_FALSE(window.isVisible());

    delegate->setAppRunningState(1);
    EXPECT_EQ(runningStateLines(), 1);

    delegate->setAppRunningState(0);
    EXPECT_TRUE(logLines().contains(QStringLiteral("Changed application running state from Status Bar to Default.")));
    EXPECT_EQ(runningStateLines(), 2);
}

TEST_F(NVAppDelegateTest, TheProcessOutlivesItsLastWindowOnlyInTheTrayOnlyStateWithTheIconVisible)
{
    launch();
    const struct
    {
        unsigned state;
        bool trayExists;
        bool iconWanted;
        bool terminates;
    } cases[] = {
        { 0, true, false, true },
        { 0, true, true, true },
        { 1, true, false, true },
        { 1, true, true, false },
        // Asked for, but the desktop has no tray: the icon is not visible.
        { 1, false, true, true },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(
            testing::Message() << "state " << c.state << ", tray " << c.trayExists << ", icon " << c.iconWanted);
        NVMenuAppController::setSystemTrayAvailableForTesting(c.trayExists);
        delegate->statusBarModeChanged(c.iconWanted);
        delegate->setAppRunningState(c.state);
        EXPECT_EQ(delegate->isStatusBarIconVisible(), c.trayExists && c.iconWanted);
        EXPECT_EQ(delegate->applicationShouldTerminateAfterLastWindowClosed(), c.terminates);
        // Qt's own rule stays off: the delegate asks its rule when the last window has closed.
        EXPECT_FALSE(QApplication::quitOnLastWindowClosed());
    }
}

TEST_F(NVAppDelegateTest, AStartWithoutArgumentsReopensFromTheTrayOnlyStateOnLaterTurnsAndOtherwiseChangesNothing)
{
    makePrimaryVault();
    platform::SingleInstanceFake instance;
    delegate->listenForOtherStarts(instance);
    launch({ kLoginURL });
    ASSERT_EQ(delegate->appRunningState(), 1u);

    instance.handOver({});
    // The steps run on later turns of the event loop.
    EXPECT_EQ(delegate->appRunningState(), 1u);
    EXPECT_EQ(delegate->gateWindowController(), nullptr);
    ASSERT_TRUE(testsupport::waitFor([&] { return delegate->gateWindowController() != nullptr; }));
    EXPECT_EQ(delegate->appRunningState(), 0u);
    EXPECT_EQ(
        automation(), (QStringList { QStringLiteral("handed over"), QStringLiteral("shown GateWindow <window>") }));

    // In the ordinary state the same gate stays and nothing more is shown.
    const QPointer<NVGateWindowController> gate = delegate->gateWindowController();
    instance.handOver({});
    runQueuedWork();
    EXPECT_EQ(delegate->gateWindowController(), gate.data());
    EXPECT_EQ(delegate->appRunningState(), 0u);
    EXPECT_EQ(automation().size(), 3);
}

TEST_F(NVAppDelegateTest, BringingTheWindowForwardDuringTheTutorialMakesNoGate)
{
    launch();
    QBTutorialWindowController *tutorial = delegate->tutorialWindowController();
    delegate->showNivelloWindow();
    EXPECT_EQ(delegate->gateWindowController(), nullptr);
    EXPECT_EQ(delegate->tutorialWindowController(), tutorial);
    EXPECT_EQ(delegate->appRunningState(), 0u);
}

TEST_F(NVAppDelegateTest, TheArgumentsOfAStartAreSortedAsNamesNeverAsCommands)
{
    const NVAppDelegate::LaunchArguments sorted = NVAppDelegate::sortArguments(
        { kLoginURL, QStringLiteral("file:///home/u/My%20Files/a.txt"), QStringLiteral("file://elsewhere/x"),
            QStringLiteral("file://localhost/home/u/b"), QStringLiteral("/home/u/Vault.qvault"),
            QStringLiteral("rel/c.txt"), QString(), QStringLiteral("--quit"), QStringLiteral("$(rm -rf ~)"),
            QStringLiteral("zorvanenivello2://other") },
        QStringLiteral("/work"));
    EXPECT_EQ(sorted.urls, (QStringList { kLoginURL, QStringLiteral("zorvanenivello2://other") }));
    EXPECT_EQ(sorted.paths,
        (QStringList { QStringLiteral("/home/u/My Files/a.txt"), QStringLiteral("/home/u/b"),
            QStringLiteral("/home/u/Vault.qvault"), QStringLiteral("/work/rel/c.txt"), QStringLiteral("/work/--quit"),
            QStringLiteral("/work/$(rm -rf ~)") }));
    // Without a working folder a relative name means nothing.
    EXPECT_TRUE(NVAppDelegate::sortArguments({ QStringLiteral("rel/c.txt") }, QString()).paths.isEmpty());
    // A name that is not UTF-8 comes as a file URL of its bytes and stays the name of its file.
    const QStringList odd = NVAppDelegate::sortArguments({ QStringLiteral("file:///home/u/caf%E9.txt") }, QString()).paths;
    ASSERT_EQ(odd.size(), 1);
    EXPECT_EQ(platform::fileSystemRepresentation(odd.first()), QByteArray("/home/u/caf\xe9.txt"));
}

TEST_F(NVAppDelegateTest, HandedOverArgumentsReachTheApplicationByKindAndAsData)
{
    makePrimaryVault();
    platform::SingleInstanceFake instance;
    delegate->listenForOtherStarts(instance);
    launch();
    const QString marker = testsupport::testHome() + QStringLiteral("/ran");

    // The login item's address is a URL event only.
    instance.handOver({ kLoginURL });
    EXPECT_TRUE(delegate->isAppAutolaunched());
    EXPECT_EQ(automation().size(), 2);

    // Files bring the window forward; relative names (no working folder here) are dropped.
    const QString file
        = QStringLiteral("/home/u/$(touch ") + marker + QStringLiteral(");`touch ") + marker + QStringLiteral("`.txt");
    instance.handOver({ file, QStringLiteral("relative.txt") });
    EXPECT_EQ(automation().mid(2),
        (QStringList { QStringLiteral("handed over ") + file + QStringLiteral(" relative.txt"),
            QStringLiteral("shown GateWindow <window>") }));
    instance.handOver({ QStringLiteral("relative.txt") });
    EXPECT_EQ(automation().size(), 5);
    EXPECT_FALSE(QFileInfo::exists(marker));
}

TEST_F(NVAppDelegateTest, AnUnlockLoadsEveryVaultAndBothLockNoticesAreHeard)
{
    makePrimaryVault();
    launch();
    ASSERT_FALSE(NVVaultManager::sharedInstance().notesVault());

    ASSERT_TRUE(NVPasswordLockManager::sharedInstance().unlockWithPassword(kPassword));
    // The notes vault comes only with loading every vault.
    EXPECT_TRUE(NVVaultManager::sharedInstance().notesVault());
    NVPasswordLockManager::sharedInstance().setLocked(true);
    EXPECT_EQ(automation(),
        (QStringList { QStringLiteral("shown GateWindow <window>"), QStringLiteral("unlocked"),
            QStringLiteral("locked"), QStringLiteral("shown GateWindow <window>") }));
}

TEST_F(NVAppDelegateTest, AModalWindowMakesTheApplicationRunModalWhileItIsUp)
{
    launch();
    EXPECT_FALSE(delegate->applicationIsRunningModal());
    QDialog dialog;
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.show();
    EXPECT_TRUE(delegate->applicationIsRunningModal());
    dialog.hide();
    EXPECT_FALSE(delegate->applicationIsRunningModal());
}

TEST_F(NVAppDelegateTest, ReportsOfAnEarlierCrashAreOfferedInPlainTextAndADeclinedOfferSendsNothing)
{
    const QString folder = HLIssuesController::crashReportsFolder();
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString report = folder + QStringLiteral("/crash-2026-01-01-000000-42.report");
    {
        QFile file(report);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("Nivello crash report\n");
    }
    // An address where nothing listens: a report sent by mistake would not be noticed otherwise.
    platform::ReportEndpoint::setBaseURLForTesting(QUrl(QStringLiteral("http://127.0.0.1:9/")));
    presenter->answers = { 0 };
    launch();

    ASSERT_TRUE(testsupport::waitFor([&] { return !presenter->shown.empty(); }));
    ASSERT_EQ(presenter->shown.size(), 1u);
    const NVAlert &offer = presenter->shown.front();
    EXPECT_EQ(offer.messageText, QStringLiteral("Nivello quit unexpectedly."));
    EXPECT_EQ(offer.buttonTitles, (QStringList { QStringLiteral("Send"), QStringLiteral("Don't Send") }));
    const std::unique_ptr<QMessageBox> box = NVAlertManager::messageBoxForAlert(offer);
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_FALSE(QFileInfo::exists(report));
}

TEST_F(NVAppDelegateTest, AnUnlockSwapsTheGateForAFreshDepotWindowAndALockSwapsBack)
{
    makePrimaryVault();
    launch();
    unlockAndSettle();
    NVMainWindowController *first = delegate->mainWindowController();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->window()->isVisible());
    EXPECT_FALSE(delegate->gateWindowController()) << "the gate goes once the flip has finished";
    EXPECT_TRUE(automation().contains(QStringLiteral("shown MainWindow <window>")));

    NVPasswordLockManager::sharedInstance().setLocked(true);
    runQueuedWork();
    EXPECT_FALSE(delegate->mainWindowController());
    ASSERT_TRUE(gateWindow());
    EXPECT_TRUE(gateWindow()->isVisible());

    unlockAndSettle();
    ASSERT_TRUE(delegate->mainWindowController());
    EXPECT_TRUE(delegate->mainWindowController()->window()->isVisible());
    // Locking unloads nothing.
    EXPECT_TRUE(NVVaultManager::sharedInstance().defaultVault());
}

TEST_F(NVAppDelegateTest, FilesQueuedWhileLockedWaitForTheFlipAndSurviveALockDuringIt)
{
    makePrimaryVault();
    launch();
    const QString file = makeFile(QStringLiteral("queued.txt"));
    delegate->openFiles({ file });
    ASSERT_EQ(delegate->filesToHideOnUnlock(), QList<QUrl> { QUrl::fromLocalFile(file) });

    // The lock comes before the flip of the unlock has finished: the new gate stays and the files still wait.
    ASSERT_TRUE(NVPasswordLockManager::sharedInstance().unlockWithPassword(kPassword));
    NVPasswordLockManager::sharedInstance().setLocked(true);
    runQueuedWork();
    EXPECT_EQ(delegate->filesToHideOnUnlock(), QList<QUrl> { QUrl::fromLocalFile(file) });
    ASSERT_TRUE(gateWindow());
    EXPECT_TRUE(gateWindow()->isVisible());
    EXPECT_FALSE(delegate->mainWindowController());

    unlockAndSettle();
    EXPECT_TRUE(delegate->filesToHideOnUnlock().isEmpty());
    // Handed to the depot window, which hides it into the primary vault.
    EXPECT_TRUE(testsupport::waitFor([&] { return !QFileInfo::exists(file); }));
}

// The gate is a drop target: files dragged onto it while locked (onto its password field too) wait as files handed
// over while locked do, and are hidden after the unlock; a drag of anything else gets no copy cursor.
TEST_F(NVAppDelegateTest, FilesDroppedOnTheLockedGateAreHiddenAfterTheUnlock)
{
    makePrimaryVault();
    launch();
    ASSERT_TRUE(gateWindow() && gateWindow()->isVisible());
    auto *field = delegate->gateWindowController()->enterPasswordTextField();
    ASSERT_TRUE(field);
    const QString first = makeFile(QStringLiteral("dropped on the field.txt"));
    const QString second = makeFile(QStringLiteral("dropped on the window.txt"));
    const auto drop = [](QWidget *over, const QList<QUrl> &urls) {
        QMimeData data;
        data.setUrls(urls);
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(over, &enter);
        if (!enter.isAccepted())
            return false;
        QDropEvent event(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(over, &event);
        return event.isAccepted();
    };
    EXPECT_FALSE(drop(gateWindow(), { QUrl(QStringLiteral("https://example.org/page")) }));
    ASSERT_TRUE(drop(field, { QUrl::fromLocalFile(first) }));
    ASSERT_TRUE(drop(gateWindow(), { QUrl::fromLocalFile(second) }));
    EXPECT_TRUE(field->text().isEmpty());
    runQueuedWork();
    EXPECT_EQ(delegate->filesToHideOnUnlock(), (QList<QUrl> { QUrl::fromLocalFile(first), QUrl::fromLocalFile(second) }));
    EXPECT_TRUE(QFileInfo::exists(first) && QFileInfo::exists(second)) << "nothing is hidden while locked";

    unlockAndSettle();
    EXPECT_TRUE(delegate->filesToHideOnUnlock().isEmpty());
    EXPECT_TRUE(testsupport::waitFor([&] { return !QFileInfo::exists(first) && !QFileInfo::exists(second); }));
}

TEST_F(NVAppDelegateTest, AnUnlockInTheTrayOnlyStateLoadsTheVaultsAndMakesNoWindowUnlessFilesWait)
{
    makePrimaryVault();
    launch({ kLoginURL });

    unlockAndSettle();
    EXPECT_TRUE(NVVaultManager::sharedInstance().notesVault());
    EXPECT_FALSE(delegate->mainWindowController());
    EXPECT_EQ(delegate->appRunningState(), 1u);

    // Showing the window from the tray makes the depot window with its contents.
    delegate->showNivelloWindow();
    ASSERT_TRUE(delegate->mainWindowController());
    EXPECT_TRUE(delegate->mainWindowController()->window()->isVisible());

    // Files handed over while locked are hidden after the next unlock, also one in the tray-only state: the depot
    // window comes forward for them, as for files handed over while unlocked.
    NVPasswordLockManager::sharedInstance().setLocked(true);
    runQueuedWork();
    const QString file = makeFile(QStringLiteral("queued.txt"));
    delegate->hideFilesAfterUnlock({ QUrl::fromLocalFile(file) });
    // Bringing the gate forward left the tray-only state; go back as a quit into the tray would.
    delegate->setGateWindowController(nullptr);
    delegate->setAppRunningState(1);
    unlockAndSettle();
    EXPECT_TRUE(delegate->filesToHideOnUnlock().isEmpty());
    ASSERT_TRUE(delegate->mainWindowController());
    EXPECT_TRUE(delegate->mainWindowController()->window()->isVisible());
    EXPECT_TRUE(testsupport::waitFor([&] { return !QFileInfo::exists(file); }));
}

TEST_F(NVAppDelegateTest, TheSessionsLockRequestsLockUnlessAModalWindowIsUp)
{
    makePrimaryVault();
    launch();
    struct Case
    {
        const char *name;
        std::function<void(platform::SessionEventsFake &)> send;
    };
    const Case cases[] = {
        { "sleep", [](platform::SessionEventsFake &s) { s.sendWillSleep(); } },
        { "power-off", [](platform::SessionEventsFake &s) { s.sendWillPowerOff(); } },
        { "session switch", [](platform::SessionEventsFake &s) { s.sendSessionDidResignActive(); } },
        { "screen lock", [](platform::SessionEventsFake &s) { s.sendScreenDidLock(); } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        unlockAndSettle();
        {
            // A sheet on the depot window: the request is dropped, not postponed.
            QDialog sheet(delegate->mainWindowController()->window());
            sheet.setWindowModality(Qt::WindowModal);
            sheet.show();
            c.send(*session);
            EXPECT_FALSE(NVPasswordLockManager::sharedInstance().isLocked());
        }
        runQueuedWork();
        EXPECT_FALSE(NVPasswordLockManager::sharedInstance().isLocked());
        c.send(*session);
        EXPECT_TRUE(NVPasswordLockManager::sharedInstance().isLocked());
        runQueuedWork();
        EXPECT_FALSE(delegate->mainWindowController());
    }
}

TEST_F(NVAppDelegateTest, TheDepotWindowsLockCommandLocks)
{
    makePrimaryVault();
    launch();
    unlockAndSettle();
    QWidget *depot = delegate->mainWindowController()->window();
    QAction *lock = windowCommand(depot, QStringLiteral("lockFromMainMenuAction"));
    ASSERT_TRUE(lock);
    lock->trigger();
    EXPECT_TRUE(NVPasswordLockManager::sharedInstance().isLocked());
}

// The tray panel's "show all with this search" carries its text into the depot window's search, and only while
// unlocked: locked, the gate comes and nothing of the text is kept.
TEST_F(NVAppDelegateTest, ThePanelsSearchReachesTheDepotWindowsSearchOnlyWhileUnlocked)
{
    makePrimaryVault();
    launch();
    unlockAndSettle();
    delegate->showDepotWithSearch(QStringLiteral("tax 100%"));
    runQueuedWork();
    NVMainWindowController *depot = delegate->mainWindowController();
    ASSERT_TRUE(depot);
    ASSERT_TRUE(depot->searchFieldView());
    EXPECT_EQ(depot->searchFieldView()->text(), QStringLiteral("tax 100%"));
    EXPECT_EQ(depot->filterPredicateString(), QStringLiteral("tax 100%"));

    NVPasswordLockManager::sharedInstance().setLocked(true);
    runQueuedWork();
    delegate->showDepotWithSearch(QStringLiteral("secret"));
    runQueuedWork();
    EXPECT_FALSE(delegate->mainWindowController());
    ASSERT_TRUE(gateWindow());
    EXPECT_TRUE(gateWindow()->isVisible());
}

TEST_F(NVAppDelegateTest, OpenedDocumentsAreMountedWhenTheyAreBundlesAndHiddenOtherwise)
{
    launch();
    const QString bundle = testsupport::testHome() + QStringLiteral("/Other/Stick.QVAULT");
    const QString file = makeFile(QStringLiteral("letter.txt"));
    delegate->openFiles({ bundle, file });
    EXPECT_EQ(delegate->volumesToMountOnUnlock(), QList<QUrl> { QUrl::fromLocalFile(bundle) });
    EXPECT_EQ(delegate->filesToHideOnUnlock(), QList<QUrl> { QUrl::fromLocalFile(file) });
}

// Files handed over together are one request of the person: their window comes forward once, locked or not.
TEST_F(NVAppDelegateTest, FilesHandedOverTogetherBringTheirWindowForwardOnce)
{
    makePrimaryVault();
    launch();
    const auto shownCount = [&](const QString &window) {
        return automation().filter(QStringLiteral("shown ") + window + QLatin1Char(' ')).size();
    };
    const QStringList locked = { makeFile(QStringLiteral("one.txt")), makeFile(QStringLiteral("two.txt")),
        makeFile(QStringLiteral("three.txt")) };
    const qsizetype gates = shownCount(QStringLiteral("GateWindow"));
    delegate->openFiles(locked);
    EXPECT_EQ(shownCount(QStringLiteral("GateWindow")), gates + 1);
    EXPECT_EQ(delegate->filesToHideOnUnlock().size(), 3);

    unlockAndSettle();
    EXPECT_TRUE(testsupport::waitFor([&] {
        return std::none_of(locked.begin(), locked.end(), [](const QString &f) { return QFileInfo::exists(f); });
    }));
    const QStringList unlocked = { makeFile(QStringLiteral("four.txt")), makeFile(QStringLiteral("five.txt")) };
    const qsizetype depots = shownCount(QStringLiteral("MainWindow"));
    delegate->openFiles(unlocked);
    EXPECT_EQ(shownCount(QStringLiteral("MainWindow")), depots + 1);
    EXPECT_TRUE(testsupport::waitFor([&] {
        return std::none_of(unlocked.begin(), unlocked.end(), [](const QString &f) { return QFileInfo::exists(f); });
    }));
}

TEST_F(NVAppDelegateTest, TheLastChecksBeforeAHideRefuseForSpaceAndAskWhenAnApplicationHoldsTheFile)
{
    makePrimaryVault();
    launch();
    unlockAndSettle();
    const auto vault = NVVaultManager::sharedInstance().defaultVault();
    ASSERT_TRUE(vault);
    auto worker = NVAddRemoveItemsWorker::create();
    const auto item = [&](const QString &name) {
        const auto items
            = worker->addFilesURLs({ QUrl::fromLocalFile(makeFile(name)) }, vault, nullptr, nullptr, false);
        return items.isEmpty() ? nullptr : items.first();
    };
    const QString editor = QStringLiteral("Text Editor");
    NVAppDelegate::setItemInUseCheckForTesting(
        [&](const QString &path) { return path.contains(QLatin1String("open")) ? editor : QString(); });

    struct Case
    {
        const char *name;
        QString file;
        bool suppressed;
        QList<int> answers;
        bool allowed;
        int alerts;
    };
    const Case cases[] = {
        { "nobody holds it", QStringLiteral("closed.txt"), false, {}, true, 0 },
        { "held, hide anyway", QStringLiteral("open-1.txt"), false, { 1 }, true, 1 },
        { "held, cancelled", QStringLiteral("open-2.txt"), false, { 0 }, false, 1 },
        { "held, no extension: asked too", QStringLiteral("open-3"), false, { 0 }, false, 1 },
        { "held, warning switched off", QStringLiteral("open-4.txt"), true, {}, true, 0 },
    };
    auto &defaults = platform::UserDefaults::standardUserDefaults();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        defaults.setBool(c.suppressed, QStringLiteral("DontShowItemMayBeUsedAlert"));
        presenter->shown.clear();
        presenter->answers = c.answers;
        const auto subject = item(c.file);
        ASSERT_TRUE(subject);
        EXPECT_EQ(delegate->hideManagerAllowItemHide(subject), c.allowed);
        ASSERT_EQ(int(presenter->shown.size()), c.alerts);
        if (c.alerts) {
            EXPECT_TRUE(presenter->shown.front().informativeText.contains(editor)
                || presenter->shown.front().messageText.contains(editor));
        }
    }

    // More than the vault's volume has free: refused with the out-of-space alert, before any other check.
    presenter->shown.clear();
    const auto huge = item(QStringLiteral("open-5.txt"));
    ASSERT_TRUE(huge);
    huge->setSize(quint64(1) << 62);
    EXPECT_FALSE(delegate->hideManagerAllowItemHide(huge));
    ASSERT_EQ(presenter->shown.size(), 1u);
    EXPECT_FALSE(delegate->hideManagerAllowItemUnhide(huge));
    EXPECT_EQ(presenter->shown.size(), 2u);
    huge->setSize(8);
    EXPECT_TRUE(delegate->hideManagerAllowItemUnhide(huge));
}

// The real check: any process writing to the item (for a folder, to a file inside it) makes the hide ask, named
// by its command; one that only reads it does not.
TEST_F(NVAppDelegateTest, AProcessWritingInsideAnItemMakesTheHideAsk)
{
    makePrimaryVault();
    launch();
    unlockAndSettle();
    const auto vault = NVVaultManager::sharedInstance().defaultVault();
    ASSERT_TRUE(vault);
    auto worker = NVAddRemoveItemsWorker::create();
    NVAppDelegate::setItemInUseCheckForTesting(nullptr);
    const struct
    {
        const char *name;
        QString item; // below Documents
        QString held; // the file the process holds, below Documents
        bool writes;
    } cases[] = {
        { "a writer inside a folder", QStringLiteral("Project"), QStringLiteral("Project/build/out.log"), true },
        { "a reader of a file", QStringLiteral("read-only"), QStringLiteral("read-only"), false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString held = makeFile(c.held);
        ASSERT_FALSE(held.isEmpty());
        const QString itemPath = testsupport::testHome() + QStringLiteral("/Documents/") + c.item;
        QProcess holder;
        if (c.writes)
            holder.setStandardOutputFile(held, QIODevice::Append);
        else
            holder.setStandardInputFile(held);
        holder.start(QStandardPaths::findExecutable(QStringLiteral("sleep")), { QStringLiteral("60") });
        ASSERT_TRUE(holder.waitForStarted());
        const auto items = worker->addFilesURLs({ QUrl::fromLocalFile(itemPath) }, vault, nullptr, nullptr, false);
        ASSERT_EQ(items.size(), 1);
        presenter->shown.clear();
        presenter->answers = { 0 };
        EXPECT_EQ(delegate->hideManagerAllowItemHide(items.first()), !c.writes);
        if (c.writes) {
            ASSERT_EQ(presenter->shown.size(), 1u);
            EXPECT_TRUE(presenter->shown.front().messageText.contains(QLatin1String("sleep")));
        } else {
            EXPECT_TRUE(presenter->shown.empty());
        }
        holder.kill();
        ASSERT_TRUE(holder.waitForFinished());
    }
}

TEST_F(NVAppDelegateTest, ALockWritesTheNoteBeingTypedBeforeTheDepotWindowGoes)
{
    makePrimaryVault();
    launch();
    unlockAndSettle();
    NVMainWindowController *depot = delegate->mainWindowController();
    ASSERT_TRUE(depot);
    const auto note = NVVaultManager::sharedInstance().notesVault()->addNoteWithTitle(QStringLiteral("Diary"), nullptr);
    ASSERT_TRUE(note);
    depot->selectNotesVault();
    ASSERT_TRUE(testsupport::waitFor([&] {
        depot->selectNoteRow(note);
        return depot->notesEditController()->shownNote() == note;
    }));
    auto *body = depot->window()->findChild<QTextEdit *>(QStringLiteral("noteTextView"));
    ASSERT_TRUE(body);
    body->setFocus();
    // The first change is written at once; the rest would wait for the editor's timer.
    QTest::keyClicks(body, QStringLiteral("Dear diary, today"));

    NVPasswordLockManager::sharedInstance().setLocked(true);
    note->context()->performBlockAndWait([] {});
    const auto content = NVNoteContent::fromData(note->managedObject()->content());
    ASSERT_TRUE(content);
    const auto document = content->document();
    ASSERT_TRUE(document);
    EXPECT_EQ(document->toPlainText(), QStringLiteral("Dear diary, today"));
}

// A lock nobody asked for while another program has the keyboard (auto-lock, the screen lock, sleep) shows the gate
// without asking for the keyboard, so that the keys being typed stay with that program; once the person turns to
// the gate, its password field has them. The tray panel's lock, which the person asked for, and any lock while the
// program is active show the gate with the keyboard.
TEST_F(NVAppDelegateTest, ALockWhileAnotherProgramIsActiveLeavesItTheKeyboard)
{
    // Whether each gate window, as it was shown, asked for the keyboard.
    class GateShows final : public QObject
    {
    public:
        std::vector<bool> takingTheKeyboard;

    protected:
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            if (event->type() == QEvent::Show && watched->inherits("NVGateWindow"))
                takingTheKeyboard.push_back(
                    !static_cast<QWidget *>(watched)->testAttribute(Qt::WA_ShowWithoutActivating));
            return false;
        }
    } shows;
    bool active = true;
    NVAppDelegate::setApplicationActiveCheckForTesting([&active] { return active; });
    qApp->installEventFilter(&shows);
    const auto restore = qScopeGuard([] { NVAppDelegate::setApplicationActiveCheckForTesting(nullptr); });

    makePrimaryVault();
    launch();
    const struct
    {
        const char *what;
        bool active;
        bool fromPanel;
        bool takesTheKeyboard;
    } cases[] = {
        { "auto-lock with another program in front", false, false, false },
        { "the panel's lock with another program in front", false, true, true },
        { "a lock while the program is active", true, false, true },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        unlockAndSettle();
        active = c.active;
        delegate->setShouldNotAnimateGate(c.fromPanel);
        shows.takingTheKeyboard.clear();
        NVPasswordLockManager::sharedInstance().setLocked(true);
        runQueuedWork();
        QWidget *gate = gateWindow();
        ASSERT_TRUE(gate && gate->isVisible());
        EXPECT_FALSE(delegate->mainWindowController());
        EXPECT_EQ(shows.takingTheKeyboard, std::vector<bool> { c.takesTheKeyboard });

        // The person turns to the gate.
        active = true;
        gate->activateWindow();
        ASSERT_TRUE(testsupport::waitFor([&] { return gate->isActiveWindow(); }));
        EXPECT_EQ(QApplication::focusWidget(), delegate->gateWindowController()->enterPasswordTextField());
    }
}
