#pragma once

#include "platform/devservices/HLIssuesController.h"
#include "shell/rating/iRate.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class NVGateWindowController;
class NVMainWindowController;
class NVMigrationAssistant;
class NVItem;
class QBTutorialWindowController;
class NVPasswordChangeController;
class NVPreferencesWindowController;
class NVGateOpenAnimator;
class NVMenuAppController;
class NVAppMenu;
class NVFeedbackWindowController;
class QAction;
class QMenu;
class QBAboutPanelController;
struct NVAlertResponse;

namespace platform {
class SingleInstance;
}

// The spine of the application: starts it, chooses its first window, switches between the ordinary state
// (windows and a task-bar entry) and the tray-only state, and owns the window controllers. One instance,
// made by main() and reached by every window through sharedDelegate(). Main thread only.
//
// Running states (appRunningState): 0, logged as "Default", the ordinary application with its gate, tutorial
// or depot window; 1, logged as "Status Bar", no window of ours on screen and no task-bar entry, only the tray
// icon when it is switched on.
class NVAppDelegate : public QObject, public HLIssuesControllerDelegate, public iRateDelegate
{
    Q_OBJECT

public:
    NVAppDelegate();
    ~NVAppDelegate() override;

    // The delegate main() made; null before and after.
    static NVAppDelegate *sharedDelegate();

    // The arguments of a start sorted into the application's addresses ("zorvanenivello2:…", each one URL
    // event) and the paths of files to open: file URLs become their local paths, relative paths are taken
    // from `workingFolder` (dropped without one); empty arguments and file URLs of other hosts are dropped. Nothing is
    // interpreted beyond that: an argument is a name, never a command or an option.
    struct LaunchArguments
    {
        QStringList urls;
        QStringList paths;
    };
    static LaunchArguments sortArguments(const QStringList &arguments, const QString &workingFolder);

    // Later starts of the program hand their arguments over through `instance`.
    void listenForOtherStarts(platform::SingleInstance &instance);

    // Before the launch sequence: the addresses the program was started with reach handleURLEvent.
    void applicationWillFinishLaunching(const QStringList &urls);
    // One address the application was asked to open: the login item's address marks this launch as made by
    // the login item; any other clears that mark and is otherwise ignored.
    void handleURLEvent(const QString &url);
    // The launch sequence; `arguments` are the program's arguments, for the log.
    void applicationDidFinishLaunching(const QStringList &arguments);

    // 0: ordinary application with windows; 1: tray only.
    unsigned appRunningState() const;
    void setAppRunningState(unsigned state);

    // The next lock or unlock swaps the windows without the gate animation.
    bool shouldNotAnimateGate() const;
    void setShouldNotAnimateGate(bool notAnimate);

    // The tray icon is shown at present.
    bool isStatusBarIconVisible() const;
    // This launch was made by the login item.
    bool isAppAutolaunched() const;
    // This launch found no primary vault (first run).
    bool isVaultFresh() const;

    void showGateWindow();
    void addStatusBarIconIfEnabled();
    // Called by the preferences window, which stores the preference itself.
    void statusBarModeChanged(bool enabled);
    // Leaves the tray-only state and brings the gate (locked) or the depot window (unlocked) forward.
    void showNivelloWindow();

    // A start of the program without arguments while it runs. Always YES; from the tray-only state it runs the
    // three steps to the ordinary state, each on the event loop's next turn.
    bool applicationShouldHandleReopen(bool hasVisibleWindows);
    void transformToForegroundStep1();
    void transformToForegroundStep2();
    void transformToForegroundStep3();

    // The last-window rule: NO in the tray-only state with the tray icon visible, YES otherwise. Asked when the
    // last window has closed, on the event loop's next turn (lastWindowClosed()), not when Qt decides: a window
    // that closes inside a quit question must not bring a request that is answered after the question.
    bool applicationShouldTerminateAfterLastWindowClosed() const;

    // YES while an application-modal window is up, or a window-modal dialog on the gate, tutorial or depot
    // window, also when another window is active.
    bool applicationIsRunningModal() const;

