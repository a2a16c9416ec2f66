// The application delegate's quit: the policy that chooses between retreating into the tray-only state and
// really quitting, the guards before a real quit (running operations, visible items, a running secure erase),
// and the ways quit requests reach the policy: Qt's quit event, the desktop session's end, the quit commands.
//
// Every wait here serves the event loop: operations that roll back or hide may need the main thread (their
// alerts, their main-thread steps), so the main thread never blocks on them.

#include "shell/delegate/NVAppDelegate.h"

#include "depot/sourcelist/NVSourceListItemsModel.h"
#include "depot/window/NVMainWindowController.h"
#include "foundation/logging/DDLog.h"
#include "hiding/NVPasswordLockManager.h"
#include "hiding/NVPreferences.h"
#include "hiding/operations/NVHideManager.h"
#include "hiding/vaults/NVVaultManager.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/dispatch/QueueTarget.h"
#include "platform/observation/Observable.h"
#include "platform/system/SessionEvents.h"
#include "platform/system/StringTable.h"
#include "platform/system/UserDefaults.h"
#include "shell/NVAlertManager.h"
#include "shell/gate/NVGateWindowController.h"
#include "vault/eraser/NVSecureEraser.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QEventLoop>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#ifndef QT_NO_SESSIONMANAGER
#include <QSessionManager>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

std::function<void(int)> g_processExit;

const QString kProgressKey = QStringLiteral("progress");

// How soon a signal's quit looks again whether the questions it answered have gone.
constexpr std::chrono::milliseconds kSignalQuitRetry { 50 };

bool isShown(QWidget *window)
{
    return window && window->isVisible();
}

// A nested loop that runs until `finished` is set by whoever ends it. The state is shared, so an ending that
// comes after the loop has gone (the main loop ended it first) touches nothing that is gone.
struct NestedRun
{
    bool finished = false;
    QPointer<QEventLoop> loop;

    void finish()
    {
        finished = true;
        if (loop)
            loop->quit();
    }
    void exec(QEventLoop::ProcessEventsFlags flags = QEventLoop::AllEvents)
    {
        if (finished)
            return;
        QEventLoop nested;
        loop = &nested;
        nested.exec(flags);
    }
};

// The progress sheet of the hide at quit. Its Cancel button, Escape and the window's close button all ask
// for the cancel; the sheet itself stays until the hide's batch has ended.
class AutohideSheet final : public QDialog
{
public:
    AutohideSheet(QWidget *parent, std::function<void()> cancel)
        : QDialog(parent)
        , m_cancel(std::move(cancel))
    {
        setObjectName(QStringLiteral("autohideWindow"));
        setWindowTitle(QApplication::applicationDisplayName());
        auto *layout = new QVBoxLayout(this);
        auto *label = new QLabel(platform::localizedString(QStringLiteral("Hiding visible items…")), this);
        label->setTextFormat(Qt::PlainText);
        layout->addWidget(label);
        m_progress = new QProgressBar(this);
        m_progress->setObjectName(QStringLiteral("autohideProgress"));
        m_progress->setRange(0, 100);
        m_progress->setMinimumWidth(300);
        layout->addWidget(m_progress);
        auto *cancelButton = new QPushButton(platform::localizedString(QStringLiteral("Cancel")), this);
        cancelButton->setObjectName(QStringLiteral("cancelAutohide"));
        cancelButton->setAutoDefault(false);
        connect(cancelButton, &QPushButton::clicked, this, &AutohideSheet::reject);
        layout->addWidget(cancelButton, 0, Qt::AlignRight);
    }

    QProgressBar *progress() const { return m_progress; }

    void reject() override
    {
        if (m_cancel)
            m_cancel();
    }

private:
    std::function<void()> m_cancel;
    QProgressBar *m_progress = nullptr;
};

} // namespace

// Qt's quit requests (QCoreApplication::quit(), the last-window rule, the session manager's end of the
// process) all arrive as a Quit event at the application object; each one goes through the policy instead of
// ending the main loop. An ignored event tells the platform that the quit was refused.
class NVAppDelegate::QuitRequestFilter final : public QObject
{
public:
    explicit QuitRequestFilter(NVAppDelegate *owner)
        : m_owner(owner)
    { }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != QCoreApplication::instance() || event->type() != QEvent::Quit)
            return false;
        if (!m_owner->m_terminating) {
            // The session's quit after it was agreed to: the questions were answered then.
            if (m_owner->m_sessionEndAgreed)
                m_owner->terminateNow();
            else
                m_owner->requestTermination();
        }
        event->setAccepted(m_owner->m_terminating);
        return true;
    }

