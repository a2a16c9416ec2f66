// Quitting: the rows of the quit policy, the guards before a real quit (running operations, visible items, a
// running secure erase), the auto-hide question as a sheet with its nested loop, the hide at quit with its
// progress sheet, and the ways quit requests arrive (Qt's quit event, the quit command, the session's end).
// The real engine runs below the delegate: a primary vault on disk, the hide manager's operations, the lock
// manager. Alerts and sheets are answered by a script; the end of the main loop is recorded instead of made.
#include "shell/delegate/NVAppDelegate.h"

#include "AppDelegateTestSupport.h"
#include "depot/controls/NVTitleLockButton.h"
#include "depot/sourcelist/NVSourceListItemsModel.h"
#include "depot/window/NVMainWindowController.h"
#include "foundation/logging/DDLog.h"
#include "foundation/logging/HLLogFileManager.h"
#include "hiding/NVItemsRadar.h"
#include "hiding/NVPasswordLockManager.h"
#include "hiding/NVPreferences.h"
#include "hiding/intake/NVAddRemoveItemsWorker.h"
#include "hiding/operations/NVHideManager.h"
#include "hiding/operations/NVHideOperation.h"
#include "hiding/vaults/NVVaultManager.h"
#include "platform/devservices/HLIssuesController.h"
#include "platform/devservices/ReportEndpoint.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/Operation.h"
#include "platform/hotkeys/GlobalHotKeys.h"
#include "platform/system/SessionEvents.h"
#include "platform/system/UserDefaults.h"
#include "shell/NVAlertManager.h"
#include "shell/gate/NVGateOpenAnimator.h"
#include "shell/gate/NVGateWindowController.h"
#include "shell/menuapp/NVMenuAppController.h"
#include "shell/menuapp/NVMenuAppWindow.h"
#include "shell/shortcuts/NVGlobalShortcutController.h"
#include "shell/tutorial/QBTutorialWindowController.h"
#include "vault/NVVault.h"
#include "vault/eraser/NVSecureEraser.h"
#include "vault/items/NVItem.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <deque>
#include <memory>
#include <optional>
#include <ostream>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace appdelegatetest;

namespace {

using Reply = NVAppDelegate::TerminateReply;

const QString kAutohideQuestion = QStringLiteral("Some files remained unhidden.");
const QString kKeepAssistantQuestion = QStringLiteral("Would you like to keep Nivello assistant running in the tray?");
const QString kProcessingQuestion
    = QStringLiteral("Are you sure you want to quit Nivello while some files are being processed?");
const QString kSecureEraseQuestion
    = QStringLiteral("Remaining unencrypted data is being securely erased. Are you sure you want to quit?");
const QString kForceQuitLine = QStringLiteral("Processing was force quited.");

// Answers alerts and sheets from a script; an empty script answers as the alert's cancel button. A sheet is
// answered on a later turn of the event loop, as a real one is, so its caller must run a loop for it.
class ScriptedPresenter final : public NVAlertPresenter
{
public:
    QStringList messages; // every alert and sheet shown, in order
    std::vector<QPointer<QWidget>> sheetWindows;
    std::deque<NVAlertResponse> answers;

    NVAlertResponse runAlert(const NVAlert &alert) override
    {
        messages << alert.messageText;
        return next(alert);
    }

    void beginSheet(const NVAlert &alert, QWidget *window, NVAlert::SheetCompletion completion) override
    {
        messages << alert.messageText;
        sheetWindows.emplace_back(window);
        const NVAlertResponse answer = next(alert);
        QTimer::singleShot(0, [answer, completion] { completion(answer); });
    }