    // Files (and vault bundles) the program was asked to open in one request: the window comes forward once,
    // bundles are mounted and the other files hidden in one intake request, both after the next unlock when locked.
    void openFiles(const QStringList &paths);
    // One opened document: a ".qvault" bundle (any case) is mounted as a vault, anything else is hidden; both
    // after the next unlock when locked. Always YES.
    bool applicationOpenFile(const QString &path);
    static bool isVaultBundlePath(const QString &path);
    // Hides the files into the depot's selected vault and group; while locked they wait for the next unlock
    // (whichever window takes the password) and the gate comes forward.
    void hideFilesAfterUnlock(const QList<QUrl> &urls);
    // Mounts the vault bundle, or queues it for the next unlock while locked.
    void mountVaultAfterUnlock(const QUrl &url);
    // What waits for the next unlock.
    QList<QUrl> filesToHideOnUnlock() const { return m_filesToHideOnUnlock; }
    QList<QUrl> volumesToMountOnUnlock() const { return m_volumesToMountOnUnlock; }

    // The last checks of the hide manager before it hides or unhides an item, and the items radar's notice
    // of a deleted original. Main thread.
    bool hideManagerAllowItemHide(const std::shared_ptr<NVItem> &item);
    bool hideManagerAllowItemUnhide(const std::shared_ptr<NVItem> &item);
    // The application that would open a file and whether it holds the file open: its display name, empty
    // when none does. Replaceable so that tests need no desktop.
    using ItemInUseCheck = std::function<QString(const QString &path)>;
    static void setItemInUseCheckForTesting(ItemInUseCheck check);

    // Lock requests of the desktop session (sleep, power-off, session switch, screen lock): they lock unless
    // a modal window or sheet is up, in which case they are dropped.
    void lockApplication();
    // The lock command of the depot window's menu: locks without the modal test.
    void lockFromMainMenuAction();
    // Offers the migration of an earlier product's data, when there is any.
    void migrateFromNivello1();
    // The arguments of a later start: its addresses as URL events, its files as opened files, none as a reopen.
    void handleArgumentsFromAnotherStart(const QStringList &arguments);

    // Window controllers. Setting one releases the earlier (deleted once control is back in the event loop,
    // so a controller may be replaced from inside its own call); null only releases.
    NVGateWindowController *gateWindowController() const;
    void setGateWindowController(std::unique_ptr<NVGateWindowController> controller);
    // Exists only while unlocked in the ordinary state.
    NVMainWindowController *mainWindowController() const;
    void setMainWindowController(std::unique_ptr<NVMainWindowController> controller);
    QBTutorialWindowController *tutorialWindowController() const;
    void setTutorialWindowController(std::unique_ptr<QBTutorialWindowController> controller);
    NVPasswordChangeController *passwordChangeController() const;
    void setPasswordChangeController(std::unique_ptr<NVPasswordChangeController> controller);

    // Made on first read and kept.
    NVMenuAppController *menuAppController();
    NVGateOpenAnimator *gateOpenAnimator();

    // Crash reports of earlier runs wait: asks the user whether to send them.
    bool issuesControllerShouldSendReports(HLIssuesController &controller, const QStringList &reportPaths) override;

    // The lock notices and the end of the opening flip; public for tests, called by the notices.
    void storageDidUnlock();
    void storageDidLock();
    void gateOpenAnimationDidFinish();
    // Replaces the lock's test of whether the application is active (null restores Qt's application state): the
    // offscreen platform of the tests never lets the application go inactive.
    static void setApplicationActiveCheckForTesting(std::function<bool()> check);

    // Places `window` with its centre on the stored shared centre of the gate and depot windows, if there is one,
    // where it fits there with its frame; else centred on the screen nearest that centre (a centre stored on
    // another screen or at another scale factor would push it against an edge).
    static void placeAtStoredCentre(QWidget *window);

private:
    class EngineDelegate;

    // Ordinary windows and dialogs: not menus, tool tips, pop-ups or the tray icon's own window.
    static bool isOrdinaryWindow(const QWidget *widget);
    // The window in which Qt shows the tray icon on an X11 system tray.
    static bool isTrayIconWindow(const QWidget *widget);
    // This delegate answers the shared hide manager and items radar from now on, or no longer.
    void installEngineDelegate();
    void uninstallEngineDelegate();

    void makeMainWindowController();
    // Hands the files to the depot window's intake, or keeps them for the next unlock while locked or before the
    // depot window exists.
    void queueOrAddFiles(const QList<QUrl> &urls);
    void gateCloseAnimationDidFinish();
    void installMainWindowCommands();