private:
    NVAppDelegate *m_owner;
};

void NVAppDelegate::installQuitHandling()
{
    m_quitRequestFilter = std::make_unique<QuitRequestFilter>(this);
    QCoreApplication::instance()->installEventFilter(m_quitRequestFilter.get());
    // Qt would post its own request when the last window closes, also when that window is a question inside a
    // request, which then arrives once that request is answered (after a retreat into the tray, as a real quit).
    // The rule is asked here instead, when the closing is over.
    QApplication::setQuitOnLastWindowClosed(false);
    if (auto *application = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        connect(application, &QGuiApplication::lastWindowClosed, this, &NVAppDelegate::lastWindowClosed,
            Qt::QueuedConnection);
    }
#ifndef QT_NO_SESSIONMANAGER
    if (auto *application = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        connect(
            application, &QGuiApplication::commitDataRequest, this,
            [this](QSessionManager &manager) {
                const auto allowsInteraction = [&manager] { return manager.allowsInteraction(); };
                if (applicationShouldTerminateForSessionEnd(allowsInteraction) == TerminateReply::Cancel)
                    manager.cancel();
            },
            Qt::DirectConnection);
    }
#endif
    connect(&platform::SessionEvents::sharedInstance(), &platform::SessionEvents::willPowerOff, this,
        &NVAppDelegate::workspaceWillPowerOff);
}

void NVAppDelegate::setProcessExitForTesting(std::function<void(int exitCode)> exit)
{
    g_processExit = std::move(exit);
}

// ---- requests ----

void NVAppDelegate::requestTermination()
{
    if (applicationShouldTerminate() == TerminateReply::Now)
        terminateNow();
}

void NVAppDelegate::terminateNow()
{
    if (m_terminating)
        return;
    m_terminating = true;
    applicationWillTerminate();
    if (g_processExit)
        g_processExit(0);
    else
        QCoreApplication::exit(0);
}

void NVAppDelegate::quitFromMenuApp()
{
    m_tryingToQuitFromMenuApp = true;
    requestTermination();
}

void NVAppDelegate::quitFromUser()
{
    const QScopedValueRollback byUser(m_quitRequestedByUser, true);
    requestTermination();
}

void NVAppDelegate::lastWindowClosed()
{
    if (m_terminating || !applicationShouldTerminateAfterLastWindowClosed())
        return;
    const QList<QWidget *> windows = QApplication::topLevelWidgets();
    if (std::any_of(windows.begin(), windows.end(),
            [](const QWidget *window) { return window->isVisible() && isOrdinaryWindow(window); }))
        return; // a window came back meanwhile
    requestTermination();
}

void NVAppDelegate::workspaceWillPowerOff()
{
    m_workspaceWillQuit = true;
    // Dropped under a modal window, as every lock request of the session is.
    if (applicationIsRunningModal() || m_answeringQuitRequest)
        return;
    {
        const QScopedValueRollback answering(m_answeringQuitRequest, true);
        // This notice comes without the session's leave to ask: only the mode that needs no question hides.
        const QScopedValueRollback noQuestions(m_sessionAllowsInteraction, std::function<bool()>([] { return false; }));
        m_sessionInteractionGranted.reset();
        endEditingBeforeQuit();
        if (!NVHideManager::sharedInstance().isProcessing() && NVVaultManager::sharedInstance().someUnhiddenItemsLeft()
            && NVPreferences::sharedInstance().autohideMode() == 1)
            hideVisibleItemsBeforeQuit(visibleParentWindow());
        m_sessionInteractionGranted.reset();
    }
    lockApplication();
}