    std::optional<QString> chooseFolder(const QString &) override { return std::nullopt; }

private:
    NVAlertResponse next(const NVAlert &alert)
    {
        if (answers.empty())
            return { alert.cancelAnswerCode(), false };
        const NVAlertResponse answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

// Stands for a removal of the secure eraser: busy until the eraser's queue is cancelled.
class RemovalUntilCancelled final : public platform::Operation
{
public:
    void main() override
    {
        const QDeadlineTimer deadline(std::chrono::seconds(30));
        while (!isCancelled() && !deadline.hasExpired())
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
};

// Holds the hide of `item` before it moves the item until its operation is cancelled, then makes a main-thread
// step, as roll-backs do: a main thread blocked on the operations would never run it.
struct HideHold
{
    std::atomic<bool> entered { false };
    std::atomic<bool> mainThreadStepRan { false };
};

std::shared_ptr<HideHold> holdHideUntilCancelled(const std::shared_ptr<NVItem> &item)
{
    auto hold = std::make_shared<HideHold>();
    const auto vault = item->parentVault();
    const NVVault::TempPathFunction original = vault->tempPathFunction();
    const std::weak_ptr<NVItem> weakItem = item;
    vault->setTempPathFunction(
        [original, hold, weakItem](const QString &fileName, const QString &folderName, platform::Error *error) {
            const auto held = weakItem.lock();
            if (held && fileName == QFileInfo(held->originPath()).fileName()) {
                hold->entered = true;
                const auto operation = NVHideOperation::operationOfState(held->hideOperation());
                const QDeadlineTimer deadline(std::chrono::seconds(30));
                while (operation && !operation->isCancelled() && !deadline.hasExpired())
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                hold->mainThreadStepRan = platform::runOnMainQueueSync([] {});
            }
            return original(fileName, folderName, error);
        });
    return hold;
}

class NVAppDelegateQuitTest : public AppDelegateFixture
{
protected:
    void SetUp() override
    {
        presenter = std::make_shared<ScriptedPresenter>();
        NVAppDelegate::setProcessExitForTesting([this](int code) { exits.push_back(code); });
        NVAppDelegate::setItemInUseCheckForTesting([](const QString &) { return QString(); });
        setUpDelegate(presenter, true);
    }

    void TearDown() override
    {
        NVSecureEraser::sharedInstance().cancel();
        NVHideManager::sharedInstance().cancel();
        ASSERT_TRUE(NVHideManager::sharedInstance().processingQueue()->waitUntilAllOperationsAreFinished(
            QDeadlineTimer(std::chrono::seconds(30))));
        ASSERT_TRUE(NVSecureEraser::sharedInstance().removingQueue()->waitUntilAllOperationsAreFinished(
            QDeadlineTimer(std::chrono::seconds(30))));
        // The radar is process-wide: the test's items must not be reported deleted when its HOME goes.
        NVItemsRadar &radar = NVItemsRadar::sharedInstance();
        for (const auto &item : radar.itemsStorage())
            radar.removeItem(item);
        AppDelegateFixture::TearDown();
        NVAppDelegate::setProcessExitForTesting(nullptr);
    }

    // main()'s calls with a primary vault on disk: the gate comes up (the tray icon too where there is a
    // tray), or from the login item's address the tray-only state.
    void launch(const QStringList &urls = {})
    {
        makePrimaryVault();
        AppDelegateFixture::launch(urls);
    }

    // A visible item of the primary vault, saved: the file stays at its origin, registered with the vault manager.
    static std::shared_ptr<NVItem> addVisibleItem(const QString &name, const QByteArray &bytes)
    {
        const auto vault = NVVaultManager::sharedInstance().defaultVault();
        if (!vault)
            return nullptr;
        const auto items = NVAddRemoveItemsWorker::create()->addFilesURLs(
            { QUrl::fromLocalFile(makeFile(name, bytes)) }, vault, nullptr, nullptr, false);
        if (items.isEmpty())
            return nullptr;
        // The intake saves the item's record on a worker; only a saved item can be hidden. The set-up marks the
        // item stored a moment before it lets go of the item, and a hide asked for in between is refused (the
        // item is locked): the item is ready once it is stored and no longer locked.
        const auto item = items.first();
        return testsupport::waitFor([&] { return item->isSetted() && !item->locked(); }) ? item : nullptr;
    }

    // Runs `body` inside the application's main loop (QCoreApplication::exec), the loop in which Qt acts on quit
    // requests: outside it QCoreApplication::quit() does nothing, and Qt tells of the last window closed only
    // there. The loop ends after the body without the application's aboutToQuit, which would end the main queue
    // for the rest of the process.
    static void insideMainLoop(const std::function<void()> &body)
    {
        QTimer::singleShot(0, QCoreApplication::instance(), [&body] {
            body();
            QCoreApplication::instance()->blockSignals(true);
            QCoreApplication::exit(0);
        });
        QCoreApplication::exec();
        QCoreApplication::instance()->blockSignals(false);
    }

    // The secure eraser has a removal running until the quit cancels its queue.
    static void keepEraserBusy()
    {
        NVSecureEraser::sharedInstance().removingQueue()->addOperation(std::make_shared<RemovalUntilCancelled>());
        ASSERT_TRUE(NVSecureEraser::sharedInstance().removeInProgress());
    }

    std::shared_ptr<ScriptedPresenter> presenter;
    std::vector<int> exits;
};

} // namespace

TEST_F(NVAppDelegateQuitTest, ForceQuitEndsTheProcessAtOnceWithoutAnyQuestionAndStaysSet)
{
    launch();
    unlockAndSettle();
    ASSERT_TRUE(addVisibleItem(QStringLiteral("visible.txt"), "visible"));
    keepEraserBusy();
    QDialog modal;
    modal.setWindowModality(Qt::ApplicationModal);
    modal.show();

    delegate->setForceQuit(true);
    EXPECT_EQ(delegate->applicationShouldTerminate(), Reply::Now);
    EXPECT_EQ(delegate->applicationShouldTerminate(), Reply::Now);
    EXPECT_TRUE(presenter->messages.isEmpty());
    EXPECT_TRUE(NVSecureEraser::sharedInstance().removeInProgress()) << "no guard ran";
}

TEST_F(NVAppDelegateQuitTest, AModalWindowRefusesTheRequestWithoutTouchingAnything)
{
    launch();
    QDialog modal;
    modal.setWindowModality(Qt::ApplicationModal);
    modal.show();
    delegate->quitFromMenuApp();
    EXPECT_TRUE(exits.empty());
    EXPECT_TRUE(presenter->messages.isEmpty());
    ASSERT_TRUE(gateWindow());
    EXPECT_TRUE(gateWindow()->isVisible());
    EXPECT_EQ(delegate->appRunningState(), 0u);
}

TEST_F(NVAppDelegateQuitTest, ARequestFromAMainThreadStepThatAnotherThreadWaitsForIsRefused)
{
    launch({ kLoginURL }); // the tray-only state: a request would end the process
    std::optional<Reply> reply;
    std::thread waiting(
        [&] { (void)platform::runOnMainQueueSync([&] { reply = delegate->applicationShouldTerminate(); }); });
    EXPECT_TRUE(testsupport::waitFor([&] { return reply.has_value(); }));
    waiting.join();
    EXPECT_EQ(reply, Reply::Cancel);
    EXPECT_EQ(delegate->applicationShouldTerminate(), Reply::Now);
}

// The rows that quit for real run every guard, the secure-erase question included: its "Cancel" keeps the
// process running as it was, its "Quit" with the box ticked ends the process, remembers the answer and stops
// the eraser.
namespace {

struct RealQuitCase
{
    const char *name;
    bool tray;
    bool fromLoginItem;
    bool unlockToDepot;
    bool fromMenuApp;
};

void PrintTo(const RealQuitCase &c, std::ostream *os)
{
    *os << c.name;
}

class RealQuitTest : public NVAppDelegateQuitTest, public ::testing::WithParamInterface<RealQuitCase>
{
};
} // namespace

TEST_P(RealQuitTest, RunsEveryGuardAndEndsTheProcessOnYes)
{
    const RealQuitCase &c = GetParam();
    NVMenuAppController::setSystemTrayAvailableForTesting(c.tray);
    launch(c.fromLoginItem ? QStringList { kLoginURL } : QStringList {});
    if (c.unlockToDepot) {
        unlockAndSettle();
        ASSERT_TRUE(depotWindow());
        ASSERT_TRUE(depotWindow()->isVisible());
    }
    keepEraserBusy();
    const auto request = [&] {
        if (c.fromMenuApp)
            delegate->quitFromMenuApp();
        else
            delegate->requestTermination();
    };

    presenter->answers = { { 0, true } }; // "Cancel"
    request();
    EXPECT_EQ(presenter->messages, QStringList { kSecureEraseQuestion });
    EXPECT_TRUE(exits.empty());
    EXPECT_FALSE(delegate->tryingToQuitFromMenuApp());
    EXPECT_TRUE(NVSecureEraser::sharedInstance().removeInProgress());
    if (c.unlockToDepot) {
        EXPECT_TRUE(depotWindow() && depotWindow()->isVisible()) << "a declined quit keeps the window";
    }

    presenter->answers = { { 1, true } }; // "Quit", box ticked
    request();
    EXPECT_EQ(presenter->messages.size(), 2);
    EXPECT_EQ(exits, std::vector<int> { 0 });
    EXPECT_TRUE(
        platform::UserDefaults::standardUserDefaults().boolForKey(QStringLiteral("DontShowSecureErasingAlert")));
    EXPECT_TRUE(testsupport::waitFor([] { return !NVSecureEraser::sharedInstance().removeInProgress(); }));
    const QString terminated = QStringLiteral("Nivello v. %1 terminated.").arg(QCoreApplication::applicationVersion());
    EXPECT_TRUE(logLines().contains(terminated));
}

INSTANTIATE_TEST_SUITE_P(Rows, RealQuitTest,
    ::testing::Values(RealQuitCase { "TrayOnlyState", true, true, false, false },
        RealQuitCase { "TrayPanelWithTheDepotWindowUp", true, false, true, true },
        RealQuitCase { "NoTrayIcon", false, false, false, false }),
    [](const ::testing::TestParamInfo<RealQuitCase> &info) { return std::string(info.param.name); });

TEST_F(NVAppDelegateQuitTest, TheKeepAssistantQuestionIsAskedOnceAndItsDisableEndsTheProcessWithoutGuards)
{
    launch();
    keepEraserBusy();
    ASSERT_TRUE(delegate->isStatusBarIconVisible());
    gateWindow()->close();

    presenter->answers = { { 0, false } }; // "Disable Nivello Assistant"
    EXPECT_EQ(delegate->applicationShouldTerminate(), Reply::Now);
    EXPECT_EQ(presenter->messages, QStringList { kKeepAssistantQuestion });
    EXPECT_FALSE(NVPreferences::sharedInstance().isStatusBarIconEnabled());
    EXPECT_TRUE(NVSecureEraser::sharedInstance().removeInProgress()) << "no guard ran";
}

TEST_F(NVAppDelegateQuitTest, WithNoWindowVisibleTheRequestRetreatsIntoTheTrayLockedAndAsksOnlyTheFirstTime)
{
    launch();
    unlockAndSettle();
    const auto vault = NVVaultManager::sharedInstance().defaultVault();
    ASSERT_TRUE(depotWindow());
    depotWindow()->close();

    presenter->answers = { { 1, false } }; // "Keep Running"
    EXPECT_EQ(delegate->applicationShouldTerminate(), Reply::Cancel);
    EXPECT_EQ(presenter->messages, QStringList { kKeepAssistantQuestion });
    EXPECT_EQ(delegate->appRunningState(), 1u);
    EXPECT_FALSE(delegate->mainWindowController());
    EXPECT_FALSE(delegate->gateWindowController());
    EXPECT_TRUE(NVPasswordLockManager::sharedInstance().isLocked());
    EXPECT_EQ(NVVaultManager::sharedInstance().defaultVault(), vault) << "vaults stay loaded";
    EXPECT_TRUE(NVPreferences::sharedInstance().isStatusBarIconEnabled());

    // Back with the gate, which is then closed: the next request retreats without a question.
    delegate->showNivelloWindow();
    ASSERT_TRUE(gateWindow());
    gateWindow()->close();
    EXPECT_EQ(delegate->applicationShouldTerminate(), Reply::Cancel);
    EXPECT_EQ(presenter->messages.size(), 1);
    EXPECT_EQ(delegate->appRunningState(), 1u);
    EXPECT_FALSE(delegate->gateWindowController());
    EXPECT_TRUE(exits.empty());
}

namespace {

class VisibleWindowTest : public NVAppDelegateQuitTest, public ::testing::WithParamInterface<bool>
{
};
} // namespace

TEST_P(VisibleWindowTest, ClosesEveryWindowAndEndsTheProcessOnlyAfterAPowerOff)
{
    const bool powerOff = GetParam();
    launch();
    ASSERT_TRUE(gateWindow() && gateWindow()->isVisible());
    QWidget other;
    other.show();
    if (powerOff)
        session->sendWillPowerOff();
    EXPECT_EQ(delegate->workspaceWillQuit(), powerOff);

    EXPECT_EQ(delegate->applicationShouldTerminate(), powerOff ? Reply::Now : Reply::Cancel);
    EXPECT_FALSE(gateWindow()->isVisible());
    EXPECT_FALSE(other.isVisible()) << "every window closes";
    EXPECT_EQ(delegate->appRunningState(), 0u);
    EXPECT_TRUE(presenter->messages.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Requests, VisibleWindowTest, ::testing::Bool(),
    [](const ::testing::TestParamInfo<bool> &info) { return std::string(info.param ? "PowerOff" : "Quit"); });

TEST_F(NVAppDelegateQuitTest, AVisibleWindowStaysWhenTheGuardsAreDeclined)
{
    launch();
    unlockAndSettle();
    ASSERT_TRUE(addVisibleItem(QStringLiteral("letter.txt"), "dear diary"));
    ASSERT_TRUE(depotWindow() && depotWindow()->isVisible());
    presenter->answers = { { 0, false } }; // the sheet: "Cancel"
    EXPECT_EQ(delegate->applicationShouldTerminate(), Reply::Cancel);
    EXPECT_EQ(presenter->messages, QStringList { kAutohideQuestion });
    EXPECT_TRUE(depotWindow()->isVisible());
}

// The auto-hide question on a visible depot window: a sheet on it, answered while the delegate's nested loop
// runs. Each answer's effect on the mode, the items and the secure-erase question.
namespace {

struct AutohideAnswerCase
{
    const char *name;
    NVAlertResponse answer;
    Reply reply;
    quint64 storedMode;
    bool hidden;
    bool eraseQuestion;
};

void PrintTo(const AutohideAnswerCase &c, std::ostream *os)
{
    *os << c.name;
}

class AutohideAnswerTest : public NVAppDelegateQuitTest, public ::testing::WithParamInterface<AutohideAnswerCase>
{
};
} // namespace

TEST_P(AutohideAnswerTest, DecidesTheModeTheItemsAndTheEraseQuestion)
{
    const AutohideAnswerCase &c = GetParam();
    NVMenuAppController::setSystemTrayAvailableForTesting(false); // a real quit from the depot window
    launch();
    unlockAndSettle();
    const auto item = addVisibleItem(QStringLiteral("letter.txt"), "dear diary");
    ASSERT_TRUE(item);
    ASSERT_TRUE(NVVaultManager::sharedInstance().someUnhiddenItemsLeft());
    keepEraserBusy();

    presenter->answers = { c.answer, { 1, false } }; // the erase question, if asked: "Quit"
    EXPECT_EQ(delegate->applicationShouldTerminate(), c.reply);

    ASSERT_EQ(presenter->sheetWindows.size(), 1u);
    EXPECT_EQ(presenter->sheetWindows.front().data(), depotWindow());
    EXPECT_EQ(presenter->messages.first(), kAutohideQuestion);
    EXPECT_EQ(delegate->autohidePanelAnswer(), c.answer.code);
    EXPECT_EQ(presenter->messages.contains(kSecureEraseQuestion), c.eraseQuestion);
    EXPECT_EQ(NVPreferences::sharedInstance().autohideMode(), c.storedMode);
    EXPECT_EQ(item->isHidden(), c.hidden);
    EXPECT_EQ(QFileInfo::exists(item->originPath()), !c.hidden);
}

INSTANTIATE_TEST_SUITE_P(Answers, AutohideAnswerTest,
    ::testing::Values(AutohideAnswerCase { "Cancel", { 0, false }, Reply::Cancel, 0, false, false },
        AutohideAnswerCase { "QuitRemembered", { -1, true }, Reply::Now, 2, false, false },
        AutohideAnswerCase { "QuitOnce", { -1, false }, Reply::Now, 0, false, true },
        AutohideAnswerCase { "HideAndQuitRemembered", { 1, true }, Reply::Now, 1, true, true },
        AutohideAnswerCase { "HideAndQuitOnce", { 1, false }, Reply::Now, 0, true, true }),
    [](const ::testing::TestParamInfo<AutohideAnswerCase> &info) { return std::string(info.param.name); });

// The secure-erase question at quit is asked only while an erase runs, and a question left up goes by itself
// once the erase has ended; the quit then goes on without stopping anything.
namespace {

// A removal of the secure eraser that runs until it is let go (or cancelled).
class RemovalUntilReleased final : public platform::Operation
{
public:
    void release() { m_released = true; }
    void main() override
    {
        const QDeadlineTimer deadline(std::chrono::seconds(30));
        while (!m_released && !isCancelled() && !deadline.hasExpired())
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

private:
    std::atomic<bool> m_released { false };
};

// A user who answers the auto-hide sheet and then leaves the erase question up without answering it; only a
// dismissal takes it down (or, after a long while, the user gives up with "Cancel").
class EraseQuestionLeftUp final : public NVAlertPresenter
{
public:
    QStringList messages;
    NVAlertResponse sheetAnswer;
    std::function<void()> whenEraseQuestionShown;
    bool wentByItself = false;

    NVAlertResponse runAlert(const NVAlert &alert) override
    {
        messages << alert.messageText;
        QEventLoop up;
        if (alert.dismissal) {
            alert.dismissal->setCloser([this, &up] {
                wentByItself = true;
                up.quit();
            });
        }
        if (whenEraseQuestionShown)
            whenEraseQuestionShown();
        QTimer::singleShot(std::chrono::seconds(30), &up, &QEventLoop::quit);
        up.exec();
        return { 0, false };
    }

    void beginSheet(const NVAlert &alert, QWidget *, NVAlert::SheetCompletion completion) override
    {
        messages << alert.messageText;
        QTimer::singleShot(0, [answer = sheetAnswer, completion] { completion(answer); });
    }

    std::optional<QString> chooseFolder(const QString &) override { return std::nullopt; }
};

struct EraseQuestionCase
{
    const char *name;
    NVAlertResponse sheetAnswer;
    bool eraseRunning;
};

void PrintTo(const EraseQuestionCase &c, std::ostream *os)
{
    *os << c.name;
}

class EraseQuestionTest : public NVAppDelegateQuitTest, public ::testing::WithParamInterface<EraseQuestionCase>
{
};
} // namespace

TEST_P(EraseQuestionTest, IsAskedOnlyWhileTheEraseRunsAndGoesByItselfWhenItEnds)
{
    const EraseQuestionCase &c = GetParam();
    NVMenuAppController::setSystemTrayAvailableForTesting(false); // a real quit from the depot window
    NVPreferences::sharedInstance().setSecureEraseEnabled(true);
    launch();
    unlockAndSettle();
    const auto item = addVisibleItem(QStringLiteral("letter.txt"), "dear diary");
    ASSERT_TRUE(item);
    // Whatever the unlock gave the eraser is over first.
    ASSERT_TRUE(testsupport::waitFor([] { return !NVSecureEraser::sharedInstance().removeInProgress(); }));
    auto removal = std::make_shared<RemovalUntilReleased>();
    if (c.eraseRunning)
        NVSecureEraser::sharedInstance().removingQueue()->addOperation(removal);
    ASSERT_EQ(NVSecureEraser::sharedInstance().removeInProgress(), c.eraseRunning);
    auto user = std::make_shared<EraseQuestionLeftUp>();
    user->sheetAnswer = c.sheetAnswer;
    // The erase ends while the question is up.
    user->whenEraseQuestionShown = [removal] { removal->release(); };
    NVAlertManager::setPresenter(user);

    EXPECT_EQ(delegate->applicationShouldTerminate(), Reply::Now);

    QStringList asked { kAutohideQuestion };
    if (c.eraseRunning)
        asked << kSecureEraseQuestion;
    EXPECT_EQ(user->messages, asked);
    EXPECT_EQ(user->wentByItself, c.eraseRunning);
    EXPECT_EQ(item->isHidden(), c.sheetAnswer.code == 1);
    EXPECT_FALSE(removal->isCancelled()) << "nothing of the erase was stopped";
    EXPECT_FALSE(NVSecureEraser::sharedInstance().removeInProgress());
    EXPECT_FALSE(
        platform::UserDefaults::standardUserDefaults().boolForKey(QStringLiteral("DontShowSecureErasingAlert")));
}

INSTANTIATE_TEST_SUITE_P(Erases, EraseQuestionTest,
    ::testing::Values(EraseQuestionCase { "NoEraseRunning", { -1, false }, false },
        EraseQuestionCase { "HideAndQuitWhileAnEraseRuns", { 1, false }, true }),
    [](const ::testing::TestParamInfo<EraseQuestionCase> &info) { return std::string(info.param.name); });

TEST_F(NVAppDelegateQuitTest, AskingWhileLockedQuitsWithoutAQuestionAndWithoutHiding)
{
    NVMenuAppController::setSystemTrayAvailableForTesting(false);
    launch();
    unlockAndSettle();
    const auto item = addVisibleItem(QStringLiteral("letter.txt"), "dear diary");
    ASSERT_TRUE(item);
    NVPasswordLockManager::sharedInstance().setLocked(true);
    runQueuedWork();
    ASSERT_TRUE(NVVaultManager::sharedInstance().someUnhiddenItemsLeft());

    EXPECT_EQ(delegate->applicationShouldTerminate(), Reply::Now);
    EXPECT_TRUE(presenter->messages.isEmpty());
    EXPECT_FALSE(item->isHidden());
    EXPECT_EQ(contentsOf(item->originPath()), QByteArray("dear diary"));
}

TEST_F(NVAppDelegateQuitTest, ModeOneHidesEveryVisibleItemIntoTheVaultBeforeAnsweringYesAlsoWhileLocked)
{
    NVMenuAppController::setSystemTrayAvailableForTesting(false);
    NVPreferences::sharedInstance().setAutohideMode(1);
    NVPreferences::sharedInstance().setSecureEraseEnabled(false);
    launch();
    unlockAndSettle();
    const auto first = addVisibleItem(QStringLiteral("first.txt"), "first secret");
    const auto second = addVisibleItem(QStringLiteral("Folder/second.txt"), "second secret");
    ASSERT_TRUE(first && second);
    NVPasswordLockManager::sharedInstance().setLocked(true);
    runQueuedWork();
    ASSERT_TRUE(gateWindow() && gateWindow()->isVisible());

    // What the progress sheet looks like while the hide runs, seen from inside the delegate's loop.
    QObject scope;
    QPointer<QWidget> sheet;
    bool sheetWasWindowModal = false;
    QWidget *sheetParent = nullptr;
    std::function<void()> look = [&] {
        if (QWidget *window = delegate->autohideWindow(); window && window->isVisible()) {
            sheet = window;
            sheetWasWindowModal = window->windowModality() == Qt::WindowModal;
            sheetParent = window->parentWidget();
            return;
        }
        QTimer::singleShot(1, &scope, look);
    };
    QTimer::singleShot(0, &scope, look);

    EXPECT_EQ(delegate->applicationShouldTerminate(), Reply::Now);
    EXPECT_TRUE(presenter->messages.isEmpty());
    EXPECT_TRUE(sheetWasWindowModal);
    EXPECT_EQ(sheetParent, gateWindow());
    EXPECT_FALSE(sheet) << "the sheet goes when the batch has ended";
    EXPECT_FALSE(delegate->autohideWindow());
    const auto vault = NVVaultManager::sharedInstance().defaultVault();
    for (const auto &item : { first, second }) {
        SCOPED_TRACE(item->originPath().toStdString());
        EXPECT_TRUE(item->isHidden());
        EXPECT_FALSE(QFileInfo::exists(item->originPath()));
        const QString copy = vault->hiddenResourceURLForItem(item).toLocalFile();
        ASSERT_FALSE(copy.isEmpty());
        EXPECT_TRUE(QFileInfo::exists(copy));
    }
    EXPECT_FALSE(NVVaultManager::sharedInstance().someUnhiddenItemsLeft());
}

TEST_F(NVAppDelegateQuitTest, TheHideAtQuitEndsAlsoWhenNothingIsHidden)
{
    NVMenuAppController::setSystemTrayAvailableForTesting(false);
    NVPreferences::sharedInstance().setAutohideMode(1);
    NVPreferences::sharedInstance().setSecureEraseEnabled(false);
    launch();
    unlockAndSettle();
    const auto item = addVisibleItem(QStringLiteral("open.txt"), "in use");
    ASSERT_TRUE(item);
    NVAppDelegate::setItemInUseCheckForTesting([](const QString &) { return QStringLiteral("Text Editor"); });
    // Every item is refused by the last check before its hide: a batch without operations ends the sheet.
    presenter->answers = { { 0, false } }; // the in-use question: "Cancel"
    EXPECT_EQ(delegate->applicationShouldTerminate(), Reply::Now);
    EXPECT_EQ(presenter->messages.size(), 1);
    EXPECT_FALSE(item->isHidden());
    EXPECT_EQ(contentsOf(item->originPath()), QByteArray("in use"));
}

TEST_F(NVAppDelegateQuitTest, ForceQuitRollsARunningHideBackWhileItsMainThreadStepsRun)
{
    NVMenuAppController::setSystemTrayAvailableForTesting(false);
    NVPreferences::sharedInstance().setSecureEraseEnabled(false);
    launch();
    unlockAndSettle();
    const QByteArray bytes(1 << 20, 'x');
    const auto item = addVisibleItem(QStringLiteral("big.bin"), bytes);
    ASSERT_TRUE(item);
    const auto hold = holdHideUntilCancelled(item);
    NVHideManager::sharedInstance().hideItems({ item });
    ASSERT_TRUE(testsupport::waitFor([&] { return hold->entered && NVHideManager::sharedInstance().isProcessing(); }));

    // "Return to Nivello": nothing is cancelled.
    presenter->answers = { { 1, false } };
    EXPECT_EQ(delegate->applicationShouldTerminate(), Reply::Cancel);
    EXPECT_EQ(presenter->messages, QStringList { kProcessingQuestion });
    EXPECT_FALSE(hold->mainThreadStepRan);
    EXPECT_TRUE(NVHideManager::sharedInstance().isProcessing());

    // "Force Quit": every operation rolls back before the answer.
    presenter->answers = { { 0, false } };
    EXPECT_EQ(delegate->applicationShouldTerminate(), Reply::Now);
    EXPECT_TRUE(hold->mainThreadStepRan);
    EXPECT_EQ(NVHideManager::sharedInstance().processingQueue()->operationCount(), 0);
    EXPECT_FALSE(item->isHidden());
    EXPECT_FALSE(item->locked());
    EXPECT_EQ(contentsOf(item->originPath()), bytes);
    EXPECT_EQ(presenter->messages.size(), 2) << "the visible item is not asked about after a force quit";
    EXPECT_TRUE(logLines().contains(kForceQuitLine));
}

TEST_F(NVAppDelegateQuitTest, CancelOnTheProgressSheetRollsTheHideBackAndTheQuitGoesOn)
{
    NVMenuAppController::setSystemTrayAvailableForTesting(false);
    NVPreferences::sharedInstance().setAutohideMode(1);
    NVPreferences::sharedInstance().setSecureEraseEnabled(false);
    launch();
    unlockAndSettle();
    const auto item = addVisibleItem(QStringLiteral("draft.txt"), "draft");
    ASSERT_TRUE(item);
    const auto hold = holdHideUntilCancelled(item);

    // While the hide is held: the bar follows the manager's progress, then the sheet's Cancel is clicked.
    QObject scope;
    bool clicked = false;
    int barValue = -1;
    double managerProgress = -1;
    std::function<void()> clickCancel = [&] {
        QWidget *window = delegate->autohideWindow();
        auto *button = window ? window->findChild<QPushButton *>(QStringLiteral("cancelAutohide")) : nullptr;
        if (button && window->isVisible() && hold->entered) {
            NVHideManager &manager = NVHideManager::sharedInstance();
            manager.hideOperationDidUpdateProgress(nullptr, 40.0, item->size());
            managerProgress = manager.progress();
            barValue = window->findChild<QProgressBar *>(QStringLiteral("autohideProgress"))->value();
            clicked = true;
            button->click();
            return;
        }
        QTimer::singleShot(1, &scope, clickCancel);
    };
    QTimer::singleShot(0, &scope, clickCancel);

    EXPECT_EQ(delegate->applicationShouldTerminate(), Reply::Now);
    EXPECT_TRUE(clicked);
    EXPECT_GT(managerProgress, 0.0);
    EXPECT_EQ(barValue, int(std::lround(managerProgress)));
    EXPECT_TRUE(hold->mainThreadStepRan);
    EXPECT_FALSE(item->isHidden());
    EXPECT_EQ(contentsOf(item->originPath()), QByteArray("draft"));
    EXPECT_FALSE(delegate->autohideWindow());
    EXPECT_TRUE(logLines().contains(kForceQuitLine));
}

TEST_F(NVAppDelegateQuitTest, QtsQuitEventsGoThroughThePolicyAndOnlyNowEndsTheMainLoop)
{
    launch();
    ASSERT_TRUE(gateWindow() && gateWindow()->isVisible());
    ASSERT_TRUE(delegate->isStatusBarIconVisible());
    const auto sendQuit = [] {
        QEvent quit(QEvent::Quit);
        QCoreApplication::sendEvent(QCoreApplication::instance(), &quit);
        return quit.isAccepted();
    };

    // The gate is up: it closes and the request is refused.
    EXPECT_FALSE(sendQuit());
    EXPECT_FALSE(gateWindow()->isVisible());
    EXPECT_TRUE(exits.empty());

    // The last-window rule's request: the first time the question, then the retreat.
    presenter->answers = { { 1, false } };
    EXPECT_FALSE(sendQuit());
    EXPECT_EQ(presenter->messages, QStringList { kKeepAssistantQuestion });
    EXPECT_EQ(delegate->appRunningState(), 1u);
    EXPECT_TRUE(exits.empty());

    // In the tray-only state a quit is a real one.
    EXPECT_TRUE(sendQuit());
    EXPECT_EQ(exits, std::vector<int> { 0 });
    EXPECT_TRUE(sendQuit());
    EXPECT_EQ(exits.size(), 1u) << "the main loop is ended once";
}

TEST_F(NVAppDelegateQuitTest, CtrlQOnTheGateAndTheDepotWindowIsAQuitRequest)
{
    launch();
    const auto quitCommand = [](QWidget *window) { return windowCommand(window, QStringLiteral("terminate")); };
    QAction *gateQuit = quitCommand(gateWindow());
    ASSERT_TRUE(gateQuit);
    EXPECT_EQ(gateQuit->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));

    unlockAndSettle();
    QAction *depotQuit = quitCommand(depotWindow());
    ASSERT_TRUE(depotQuit);
    EXPECT_EQ(depotQuit->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    depotQuit->trigger();
    EXPECT_EQ(exits, std::vector<int> { 0 });
}

// With the tray icon shown, the user's own quit (Ctrl+Q, the tray menu's "Quit", the session's end) ends the
// process once the guards agree: "Hide and Quit" hides the visible item first. Only the last-window rule
// retreats into the tray.
namespace {

enum class UserQuit { CtrlQ, TrayMenu, TrayPanel, SessionEnd };

class UserQuitTest : public NVAppDelegateQuitTest, public ::testing::WithParamInterface<UserQuit>
{
};
} // namespace

TEST_P(UserQuitTest, EndsTheProcessWithTheTrayIconShownOnceTheItemsAreHidden)
{
    NVPreferences::sharedInstance().setSecureEraseEnabled(false);
    launch();
    ASSERT_TRUE(delegate->isStatusBarIconVisible());
    unlockAndSettle();
    const auto item = addVisibleItem(QStringLiteral("plans.txt"), "plans");
    ASSERT_TRUE(item);
    ASSERT_TRUE(depotWindow() && depotWindow()->isVisible());

    presenter->answers = { { 1, false } }; // the sheet: "Hide and Quit"
    switch (GetParam()) {
    case UserQuit::CtrlQ:
        windowCommand(depotWindow(), QStringLiteral("terminate"))->trigger();
        break;
    case UserQuit::TrayMenu: {
        QMenu *menu = delegate->menuAppController()->appMenu();
        ASSERT_TRUE(menu);
        QAction *quit = menu->findChild<QAction *>(QStringLiteral("quitAction"));
        ASSERT_TRUE(quit);
        EXPECT_EQ(quit->text(), QStringLiteral("Quit"));
        quit->trigger();
        break;
    }
    case UserQuit::TrayPanel: {
        // The command button's menu in the open panel.
        NVMenuAppController *tray = delegate->menuAppController();
        tray->showMenu(QPoint(100, 5));
        QAction *quit = tray->actionsMenu()->findChild<QAction *>(QStringLiteral("quitAction"));
        ASSERT_TRUE(quit);
        quit->trigger();
        EXPECT_FALSE(tray->window()->isVisible());
        break;
    }
    case UserQuit::SessionEnd:
        if (delegate->applicationShouldTerminateForSessionEnd([] { return true; }) == Reply::Now) {
            QEvent quit(QEvent::Quit);
            QCoreApplication::sendEvent(QCoreApplication::instance(), &quit);
        }
        break;
    }

    EXPECT_EQ(presenter->messages, QStringList { kAutohideQuestion });
    EXPECT_EQ(exits, std::vector<int> { 0 });
    // The log tells a refused hide (no "Hide complete" line) from a failed one.
    EXPECT_TRUE(item->isHidden()) << logLines().join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(QFileInfo::exists(item->originPath()));
    EXPECT_FALSE(delegate->tryingToQuitFromMenuApp());
}

INSTANTIATE_TEST_SUITE_P(Requests, UserQuitTest,
    ::testing::Values(UserQuit::CtrlQ, UserQuit::TrayMenu, UserQuit::TrayPanel, UserQuit::SessionEnd),
    [](const ::testing::TestParamInfo<UserQuit> &info) {
        switch (info.param) {
        case UserQuit::CtrlQ:
            return std::string("CtrlQ");
        case UserQuit::TrayMenu:
            return std::string("TrayMenu");
        case UserQuit::TrayPanel:
            return std::string("TrayPanel");
        case UserQuit::SessionEnd:
            return std::string("SessionEnd");
        }
        return std::string();
    });

TEST_F(NVAppDelegateQuitTest, TheTrayMenuShowsTheWindowAndLocksWithoutTheTurn)
{
    launch({ kLoginURL }); // the tray-only state, locked, no window
    QMenu *menu = delegate->menuAppController()->appMenu();
    QAction *show = menu->findChild<QAction *>(QStringLiteral("showNivelloAction"));
    QAction *lock = menu->findChild<QAction *>(QStringLiteral("lockFromMenuAction"));
    ASSERT_TRUE(show && lock);
    EXPECT_EQ(show->text(), QStringLiteral("Show Nivello"));
    EXPECT_EQ(lock->text(), QStringLiteral("Lock"));

    emit menu->aboutToShow();
    EXPECT_FALSE(lock->isEnabled()) << "nothing to lock";
    show->trigger();
    EXPECT_EQ(delegate->appRunningState(), 0u);
    ASSERT_TRUE(gateWindow() && gateWindow()->isVisible());

    unlockAndSettle();
    ASSERT_TRUE(depotWindow() && depotWindow()->isVisible());
    emit menu->aboutToShow();
    ASSERT_TRUE(lock->isEnabled());
    lock->trigger();
    EXPECT_TRUE(NVPasswordLockManager::sharedInstance().isLocked());
    ASSERT_TRUE(gateWindow());
    EXPECT_TRUE(gateWindow()->isVisible()) << "in front at once";
    EXPECT_FALSE(delegate->shouldNotAnimateGate());
    EXPECT_TRUE(exits.empty());
}

// The user closes the gate with the tray icon shown: "Keep Running" retreats into the tray, where the process
// keeps running with its icon. The question's own window closing on the way (Qt tells of the last window
// closed, and posts its quit where the application lets it) brings no quit afterwards.
TEST_F(NVAppDelegateQuitTest, KeepRunningKeepsTheProcessInTheTrayWithItsIcon)
{
    launch();
    ASSERT_TRUE(delegate->isStatusBarIconVisible());
    // The window in which Qt draws the icon on an X11 tray, as Qt makes it.
    QWidget trayIconWindow(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint);
    trayIconWindow.setObjectName(QStringLiteral("QSystemTrayIconSys"));
    trayIconWindow.setAttribute(Qt::WA_QuitOnClose, false);
    trayIconWindow.show();

    class ClosingQuestion final : public NVAlertPresenter
    {
    public:
        NVAlertResponse runAlert(const NVAlert &alert) override
        {
            messages << alert.messageText;
            // What Qt does as the question's window closes, the last one on screen.
            emit qApp->lastWindowClosed();
            if (QApplication::quitOnLastWindowClosed())
                QCoreApplication::postEvent(QCoreApplication::instance(), new QEvent(QEvent::Quit));
            return { 1, false }; // "Keep Running"
        }
        void beginSheet(const NVAlert &, QWidget *, NVAlert::SheetCompletion) override { }
        std::optional<QString> chooseFolder(const QString &) override { return std::nullopt; }
        QStringList messages;
    };
    auto question = std::make_shared<ClosingQuestion>();
    NVAlertManager::setPresenter(question);

    gateWindow()->close();
    emit qApp->lastWindowClosed();
    runQueuedWork();
    QCoreApplication::sendPostedEvents();
    runQueuedWork();

    EXPECT_EQ(question->messages, QStringList { kKeepAssistantQuestion });
    EXPECT_EQ(delegate->appRunningState(), 1u);
    EXPECT_TRUE(exits.empty()) << "the process keeps running";
    EXPECT_TRUE(trayIconWindow.isVisible()) << "the tray icon stays";
    EXPECT_TRUE(delegate->menuAppController()->isInStatusBar());
    EXPECT_TRUE(NVPasswordLockManager::sharedInstance().isLocked());

    // From the tray the window comes back, and its closing retreats again without a question.
    delegate->showNivelloWindow();
    ASSERT_TRUE(gateWindow() && gateWindow()->isVisible());
    gateWindow()->close();
    emit qApp->lastWindowClosed();
    runQueuedWork();
    EXPECT_EQ(delegate->appRunningState(), 1u);
    EXPECT_TRUE(exits.empty());
    EXPECT_TRUE(trayIconWindow.isVisible());
}

// The power-off notice hides visible items by the auto-hide mode before it locks: mode 1 hides them, "ask"
// cannot ask from this notice and leaves them. The session's quit that follows ends the process.
namespace {

class PowerOffTest : public NVAppDelegateQuitTest, public ::testing::WithParamInterface<quint64>
{
};
} // namespace

TEST_P(PowerOffTest, HidesByTheAutohideModeThenLocks)
{
    const quint64 mode = GetParam();
    NVPreferences::sharedInstance().setAutohideMode(mode);
    NVPreferences::sharedInstance().setSecureEraseEnabled(false);
    launch();
    unlockAndSettle();
    const auto item = addVisibleItem(QStringLiteral("diary.txt"), "diary");
    ASSERT_TRUE(item);
    ASSERT_TRUE(depotWindow() && depotWindow()->isVisible());

    session->sendWillPowerOff();

    EXPECT_TRUE(delegate->workspaceWillQuit());
    EXPECT_TRUE(NVPasswordLockManager::sharedInstance().isLocked());
    EXPECT_TRUE(presenter->messages.isEmpty());
    EXPECT_EQ(item->isHidden(), mode == 1);
    EXPECT_EQ(QFileInfo::exists(item->originPath()), mode == 0);
    runQueuedWork();
    EXPECT_EQ(delegate->applicationShouldTerminateForSessionEnd([] { return true; }), Reply::Now);
    EXPECT_TRUE(presenter->messages.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Modes, PowerOffTest, ::testing::Values(quint64(1), quint64(0)),
    [](const ::testing::TestParamInfo<quint64> &info) { return std::string(info.param == 1 ? "HideAll" : "Ask"); });

// The session's end sets the power-off flag and asks only with the session's leave, once; after Now the
// session's own quit ends the process without a second question.
namespace {

class SessionEndTest : public NVAppDelegateQuitTest, public ::testing::WithParamInterface<bool>
{
};
} // namespace

TEST_P(SessionEndTest, AsksOnlyWithTheSessionsLeaveAndAfterNowItsQuitEndsTheProcess)
{
    const bool interaction = GetParam();
    NVMenuAppController::setSystemTrayAvailableForTesting(false);
    launch();
    unlockAndSettle();
    const auto item = addVisibleItem(QStringLiteral("note.txt"), "note");
    ASSERT_TRUE(item);
    keepEraserBusy();

    int asked = 0;
    presenter->answers = { { 0, false } }; // the sheet: "Cancel"
    const Reply reply = delegate->applicationShouldTerminateForSessionEnd([&] {
        ++asked;
        return interaction;
    });
    EXPECT_TRUE(delegate->workspaceWillQuit());
    EXPECT_EQ(asked, 1);
    if (interaction) {
        EXPECT_EQ(reply, Reply::Cancel);
        EXPECT_EQ(presenter->messages, QStringList { kAutohideQuestion });
        EXPECT_TRUE(NVSecureEraser::sharedInstance().removeInProgress());
        return;
    }
    // Nothing asked: the items stay as they are and the eraser stops, as with "Quit".
    EXPECT_EQ(reply, Reply::Now);
    EXPECT_TRUE(presenter->messages.isEmpty());
    EXPECT_EQ(contentsOf(item->originPath()), QByteArray("note"));
    EXPECT_TRUE(testsupport::waitFor([] { return !NVSecureEraser::sharedInstance().removeInProgress(); }));
    QEvent quit(QEvent::Quit);
    QCoreApplication::sendEvent(QCoreApplication::instance(), &quit);
    EXPECT_TRUE(quit.isAccepted());
    EXPECT_EQ(exits, std::vector<int> { 0 });
    EXPECT_TRUE(presenter->messages.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Interaction, SessionEndTest, ::testing::Bool(),
    [](const ::testing::TestParamInfo<bool> &info) { return std::string(info.param ? "Allowed" : "Denied"); });

// Every way of locking with a visible item leaves the process running at its gate with the item as it was: the
// program's own close of the depot window (the lock's swap, the flip) is no quit request. The event loop runs
// all along, as Qt acts on quit requests there; with and without the tray icon, the flip drawn or not.
namespace {

enum class LockWay {
    CtrlL,
    LockButton,
    AutoLock,
    ScreenLock,
    Sleep,
    SessionSwitch,
    GlobalShortcut,
    TrayMenu,
    TrayPanel
};

struct LockCase
{
    const char *name;
    LockWay way;
    bool tray;
    bool drawnFlip = false;
};

void PrintTo(const LockCase &c, std::ostream *os)
{
    *os << c.name;
}

// A hot-key back-end whose shortcuts are pressed by the test.
class PressableHotKeys final : public platform::GlobalHotKeys
{
public:
    Backend backend() const override { return Backend::X11; }
    QString backendName() const override { return QStringLiteral("pressable"); }
    std::optional<platform::Error> registerHotKey(const QString &, const QString &, platform::HotKeyCombo) override
    {
        return std::nullopt;
    }
    void unregisterHotKey(const QString &) override { }
    void suspend() override { }
    void resume() override { }
    std::optional<bool> isTakenBySystem(platform::HotKeyCombo) override { return false; }

    void press(const QString &id) { emit activated(id); }
};

class LockTest : public NVAppDelegateQuitTest, public ::testing::WithParamInterface<LockCase>
{
protected:
    void TearDown() override
    {
        NVGlobalShortcutController::resetSharedInstanceForTesting();
        NVAppDelegateQuitTest::TearDown();
    }
};
} // namespace

TEST_P(LockTest, LeavesTheProcessAtItsGateWithTheItemsAsTheyAre)
{
    insideMainLoop([&] {
        const LockCase &c = GetParam();
        NVMenuAppController::setSystemTrayAvailableForTesting(c.tray);
        auto hotKeys = std::make_unique<PressableHotKeys>();
        PressableHotKeys *pressable = hotKeys.get();
        NVGlobalShortcutController::resetSharedInstanceForTesting(std::move(hotKeys));
        launch();
        NVGateOpenAnimator *animator = delegate->gateOpenAnimator();
        animator->setCompositingCheck([&c] { return c.drawnFlip; });
        const auto flipOver = [animator] { return testsupport::waitFor([animator] { return !animator->isBusy(); }); };
        unlockAndSettle();
        ASSERT_TRUE(flipOver());
        const auto item = addVisibleItem(QStringLiteral("visible.txt"), "in plain sight");
        ASSERT_TRUE(item);
        const QPointer<QWidget> depot = depotWindow();
        ASSERT_TRUE(depot && depot->isVisible());
        depot->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(depot));

        switch (c.way) {
        case LockWay::CtrlL:
            QTest::keyClick(depot, Qt::Key_L, Qt::ControlModifier);
            break;
        case LockWay::LockButton: {
            QWidget *button = delegate->mainWindowController()->lockButton();
            ASSERT_TRUE(button);
            QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
            break;
        }
        case LockWay::AutoLock:
            NVPasswordLockManager::sharedInstance().lock(); // what the auto-lock timer runs
            break;
        case LockWay::ScreenLock:
            session->sendScreenDidLock();
            break;
        case LockWay::Sleep:
            session->sendWillSleep();
            break;
        case LockWay::SessionSwitch:
            session->sendSessionDidResignActive();
            break;
        case LockWay::GlobalShortcut:
            pressable->press(QString::fromLatin1(NVGlobalShortcutController::kLockId));
            break;
        case LockWay::TrayMenu: {
            QMenu *menu = delegate->menuAppController()->appMenu();
            ASSERT_TRUE(menu);
            emit menu->aboutToShow();
            QAction *lock = menu->findChild<QAction *>(QStringLiteral("lockFromMenuAction"));
            ASSERT_TRUE(lock && lock->isEnabled());
            lock->trigger();
            break;
        }
        case LockWay::TrayPanel: {
            NVMenuAppController *tray = delegate->menuAppController();
            tray->showMenu(QPoint(100, 5));
            auto *lock = tray->window()->findChild<QAbstractButton *>(QStringLiteral("lockAppButton"));
            ASSERT_TRUE(lock && lock->isVisible());
            QTest::mouseClick(lock, Qt::LeftButton, {}, lock->rect().center());
            break;
        }
        }
        ASSERT_TRUE(NVPasswordLockManager::sharedInstance().isLocked());
        // The flip and whatever its closes set going (a quit request, the last-window rule) run their course.
        ASSERT_TRUE(flipOver());
        runQueuedWork();
        runQueuedWork();

        EXPECT_TRUE(exits.empty()) << "the process ended";
        EXPECT_TRUE(presenter->messages.isEmpty()) << presenter->messages.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(delegate->appRunningState(), 0u);
        EXPECT_TRUE(NVPasswordLockManager::sharedInstance().isLocked());
        ASSERT_TRUE(gateWindow());
        EXPECT_TRUE(gateWindow()->isVisible());
        EXPECT_FALSE(delegate->mainWindowController());
        EXPECT_FALSE(depot && depot->isVisible());
        EXPECT_EQ(delegate->isStatusBarIconVisible(), c.tray);
        EXPECT_FALSE(item->isHidden());
        EXPECT_EQ(contentsOf(item->originPath()), QByteArray("in plain sight"));

        // And the next unlock opens the depot window on the same item.
        unlockAndSettle();
        ASSERT_TRUE(flipOver());
        ASSERT_TRUE(depotWindow());
        EXPECT_TRUE(depotWindow()->isVisible());
        EXPECT_TRUE(NVVaultManager::sharedInstance().someUnhiddenItemsLeft());
    });
}

INSTANTIATE_TEST_SUITE_P(Ways, LockTest,
    ::testing::Values(LockCase { "CtrlL", LockWay::CtrlL, false }, LockCase { "CtrlLWithTray", LockWay::CtrlL, true },
        LockCase { "CtrlLDrawnFlip", LockWay::CtrlL, true, true },
        LockCase { "LockButton", LockWay::LockButton, false },
        LockCase { "LockButtonWithTrayDrawnFlip", LockWay::LockButton, true, true },
        LockCase { "AutoLock", LockWay::AutoLock, false }, LockCase { "AutoLockWithTray", LockWay::AutoLock, true },
        LockCase { "ScreenLock", LockWay::ScreenLock, false },
        LockCase { "ScreenLockWithTray", LockWay::ScreenLock, true }, LockCase { "Sleep", LockWay::Sleep, false },
        LockCase { "SleepWithTray", LockWay::Sleep, true }, LockCase { "SessionSwitch", LockWay::SessionSwitch, true },
        LockCase { "GlobalShortcut", LockWay::GlobalShortcut, false },
        LockCase { "GlobalShortcutWithTray", LockWay::GlobalShortcut, true },
        LockCase { "TrayMenu", LockWay::TrayMenu, true }, LockCase { "TrayPanel", LockWay::TrayPanel, true }),
    [](const ::testing::TestParamInfo<LockCase> &info) { return std::string(info.param.name); });

// The user's close of the depot window (the window manager's, delivered as Qt delivers it) still follows the close
// rule: with a visible item it is a quit request, asked once. "Quit" then closes the windows for the program, and
// the last-window rule retreats into the tray, the item still visible.
TEST_F(NVAppDelegateQuitTest, TheUsersCloseOfTheDepotWindowWithAVisibleItemAsksOnceAndRetreatsIntoTheTray)
{
    insideMainLoop([&] {
        launch();
        ASSERT_TRUE(delegate->isStatusBarIconVisible());
        unlockAndSettle();
        const auto item = addVisibleItem(QStringLiteral("visible.txt"), "in plain sight");
        ASSERT_TRUE(item);
        const QPointer<QWidget> depot = depotWindow();
        ASSERT_TRUE(depot && depot->isVisible());

        presenter->answers = { { -1, false }, { 1, false } }; // the sheet: "Quit"; then "Keep Running"
        QCloseEvent close;
        QCoreApplication::sendEvent(depot->windowHandle(), &close);
        EXPECT_FALSE(close.isAccepted()) << "the user's close with a visible item is a quit request";
        ASSERT_TRUE(testsupport::waitFor([&] { return !presenter->messages.isEmpty(); }));
        runQueuedWork();
        ASSERT_TRUE(testsupport::waitFor([&] { return !depot || !depot->isVisible(); }))
            << presenter->messages.join(QLatin1Char('\n')).toStdString();
        // The last-window rule's request comes once Qt has told of the last window closed.
        EXPECT_TRUE(testsupport::waitFor([&] { return presenter->messages.size() > 1; }));
        runQueuedWork();

        EXPECT_EQ(presenter->messages, (QStringList { kAutohideQuestion, kKeepAssistantQuestion }));
        EXPECT_TRUE(exits.empty());
        EXPECT_EQ(delegate->appRunningState(), 1u);
        EXPECT_TRUE(NVPasswordLockManager::sharedInstance().isLocked());
        EXPECT_FALSE(item->isHidden());
        EXPECT_EQ(contentsOf(item->originPath()), QByteArray("in plain sight"));
    });
}

// A termination signal is a real quit that nobody answers, also with the tray icon shown: the visible item is
// hidden where the auto-hide mode hides or would ask, and kept where it keeps or, locked, would ask; no question
// comes, the process ends once, and the last log line is written.
namespace {

struct SignalQuitCase
{
    const char *name;
    quint64 mode;
    bool locked;
    bool hidden;
};

void PrintTo(const SignalQuitCase &c, std::ostream *os)
{
    *os << c.name;
}

class SignalQuitTest : public NVAppDelegateQuitTest, public ::testing::WithParamInterface<SignalQuitCase>
{
};

} // namespace

TEST_P(SignalQuitTest, HidesOrKeepsByTheModeWithoutAQuestionAndEndsTheProcess)
{
    const SignalQuitCase &c = GetParam();
    NVPreferences::sharedInstance().setAutohideMode(c.mode);
    launch();
    unlockAndSettle();
    const auto item = addVisibleItem(QStringLiteral("diary.txt"), "diary");
    ASSERT_TRUE(item);
    keepEraserBusy(); // its question is not asked either
    if (c.locked) {
        NVPasswordLockManager::sharedInstance().setLocked(true);
        runQueuedWork();
    }

    delegate->quitFromSignal();
    delegate->quitFromSignal(); // a second signal changes nothing

    EXPECT_EQ(exits, std::vector<int> { 0 });
    EXPECT_TRUE(presenter->messages.isEmpty()) << presenter->messages.join('|').toStdString();
    EXPECT_EQ(item->isHidden(), c.hidden);
    EXPECT_EQ(QFileInfo::exists(item->originPath()), !c.hidden);
    EXPECT_EQ(logLines().filter(QStringLiteral(" terminated.")).size(), 1);
}

INSTANTIATE_TEST_SUITE_P(Modes, SignalQuitTest,
    ::testing::Values(SignalQuitCase { "AskHides", 0, false, true }, SignalQuitCase { "AskWhileLockedKeeps", 0, true, false },
        SignalQuitCase { "HideAllHidesWhileLocked", 1, true, true }, SignalQuitCase { "NeverHideKeeps", 2, false, false }),
    [](const ::testing::TestParamInfo<SignalQuitCase> &info) { return std::string(info.param.name); });

TEST_F(NVAppDelegateQuitTest, ATerminationSignalAnswersTheQuestionUpWithItsCancelAndThenQuits)
{
    launch();
    unlockAndSettle();
    QDialog question;
    question.setWindowModality(Qt::ApplicationModal);
    question.show();
    ASSERT_TRUE(delegate->applicationIsRunningModal());

    delegate->quitFromSignal();
    EXPECT_TRUE(exits.empty()) << "not from under the question";
    EXPECT_FALSE(question.isVisible());
    EXPECT_EQ(question.result(), QDialog::Rejected);
    ASSERT_TRUE(testsupport::waitFor([this] { return !exits.empty(); }));
    EXPECT_EQ(exits, std::vector<int> { 0 });
}