    void startLogging();
    void activateApplication();
    // The tray icon is shown and a tray is there to show it: the way back from the tray-only state.
    bool trayIconShown() const;

    unsigned m_appRunningState = 0;
    bool m_shouldNotAnimateGate = false;
    bool m_statusBarIconVisible = false;
    bool m_appAutolaunched = false;
    bool m_vaultFresh = false;
    std::unique_ptr<NVGateWindowController> m_gateWindowController;
    std::unique_ptr<NVMainWindowController> m_mainWindowController;
    // The depot window a lock turns over to the gate, kept until the closing flip no longer shows it.
    std::unique_ptr<NVMainWindowController> m_retiredMainWindowController;
    std::unique_ptr<NVMigrationAssistant> m_migrationAssistant;
    std::shared_ptr<EngineDelegate> m_engineDelegate;
    QList<QUrl> m_filesToHideOnUnlock;
    QList<QUrl> m_volumesToMountOnUnlock;
    std::unique_ptr<QBTutorialWindowController> m_tutorialWindowController;
    std::unique_ptr<NVPasswordChangeController> m_passwordChangeController;
    std::unique_ptr<NVMenuAppController> m_menuAppController;
    std::unique_ptr<NVGateOpenAnimator> m_gateOpenAnimator;

    // ---- global shortcuts (NVAppDelegateShortcuts.cpp) ----
    // The actions of the system-wide shortcuts (NVGlobalShortcutController); the tray's panel calls them too.
public:
    // Hides every item of the vault manager; also while locked (the vaults stay loaded after a lock, and the
    // hide manager skips hidden and busy items). Nothing before the first unlock, when no vault is loaded.
    void gotHideGlobalShortcut();
    // Unhides every item of the vault manager; nothing while locked.
    void gotUnhideGlobalShortcut();
    // Locks when unlocked; nothing when already locked.
    void gotLockGlobalShortcut();

private:
    // Registers the two shortcuts at launch.
    void registerGlobalShortcuts();

    // ---- the tray's panel and menu (NVAppDelegateMenuApp.cpp) ----
public:
    // The depot window comes forward (from the gate after an unlock when locked) with `text` in its search.
    void showDepotWithSearch(const QString &text);
    // The notes vault is shown in the depot window (the gate first when locked).
    void selectSecureNotesVault();

private:
    // Answers the tray controller's commands.
    void connectMenuAppController();

    // ---- preferences window (NVAppDelegatePreferences.cpp) ----
    // Made on first use while unlocked ("Preferences…" of the primary menu opens it), closed and dropped at
    // every lock.
public:
    // Shows the preferences window; nothing while locked.
    void showPreferencesWindow();
    NVPreferencesWindowController *preferencesWindowController() const { return m_prefsWindowController.get(); }
    void setPreferencesWindowController(std::unique_ptr<NVPreferencesWindowController> controller);

private:
    // "Preferences…" opens the window; the shortcut recorders check the primary menu's keys.
    void installPreferencesWindow();

    std::unique_ptr<NVPreferencesWindowController> m_prefsWindowController;

    // ---- quitting (NVAppDelegateQuit.cpp) ----
    // A quit request does not simply end the process: it retreats into the tray-only state, or, before a real
    // quit, guards running operations, visible items and a running secure erase. Every request of Qt (the
    // application's quit, the last-window rule), of the desktop session and of the quit commands goes through
    // applicationShouldTerminate().
public:
    enum class TerminateReply { Cancel = 0, Now = 1 };