NVAppDelegate::TerminateReply NVAppDelegate::applicationShouldTerminateForSessionEnd(
    const std::function<bool()> &allowsInteraction)
{
    m_workspaceWillQuit = true;
    // The session's end is the user's: it quits for real, also with the tray icon shown.
    const QScopedValueRollback byUser(m_quitRequestedByUser, true);
    m_sessionAllowsInteraction = allowsInteraction;
    m_sessionInteractionGranted.reset();
    const TerminateReply reply = applicationShouldTerminate();
    m_sessionAllowsInteraction = nullptr;
    m_sessionInteractionGranted.reset();
    if (reply == TerminateReply::Now)
        m_sessionEndAgreed = true;
    return reply;
}

void NVAppDelegate::quitFromSignal()
{
    if (m_terminating || m_signalQuitPending)
        return;
    m_signalQuitPending = true;
    DDLogInfo("Quitting at a termination signal.");
    continueSignalQuit();
}

void NVAppDelegate::continueSignalQuit()
{
    if (m_terminating)
        return;
    if (m_answeringQuitRequest || applicationIsRunningModal() || platform::mainThreadRunsAWaitedForJob()) {
        // Nobody is there to answer: each question up takes its cancel answer, and whoever asked it goes on. The
        // progress sheet of a hide at quit is no question: that quit runs to its end, with this one after it.
        QList<QPointer<QWidget>> questions;
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (widget->isVisible() && widget->windowModality() != Qt::NonModal && widget != m_autohideWindow)
                questions << widget;
        }
        for (const QPointer<QWidget> &question : std::as_const(questions)) {
            if (auto *dialog = qobject_cast<QDialog *>(question.data()))
                dialog->reject();
            else if (question)
                question->close();
        }
        QTimer::singleShot(kSignalQuitRetry, this, &NVAppDelegate::continueSignalQuit);
        return;
    }
    {
        const QScopedValueRollback byUser(m_quitRequestedByUser, true);
        const QScopedValueRollback noQuestions(m_sessionAllowsInteraction, std::function<bool()>([] { return false; }));
        const QScopedValueRollback hideUnasked(m_hideWhereItWouldAsk, true);
        m_sessionInteractionGranted.reset();
        // Nothing can be answered, so nothing can refuse: the guards' work done, the process ends.
        (void)applicationShouldTerminate();
        m_sessionInteractionGranted.reset();
    }
    terminateNow();
}

bool NVAppDelegate::mayAskUser()
{
    if (!m_sessionAllowsInteraction)
        return true;
    if (!m_sessionInteractionGranted)
        m_sessionInteractionGranted = m_sessionAllowsInteraction();
    return *m_sessionInteractionGranted;
}

void NVAppDelegate::applicationWillTerminate()
{
    DDLogInfo("Nivello v. %@ terminated.", QCoreApplication::applicationVersion());
}

// ---- the policy ----

NVAppDelegate::TerminateReply NVAppDelegate::applicationShouldTerminate()
{
    if (m_forceQuit) {
        endEditingBeforeQuit();
        return TerminateReply::Now;
    }
    // A request that comes from inside another one's questions or waits is refused like one under a modal
    // window; so is one made by a main-thread step that an operation waits for, as a roll-back could never
    // end while that step is on the stack.
    if (applicationIsRunningModal() || m_answeringQuitRequest || platform::mainThreadRunsAWaitedForJob())
        return TerminateReply::Cancel;
    const QScopedValueRollback answering(m_answeringQuitRequest, true);
    endEditingBeforeQuit();

    if (m_appRunningState == 1 || m_tryingToQuitFromMenuApp || m_quitRequestedByUser || !trayIconShown()) {
        m_tryingToQuitFromMenuApp = false;
        return autohideResultOnRealQuit(true) ? TerminateReply::Now : TerminateReply::Cancel;
    }

    QWidget *depot = m_mainWindowController ? m_mainWindowController->window() : nullptr;
    QWidget *gate = m_gateWindowController ? m_gateWindowController->window() : nullptr;
    if (!isShown(depot) && !isShown(gate)) {
        auto &defaults = platform::UserDefaults::standardUserDefaults();
        const QString alertWasShown = QString::fromLatin1(kNVKeepAssistantAlertWasShown);
        if (!defaults.boolForKey(alertWasShown) && mayAskUser()) {
            defaults.setBool(true, alertWasShown);
            if (!NVAlertManager::showKeepAssistantAlert()) {
                NVPreferences::sharedInstance().setStatusBarIconEnabled(false);
                return TerminateReply::Now;
            }
        }
        // The retreat: the tray only, no window controller, locked. Vaults, items and operations stay.
        setAppRunningState(1);
        setMainWindowController(nullptr);
        setGateWindowController(nullptr);
        NVPasswordLockManager::sharedInstance().setLocked(true);
        return TerminateReply::Cancel;
    }

    if (!autohideResultOnRealQuit(false))
        return TerminateReply::Cancel;
    // With no window left the last-window rule brings the next request, which retreats into the tray.
    closeWindowsForQuit();
    return m_workspaceWillQuit ? TerminateReply::Now : TerminateReply::Cancel;
}