    // The quit policy: the first matching row of forceQuit, a modal window, the tray-only state (or a request
    // of the tray, or no tray icon), no window visible (the keep-the-assistant question, then the retreat into
    // the tray, locked), a gate or depot window visible (guards, then every window closed).
    TerminateReply applicationShouldTerminate();
    // The three guards in order: running operations (rolled back on "Force Quit"), visible items (hidden on
    // the user's word or by the auto-hide mode), and on a real quit a secure erase still running. YES lets the
    // process end.
    bool autohideResultOnRealQuit(bool realQuit);
    // The progress sheet's Cancel: cancels every running operation; the batch's completion then ends the
    // sheet and the quit goes on.
    void cancelAutohide();
    // The last act of the process: the log line.
    void applicationWillTerminate();
    // A quit request of the tray's panel: a real quit, whatever window is up.
    void quitFromMenuApp();
    // A quit request of the user's own (Ctrl+Q, the depot window's close rule): a real quit like the tray's, so
    // that it ends the process also while the tray icon is shown.
    void quitFromUser();
    // The last visible window has closed: on the next turn, when no window has come back meanwhile and the
    // last-window rule says so, a quit request.
    void lastWindowClosed();
    // The computer is powering off: visible items are hidden by the auto-hide mode (asked only where the
    // ending session allows questions, so never from this notice alone), then the application locks, unless a
    // modal window is up. A quit request that closes the windows after this ends the process.
    void workspaceWillPowerOff();

    // A quit request: applicationShouldTerminate(), and on Now applicationWillTerminate() and the end of the
    // main loop. The quit commands, the tray's panel and Qt's quit requests come here.
    void requestTermination();
    // The desktop session is ending (log-out, power-off): the policy with workspaceWillQuit set, asking the
    // user only when `allowsInteraction` grants it (asked once, at the first question). After Now the
    // session's own quit request ends the process without asking again.
    TerminateReply applicationShouldTerminateForSessionEnd(const std::function<bool()> &allowsInteraction);
    // A termination signal came (a log-out or `kill`, Ctrl+C on the terminal, the terminal gone): a real quit
    // that nobody can answer, and that always ends the process. Questions that are up get their cancel answers;
    // a quit already under way is let finish first. Then the guards run without a question: running operations
    // are rolled back, visible items are hidden where the auto-hide mode hides them or would ask (kept while
    // locked in the asking mode, as an asked quit keeps them), and a secure erase stops. Later signals change
    // nothing.
    void quitFromSignal();

    // Once set, every later request ends the process at once; never cleared. Set before a relaunch.
    bool forceQuit() const { return m_forceQuit; }
    void setForceQuit(bool forceQuit) { m_forceQuit = forceQuit; }
    bool workspaceWillQuit() const { return m_workspaceWillQuit; }
    bool tryingToQuitFromMenuApp() const { return m_tryingToQuitFromMenuApp; }
    // The answer code of the last auto-hide question shown as a sheet.
    int autohidePanelAnswer() const { return m_autohidePanelAnswer; }
    // The progress sheet while visible items are hidden at quit; null otherwise.
    QWidget *autohideWindow() const;

    // How the process leaves its main loop once a request is answered Now (default QCoreApplication::exit);
    // null puts the default back.
    static void setProcessExitForTesting(std::function<void(int exitCode)> exit);

private:
    class QuitRequestFilter;
    // Hears Qt's quit requests, the session's end and the power-off notice; called once at launch.
    void installQuitHandling();
    // The note being edited is committed before a quit or the lock of the retreat drops the depot window.
    void endEditingBeforeQuit();
    // False while the ending session has not allowed interaction: the guards then take their answers that need
    // no question.
    bool mayAskUser();
    // The depot window when it is visible, else the gate window when it is visible, else null.
    QWidget *visibleParentWindow() const;
    // The auto-hide question, as a sheet on `parent` with a nested loop, or modal without one.
    NVAlertResponse runAutohideQuestion(QWidget *parent);
    // Hides every item of the vault manager, showing the progress sheet until the batch has completed.
    void hideVisibleItemsBeforeQuit(QWidget *parent);
    // Cancels every operation and serves the event loop until all have rolled back.
    void forceQuitProcessing();
    bool secureEraseAllowsQuit();
    void closeWindowsForQuit();
    void terminateNow();
    // The signal's quit once no question, no other quit and no awaited main-thread step is on the stack.
    void continueSignalQuit();