void NVAppDelegate::closeWindowsForQuit()
{
    // A window may take others with it as it closes.
    QList<QPointer<QWidget>> windows;
    for (QWidget *widget : QApplication::topLevelWidgets())
        windows << widget;
    for (const QPointer<QWidget> &window : std::as_const(windows)) {
        if (window && window->isVisible() && isOrdinaryWindow(window))
            window->close();
    }
}

void NVAppDelegate::endEditingBeforeQuit()
{
    // A note being typed is written first.
    if (m_mainWindowController)
        m_mainWindowController->commitEditing();
}

// ---- the guards ----

bool NVAppDelegate::autohideResultOnRealQuit(bool realQuit)
{
    if (NVHideManager::sharedInstance().isProcessing()) {
        if (mayAskUser()) {
            activateApplication();
            if (!NVAlertManager::showProcessingOnQuitAlert())
                return false; // "Return to Nivello"
        }
        forceQuitProcessing();
    } else if (NVVaultManager::sharedInstance().someUnhiddenItemsLeft()) {
        QWidget *parent = visibleParentWindow();

        NVPreferences &preferences = NVPreferences::sharedInstance();
        const quint64 mode = preferences.autohideMode();
        bool hide = mode == 1;
        if (mode == 0) {
            if (NVPasswordLockManager::sharedInstance().isLocked())
                return true; // nothing is asked and nothing hidden while locked
            // Without a question the items stay as they are, as with "Quit"; a quit that could never ask (a
            // termination signal) hides them as "Hide and Quit" would.
            hide = m_hideWhereItWouldAsk;
            if (mayAskUser()) {
                const NVAlertResponse response = runAutohideQuestion(parent);
                if (response.code == 0)
                    return false; // "Cancel"
                if (response.suppressionButtonChecked && response.code == -1) {
                    preferences.setAutohideMode(2);
                    return true;
                }
                if (response.suppressionButtonChecked && response.code == 1)
                    preferences.setAutohideMode(1);
                hide = response.code == 1;
            }
        }
        if (hide)
            hideVisibleItemsBeforeQuit(parent);
    }
    return !realQuit || secureEraseAllowsQuit();
}

QWidget *NVAppDelegate::visibleParentWindow() const
{
    QWidget *depot = m_mainWindowController ? m_mainWindowController->window() : nullptr;
    QWidget *gate = m_gateWindowController ? m_gateWindowController->window() : nullptr;
    return isShown(depot) ? depot : (isShown(gate) ? gate : nullptr);
}

NVAlertResponse NVAppDelegate::runAutohideQuestion(QWidget *parent)
{
    NVAlert alert = NVAlertManager::autohideAlert();
    alert.showsSuppressionButton = true;
    if (!parent) {
        activateApplication();
        return alert.runModal();
    }
    struct SheetRun : NestedRun
    {
        NVAlertResponse response;
    };
    auto run = std::make_shared<SheetRun>();
    // The loop may end without an answer (the main loop ended): that is the cancel answer.
    run->response = { alert.cancelAnswerCode(), false };
    alert.beginSheetModalForWindow(parent, [run](const NVAlertResponse &response) {
        run->response = response;
        run->finish();
    });
    run->exec();
    m_autohidePanelAnswer = run->response.code;
    return run->response;
}

void NVAppDelegate::hideVisibleItemsBeforeQuit(QWidget *parent)
{
    const NVVaultManager::Items items = NVVaultManager::sharedInstance().items();
    // The hide manager makes no batch, and so no completion, for an empty request.
    if (items.isEmpty())
        return;
    NVHideManager &manager = NVHideManager::sharedInstance();

    // The sheet goes once the batch has ended and, after a cancel, once the cancel's own continuation (its log
    // line) has run: both are main-thread jobs, and the quit may end the main loop right after the sheet.
    struct AutohideRun : NestedRun
    {
        bool batchEnded = false;
        int cancelsPending = 0;
        void settle()
        {
            if (batchEnded && cancelsPending == 0)
                finish();
        }
    };
    auto run = std::make_shared<AutohideRun>();
    auto *sheet = new AutohideSheet(parent, [this, run] {
        cancelAutohide();
        ++run->cancelsPending;
        NVHideManager::sharedInstance().processingQueue()->whenAllOperationsAreFinished(
            platform::QueueTarget::mainQueue(), [run] {
                --run->cancelsPending;
                run->settle();
            });
    });
    m_autohideWindow = sheet;
    const QPointer<QProgressBar> progress = sheet->progress();
    platform::ObservationToken binding = manager.addObserver(
        kProgressKey,
        [progress](const platform::KeyValueChange &change) {
            const double percent = NVHideManager::sharedInstance().progress();
            if (!change.isPrior && progress)
                progress->setValue(int(std::lround(std::clamp(percent, 0.0, 100.0))));
        },
        platform::ObservingOption::Initial);

    manager.hideItems(items, [run] {
        // On a thread of the hide manager's queue; the nested loop below serves the main queue.
        (void)platform::runOnMainQueueAsync([run] {
            run->batchEnded = true;
            run->settle();
        });
    });

    if (parent) {
        sheet->setWindowModality(Qt::WindowModal);
        sheet->show();
    } else {
        sheet->setWindowModality(Qt::ApplicationModal);
        sheet->show();
        sheet->raise();
        sheet->activateWindow();
    }
    run->exec();

    binding.reset();
    // The sheet went with its parent window if that was closed meanwhile.
    delete m_autohideWindow.data();
}

void NVAppDelegate::forceQuitProcessing()
{
    auto run = std::make_shared<NestedRun>();
    // On the main thread the handler is a continuation: the main thread keeps serving the alerts and main-
    // thread steps of the roll-backs. The user's input waits until they are over, as it would for a wait.
    NVHideManager::sharedInstance().cancelWithCompletionHandler([run] {
        DDLogInfo("Processing was force quited.");
        run->finish();
    });
    run->exec(QEventLoop::ExcludeUserInputEvents);
}

void NVAppDelegate::cancelAutohide()
{
    NVHideManager::sharedInstance().cancelWithCompletionHandler([] { DDLogInfo("Processing was force quited."); });
}

bool NVAppDelegate::secureEraseAllowsQuit()
{
    NVSecureEraser &eraser = NVSecureEraser::sharedInstance();
    auto &defaults = platform::UserDefaults::standardUserDefaults();
    const QString dontShow = QString::fromLatin1(kNVDontShowSecureErasingAlert);
    if (!eraser.removeInProgress() || !NVPreferences::sharedInstance().isSecureEraseEnabled()
        || defaults.boolForKey(dontShow))
        return true;
    // Without a question the quit goes on as with "Quit"; what is left is erased at the next start.
    if (mayAskUser()) {
        NVAlert alert = NVAlertManager::secureEraseProcessingAlert();
        alert.showsSuppressionButton = true;
        // The question holds only while the erase runs: when the eraser's queue has emptied, it goes by itself
        // and the quit goes on, with nothing left to stop.
        alert.dismissal = std::make_shared<NVAlertDismissal>();
        eraser.removingQueue()->whenAllOperationsAreFinished(
            platform::QueueTarget::mainQueue(), [dismissal = std::weak_ptr<NVAlertDismissal>(alert.dismissal)] {
                if (const auto held = dismissal.lock())
                    held->dismiss(1);
            });
        activateApplication();
        const NVAlertResponse response = alert.runModal();
        if (alert.dismissal->isDismissed())
            return true;
        if (response.code == 0)
            return false; // "Cancel"
        if (response.suppressionButtonChecked)
            defaults.setBool(true, dontShow);
    }
    eraser.cancel();
    return true;
}

QWidget *NVAppDelegate::autohideWindow() const
{
    return m_autohideWindow.data();
}