    bool m_forceQuit = false;
    bool m_workspaceWillQuit = false;
    bool m_tryingToQuitFromMenuApp = false;
    // The request being answered is the user's own or the session's end: a real quit.
    bool m_quitRequestedByUser = false;
    int m_autohidePanelAnswer = 0;
    // A request is being answered: one that comes from inside its questions or waits is refused.
    bool m_answeringQuitRequest = false;
    bool m_terminating = false;
    bool m_sessionEndAgreed = false;
    std::function<bool()> m_sessionAllowsInteraction;
    std::optional<bool> m_sessionInteractionGranted;
    // A termination signal's quit is waiting or running.
    bool m_signalQuitPending = false;
    // The quit cannot ask: the asking auto-hide mode hides instead of keeping the items.
    bool m_hideWhereItWouldAsk = false;
    QPointer<QWidget> m_autohideWindow;
    std::unique_ptr<QObject> m_quitRequestFilter;
    // ---- application menu (NVAppDelegateMenu.cpp) ----
    // The application's commands as one set of actions (NVAppMenu): the primary menu of the depot window and of
    // the gate shows them with the depot's own commands, each with a key is also a shortcut of those windows, and
    // the tray's menus show Preferences… and About. Every one is validated by validateMenuItem() when its menu is about to show and when it
    // is triggered.
public:
    // Made on first read and kept.
    NVAppMenu *appMenu();
    // The menu rules, first match: the rating item hidden and disabled; the help pages hidden and disabled
    // without the build's web address (then the Help submenu is left out); while running modally only Preferences…
    // and About go on; the counter/indicator check marks; password change, Preferences… and Lock need the
    // unlocked state; the tutorial needs a primary vault; the migration item is hidden without earlier data;
    // the depot's commands answer by the depot window's rules; anything else is enabled.
    bool validateMenuItem(QAction *item);

    void showPreferences();
    void changePasswordAction();
    void showTutorialWindow();
    void showAboutPanel();
    void provideFeedbackAction();
    void userGuideAction();
    void faqsAction();
    void contactSupportAction();
    void suggestFeatureAction();
    void showCounterNearGroup();
    void showIndicatorNearGroup();
    void rateOnAppStore();

    // The preferences window and the rating prompt are modules of their own that install themselves here; until
    // the preferences window is installed "Preferences…" stays disabled, until the rating prompt is, its
    // (always hidden) command does nothing.
    void setPreferencesWindowOpener(std::function<void()> opener) { m_preferencesOpener = std::move(opener); }
    void setRatingsPageOpener(std::function<void()> opener) { m_ratingsPageOpener = std::move(opener); }

    // Made on first use and kept.
    QBAboutPanelController *aboutWindowController();
    NVFeedbackWindowController *feedbackWindowController();

private:
    // The primary menu's entries, in order (NVAppMenu::makeMenu's layout).
    static QStringList primaryMenuLayout();
    // Gives `window` every command's key and answers its primary menu, owned by the window.
    QMenu *installPrimaryMenu(QWidget *window);
    void installGateWindowCommands();
    void addMenuCommands(NVAppMenu &menu);

    std::unique_ptr<NVAppMenu> m_appMenu;
    std::unique_ptr<QBAboutPanelController> m_aboutWindowController;
    std::unique_ptr<NVFeedbackWindowController> m_feedbackWindowController;
    std::function<void()> m_preferencesOpener;
    std::function<void()> m_ratingsPageOpener;

    // ---- what an unlock starts (NVAppDelegateUnlock.cpp) ----
    // Every unlock, whichever window took the password (the gate, the tutorial's set-up, the tray's panel) and in
    // either running state, starts the same work, once. At the unlock, right after the vaults are loaded: their
    // health check, on a worker thread. Then on the main thread, from the next turn of the event loop on and never
    // while a flip is on the screen (a question raised over the flip's picture window would go with it), in this
    // order: the files handed over while locked (to the depot window, which comes forward in the tray-only state),
    // the vault bundles opened while locked, the repair offer for the unlock's vaults with the sweep of leftover
    // temporary folders (once the health check has finished), the vaults on other volumes that failed to open, the
    // rating prompt, and after a first run the migration offer. A lock stops it where it is: the check is
    // cancelled and its offer dropped, and what has not run waits for the next unlock.
public:
    // Work of the last unlock still to run (also while it waits for the health check).
    bool unlockFollowUpPending() const { return m_unlockFollowUp != nullptr; }

private:
    struct UnlockFollowUp;
    void startUnlockFollowUp();
    // Runs what may run now; called again on the next turn, at the check's end and at the end of a flip.
    void continueUnlockFollowUp();
    void scheduleUnlockFollowUp();
    void stopUnlockFollowUp();

    std::shared_ptr<UnlockFollowUp> m_unlockFollowUp;
};
