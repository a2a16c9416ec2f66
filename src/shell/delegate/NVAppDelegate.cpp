#include "shell/delegate/NVAppDelegate.h"

#include "depot/dragdrop/NVDepotDropView.h"
#include "depot/sourcelist/NVSourceListItemsModel.h"
#include "depot/window/NVMainWindow.h"
#include "depot/window/NVMainWindowController.h"
#include "foundation/WindowAdditions.h"
#include "foundation/logging/DDFileLogger.h"
#include "foundation/logging/DDLog.h"
#include "foundation/logging/HLLogFileManager.h"
#include "hiding/NVDriveAccessController.h"
#include "hiding/NVItemsRadar.h"
#include "hiding/NVPasswordLockManager.h"
#include "hiding/NVPreferences.h"
#include "hiding/NVShellServices.h"
#include "hiding/intake/NVItemValidator.h"
#include "hiding/migration/NVMigrationAssistant.h"
#include "hiding/migration/NVMigrationWindow.h"
#include "hiding/operations/NVHideManager.h"
#include "hiding/vaults/NVVaultManager.h"
#include "platform/core/FileSystemRepresentation.h"
#include "platform/devservices/HLFeedbackController.h"
#include "platform/devservices/HLTrackingReporter.h"
#include "platform/observation/NotificationCenter.h"
#include "platform/system/SessionEvents.h"
#include "platform/system/SingleInstance.h"
#include "platform/system/StartupWarmUp.h"
#include "platform/system/StringTable.h"
#include "platform/system/UserDefaults.h"
#include "shell/AutomationLog.h"
#include "shell/BlockedWindowGuard.h"
#include "shell/NVAlertManager.h"
#include "shell/about/QBAboutPanelController.h"
#include "shell/delegate/NVAppMenu.h"
#include "shell/feedback/NVFeedbackWindowController.h"
#include "shell/gate/NVGateOpenAnimator.h"
#include "shell/gate/NVGateWindowController.h"
#include "shell/menuapp/NVMenuAppController.h"
#include "shell/migration/NVMigrationWindowController.h"
#include "shell/password/NVPasswordChangeController.h"
#include "shell/preferences/NVPreferencesWindowController.h"
#include "shell/rating/iRate.h"
#include "shell/shortcuts/SRValidator.h"
#include "shell/signup/QBEmailSubscriber.h"
#include "shell/tutorial/QBTutorialWindowController.h"
#include "shell/vaultwindows/NVConsistencyWindowController.h"
#include "shell/vaultwindows/NVShellPanelsController.h"
#include "shell/vaultwindows/NVVaultPasswordController.h"
#include "vault/NVErrorPresenter.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <functional>

namespace {

NVAppDelegate *g_delegate = nullptr;

constexpr char kGateOpeningFinished[] = "NVGateOpeningFinishedNotification";
constexpr char kApplicationScheme[] = "zorvanenivello2:";
constexpr double kLogRollingFrequency = 604800.0;
constexpr quint64 kMaximumLogFiles = 7;

QString runningStateName(unsigned state)
{
    return state == 0 ? QStringLiteral("Default") : QStringLiteral("Status Bar");
}

// A controller that is let go may be the caller (a gate replaced from its own button's action): it goes
// once control is back in the event loop.
template <typename T> void replaceController(std::unique_ptr<T> &slot, std::unique_ptr<T> next)
{
    if (slot)
        slot.release()->deleteLater();
    slot = std::move(next);
}

// Hands the log-file manager's list of log files to one of the reporters.
class LogURLsForwarder final : public HLLogURLsReceiver
{
public:
    explicit LogURLsForwarder(std::function<void(const QList<QUrl> &)> forward)
        : m_forward(std::move(forward))
    { }
    void setLogURLs(const QList<QUrl> &urls) override { m_forward(urls); }

private:
    std::function<void(const QList<QUrl> &)> m_forward;
};

// A visible dialog of `window` that blocks it (the counterpart of an attached sheet).
bool hasModalDialog(QWidget *window)
{
    if (!window || !window->isVisible())
        return false;
    const QList<QWidget *> children = window->findChildren<QWidget *>();
    for (const QWidget *child : children) {
        if (child->isWindow() && child->isVisible() && child->windowModality() != Qt::NonModal)
            return true;
    }
    return false;
}

} // namespace

bool NVAppDelegate::isOrdinaryWindow(const QWidget *widget)
{
    const Qt::WindowType type = widget->windowType();
    return (type == Qt::Window || type == Qt::Dialog) && !isTrayIconWindow(widget);
}

bool NVAppDelegate::isTrayIconWindow(const QWidget *widget)
{
    // Where the tray is an X11 system tray, Qt draws the icon in a top-level window of its own class, an ordinary
    // window to every other test.
    static const QLatin1String trayIconClass("QSystemTrayIconSys");
    return widget->inherits(trayIconClass.data()) || widget->objectName() == trayIconClass;
}

NVAppDelegate::NVAppDelegate()
{
    g_delegate = this;
    // The depot's drop views refuse drags while this delegate says the application runs modally.
    NVDepotDropView::setApplicationIsRunningModal([this] { return applicationIsRunningModal(); });
    installPreferencesWindow();
    // The depot window is translucent, like the gate, only where a compositor runs.
    NVMainWindow::setCompositorCheck(&NVGateOpenAnimator::compositorIsRunning);
}

NVAppDelegate::~NVAppDelegate()
{
    HLIssuesController &issues = HLIssuesController::sharedInstance();
    if (issues.delegate() == this)
        issues.setDelegate(nullptr);
    if (iRate::sharedInstance().delegate() == this)
        iRate::sharedInstance().setDelegate(nullptr);
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    uninstallEngineDelegate();
    if (g_delegate == this) {
        g_delegate = nullptr;
        NVDepotDropView::setApplicationIsRunningModal(nullptr);
        SRValidator::setApplicationActions(nullptr);
        NVMigrationWindows::uninstall();
    }
}

NVAppDelegate *NVAppDelegate::sharedDelegate()
{
    return g_delegate;
}

// ---- arguments and other starts ----

NVAppDelegate::LaunchArguments NVAppDelegate::sortArguments(const QStringList &arguments, const QString &workingFolder)
{
    LaunchArguments sorted;
    for (const QString &argument : arguments) {
        if (argument.isEmpty())
            continue;
        if (argument.startsWith(QLatin1String(kApplicationScheme), Qt::CaseInsensitive)) {
            sorted.urls << argument;
        } else if (argument.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
            QUrl url(argument, QUrl::StrictMode);
            // Only files of this machine: "file:///path" or "file://localhost/path".
            if (url.host() == QLatin1String("localhost"))
                url.setHost(QString());
            const QString path = platform::localFilePath(url); // byte for byte
            if (url.isValid() && url.isLocalFile() && url.host().isEmpty() && !path.isEmpty())
                sorted.paths << path;
        } else if (QDir::isAbsolutePath(argument)) {
            sorted.paths << argument;
        } else if (!workingFolder.isEmpty()) {
            sorted.paths << QDir(workingFolder).filePath(argument);
        }
    }
    return sorted;
}

void NVAppDelegate::listenForOtherStarts(platform::SingleInstance &instance)
{
    connect(&instance, &platform::SingleInstance::argumentsHandedOver, this,
        &NVAppDelegate::handleArgumentsFromAnotherStart);
}

void NVAppDelegate::handleArgumentsFromAnotherStart(const QStringList &arguments)
{
    AutomationLog::write(arguments.isEmpty() ? QStringLiteral("handed over")
                                             : QStringLiteral("handed over ") + arguments.join(QLatin1Char(' ')));
    if (arguments.isEmpty()) {
        // What the desktop does when an application is started again: its window comes forward; then the
        // application hears of the reopen.
        activateApplication();
        bool hasVisibleWindows = false;
        for (const QWidget *widget : QApplication::topLevelWidgets())
            hasVisibleWindows = hasVisibleWindows || (widget->isVisible() && isOrdinaryWindow(widget));
        (void)applicationShouldHandleReopen(hasVisibleWindows); // always YES
        return;
    }
    // Handed-over paths were made absolute by the start that sent them; a relative one means nothing here.
    const LaunchArguments sorted = sortArguments(arguments, QString());
    for (const QString &url : sorted.urls)
        handleURLEvent(url);
    if (!sorted.paths.isEmpty())
        openFiles(sorted.paths);
}

void NVAppDelegate::openFiles(const QStringList &paths)
{
    // One hand-over is one request of the person: the window comes forward once, every bundle is mounted (or
    // queued for the unlock) and every other file goes to one intake.
    if (paths.isEmpty())
        return;
    QList<QUrl> files;
    QList<QUrl> bundles;
    for (const QString &path : paths)
        (isVaultBundlePath(path) ? bundles : files) << QUrl::fromLocalFile(path);
    if (NVPasswordLockManager::sharedInstance().isLocked()) {
        m_volumesToMountOnUnlock += bundles;
        m_filesToHideOnUnlock += files;
        showNivelloWindow();
        return;
    }
    showNivelloWindow();
    for (const QUrl &bundle : bundles)
        (void)NVVaultManager::sharedInstance().mountVaultAtURL(bundle);
    if (!files.isEmpty())
        queueOrAddFiles(files);
}

// ---- launch ----

void NVAppDelegate::applicationWillFinishLaunching(const QStringList &urls)
{
    for (const QString &url : urls)
        handleURLEvent(url);
}

void NVAppDelegate::handleURLEvent(const QString &url)
{
    m_appAutolaunched = url == QLatin1String(kNVLaunchedAtLoginURL);
}

void NVAppDelegate::applicationDidFinishLaunching(const QStringList &arguments)
{
    NVShellServices::Services services;
    services.alerts = NVAlertManager::alertCatalogue();
    services.panels = std::make_shared<NVShellPanelsController>();
    services.makeVaultPasswordWindow = [] { return std::make_unique<NVVaultPasswordController>(); };
    services.makeRepairProgressWindow = [] { return std::make_unique<NVConsistencyWindowController>(); };
    NVShellServices::install(services);
    NVErrorPresenter::install(NVAlertManager::errorPresenter());
    NVMigrationWindows::install([] { return std::make_shared<NVMigrationWindowController>(); });
    // Clicks on a window a question blocks are refused visibly instead of vanishing.
    BlockedWindowGuard::install();

    // Crash and exception reporting; the offer of earlier reports (below) asks this delegate.
    HLIssuesController &issues = HLIssuesController::sharedInstance();
    issues.enableCrashReporting();
    issues.enableUncaughtExceptionReporting();
    issues.setDelegate(this);

    // The log files: the only logger of the process.
    startLogging();

    DDLogInfo("Nivello v. %@ started with arguments %@.", QCoreApplication::applicationVersion(), arguments);

    // The first window; its fonts and texts were loading meanwhile.
    platform::startupwarmup::finish();
    if (m_appAutolaunched) {
        addStatusBarIconIfEnabled();
        setAppRunningState(1);
    } else if (NVPasswordLockManager::sharedInstance().isLocked()) {
        m_vaultFresh = !NVVaultManager::sharedInstance().defaultVaultExists();
        if (m_vaultFresh) {
            // No tray icon yet: the tutorial adds it when its set-up ends.
            setTutorialWindowController(std::make_unique<QBTutorialWindowController>());
            m_tutorialWindowController->showWindow();
            // Pages that could not be shown have put up the plain set-up window instead, which tells of itself.
            if (!m_tutorialWindowController->plainSetupWindow())
                AutomationLog::windowShown(QStringLiteral("TutorialWindow"), m_tutorialWindowController->window());
        } else {
            showGateWindow();
            addStatusBarIconIfEnabled();
        }
        setAppRunningState(0);
    }

    // The offer of earlier crash reports, if any, on the next turn; looked for after the first window, which
    // it follows either way.
    (void)issues.reportUnhandledProblemsIfExists();

    // One usage report; after the first window, since its request loads the web access.
    HLTrackingReporter::reporterWithInfoProvider([] {
        return NVPreferences::sharedInstance().defaultTrackingParameters();
    })->sendReport(true);

    // The system-wide shortcuts: after the first window, whose map they would otherwise hold up (an X11 grab waits
    // for the server's answer to each combination).
    registerGlobalShortcuts();

    // The lock notices.
    platform::NotificationCenter &center = platform::NotificationCenter::defaultCenter();
    center.addObserver(this, QString::fromLatin1(NVPassManagerDidUnlock), nullptr,
        [this](const platform::Notification &) { storageDidUnlock(); });
    center.addObserver(this, QString::fromLatin1(NVPassManagerDidLock), nullptr,
        [this](const platform::Notification &) { storageDidLock(); });

    // The last word on each hide and unhide, and the radar's deleted originals.
    installEngineDelegate();

    // The desktop session's moments to lock.
    platform::SessionEvents &session = platform::SessionEvents::sharedInstance();
    connect(&session, &platform::SessionEvents::willSleep, this, &NVAppDelegate::lockApplication);
    // The power-off notice locks too, once visible items are hidden (workspaceWillPowerOff).
    connect(&session, &platform::SessionEvents::sessionDidResignActive, this, &NVAppDelegate::lockApplication);
    connect(&session, &platform::SessionEvents::screenDidLock, this, &NVAppDelegate::lockApplication);
    installQuitHandling();

    // An e-mail sign-up that failed in an earlier run is sent again.
    QBEmailSubscriber::sharedInstance().subscribeAgainIfNeeded();
}

void NVAppDelegate::startLogging()
{
    const auto manager = std::make_shared<HLLogFileManager>();
    const QList<QUrl> existing = manager->actualLogFileURLs();
    HLLogFileManager::redirectStdoutToFile(existing.isEmpty() ? QString() : existing.first().toLocalFile());
    // Every log file the logger makes from now on is told to both reporters.
    HLLogFileManager::setIssuesController(std::make_shared<LogURLsForwarder>(
        [](const QList<QUrl> &urls) { HLIssuesController::sharedInstance().setLogURLs(urls); }));
    HLLogFileManager::setFeedbackController(std::make_shared<LogURLsForwarder>(
        [](const QList<QUrl> &urls) { HLFeedbackController::sharedInstance().setLogURLs(urls); }));
    const auto logger = std::make_shared<DDFileLogger>(manager);
    logger->setRollingFrequency(kLogRollingFrequency);
    manager->setMaximumNumberOfLogFiles(kMaximumLogFiles);
    DDLog::addLogger(logger);
    const QList<QUrl> urls = manager->actualLogFileURLs();
    HLIssuesController::sharedInstance().setLogURLs(urls);
    HLFeedbackController::sharedInstance().setLogURLs(urls);
}

// ---- windows ----

void NVAppDelegate::showGateWindow()
{
    setGateWindowController(std::make_unique<NVGateWindowController>());
    m_gateWindowController->showWindow();
    m_gateWindowController->makePasswordFieldKey();
    AutomationLog::windowShown(QStringLiteral("GateWindow"), m_gateWindowController->window());
}

void NVAppDelegate::showNivelloWindow()
{
    const bool locked = NVPasswordLockManager::sharedInstance().isLocked();
    bool needsContents = false;
    if (m_appRunningState == 1) {
        setAppRunningState(0);
        if (locked) {
            setGateWindowController(std::make_unique<NVGateWindowController>());
        } else {
            makeMainWindowController();
            needsContents = true;
            placeAtStoredCentre(m_mainWindowController->window());
        }
    }
    activateApplication();
    if (locked && m_gateWindowController) {
        m_gateWindowController->showWindow();
        if (QWidget *window = m_gateWindowController->window()) {
            window->raise();
            window->activateWindow();
        }
        AutomationLog::windowShown(QStringLiteral("GateWindow"), m_gateWindowController->window());
    } else if (!locked && m_mainWindowController) {
        m_mainWindowController->showWindow();
        if (needsContents)
            m_mainWindowController->loadContents();
        AutomationLog::windowShown(QStringLiteral("MainWindow"), m_mainWindowController->window());
    }
}

void NVAppDelegate::placeAtStoredCentre(QWidget *window)
{
    const QString stored = platform::UserDefaults::standardUserDefaults().stringForKey(
        QString::fromLatin1(NVGateWindowCenterPositionKey));
    if (!window || stored.isNull())
        return;
    const QPointF centre = WindowAdditions::rectFromString(stored).topLeft();
    WindowAdditions::placeWindowOrCentre(
        window, WindowAdditions::placeWithCentre(centre, window->size(), WindowAdditions::screenFlip()));
}

void NVAppDelegate::activateApplication()
{
    QWidget *target = QApplication::activeWindow();
    if (!target) {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (widget->isVisible() && isOrdinaryWindow(widget)) {
                target = widget;
                break;
            }
        }
    }
    if (!target)
        return;
    if (target->isMinimized())
        target->showNormal();
    target->raise();
    target->activateWindow();
}

bool NVAppDelegate::applicationShouldHandleReopen(bool)
{
    if (m_appRunningState == 1)
        QTimer::singleShot(0, this, &NVAppDelegate::transformToForegroundStep1);
    return true;
}

void NVAppDelegate::transformToForegroundStep1()
{
    // A Linux desktop has nothing to bring forward before the window; the turn is kept, so the window still
    // comes on a later turn than the request.
    QTimer::singleShot(0, this, &NVAppDelegate::transformToForegroundStep2);
}

void NVAppDelegate::transformToForegroundStep2()
{
    showNivelloWindow();
    QTimer::singleShot(0, this, &NVAppDelegate::transformToForegroundStep3);
}

void NVAppDelegate::transformToForegroundStep3()
{
    activateApplication();
}

bool NVAppDelegate::applicationIsRunningModal() const
{
    if (QApplication::activeModalWidget())
        return true;
    return (m_mainWindowController && hasModalDialog(m_mainWindowController->window()))
        || (m_gateWindowController && hasModalDialog(m_gateWindowController->window()))
        || (m_tutorialWindowController && hasModalDialog(m_tutorialWindowController->window()));
}

// ---- running state and tray ----

unsigned NVAppDelegate::appRunningState() const
{
    return m_appRunningState;
}

void NVAppDelegate::setAppRunningState(unsigned state)
{
    if (state == m_appRunningState)
        return;
    DDLogInfo("Changed application running state from %@ to %@.", runningStateName(m_appRunningState),
        runningStateName(state));
    m_appRunningState = state;
    if (state == 1) {
        // No window of ours stays on screen, and with none the desktop shows no task-bar entry. The tray icon's
        // own window stays: it is the way back.
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (widget->isVisible() && !isTrayIconWindow(widget))
                widget->hide();
        }
    }
}

bool NVAppDelegate::applicationShouldTerminateAfterLastWindowClosed() const
{
    return !(m_appRunningState == 1 && trayIconShown());
}

bool NVAppDelegate::trayIconShown() const
{
    return m_statusBarIconVisible && m_menuAppController && m_menuAppController->isIconShown();
}

void NVAppDelegate::addStatusBarIconIfEnabled()
{
    if (!NVPreferences::sharedInstance().isStatusBarIconEnabled())
        return;
    m_statusBarIconVisible = menuAppController()->addMenuAppToStatusBar();
}

void NVAppDelegate::statusBarModeChanged(bool enabled)
{
    if (enabled) {
        m_statusBarIconVisible = menuAppController()->addMenuAppToStatusBar();
    } else {
        menuAppController()->removeMenuAppFromStatusBar();
        m_statusBarIconVisible = false;
    }
}

bool NVAppDelegate::isStatusBarIconVisible() const
{
    return m_statusBarIconVisible;
}

bool NVAppDelegate::shouldNotAnimateGate() const
{
    return m_shouldNotAnimateGate;
}

void NVAppDelegate::setShouldNotAnimateGate(bool notAnimate)
{
    m_shouldNotAnimateGate = notAnimate;
}

bool NVAppDelegate::isAppAutolaunched() const
{
    return m_appAutolaunched;
}

bool NVAppDelegate::isVaultFresh() const
{
    return m_vaultFresh;
}

// ---- lock and unlock ----

void NVAppDelegate::lockApplication()
{
    if (applicationIsRunningModal())
        return; // dropped, not postponed
    NVPasswordLockManager::sharedInstance().setLocked(true);
}

void NVAppDelegate::lockFromMainMenuAction()
{
    NVPasswordLockManager::sharedInstance().setLocked(true);
}

void NVAppDelegate::makeMainWindowController()
{
    auto controller = std::make_unique<NVMainWindowController>();
    NVMainWindowController::Questions questions;
    questions.deletingItems = [](qint64 count) { return NVAlertManager::showDeletingItemAlertCount(count); };
    questions.deletingNotes = [](qint64 count) { return NVAlertManager::showDeletingNoteAlertCount(count); };
    questions.deletingCategory = [] { return NVAlertManager::showDeletingCategoryAlert(); };
    questions.deletingNotesCategory = [] { return NVAlertManager::showDeletingNotesCategoryAlert(); };
    controller->setQuestions(std::move(questions));
    setMainWindowController(std::move(controller));
    installMainWindowCommands();
    AutomationLog::watchItemRows(m_mainWindowController->contentsTable(), m_mainWindowController->window());
    AutomationLog::watchNoteEditor(m_mainWindowController->window());
}

void NVAppDelegate::storageDidUnlock()
{
    AutomationLog::write(QStringLiteral("unlocked"));
    const bool ordinary = m_appRunningState == 0;
    if (ordinary && m_gateWindowController)
        m_gateWindowController->setVaultIsLoading(true);
    NVDriveAccessController::sharedInstance().startAccess();
    NVVaultManager::sharedInstance().loadAllVaults();
    startUnlockFollowUp(); // from the next turn on, whichever window took the password
    if (!ordinary)
        return;

    makeMainWindowController();
    m_mainWindowController->loadContents();
    QWidget *depot = m_mainWindowController->window();
    QWidget *leaving = m_gateWindowController
        ? m_gateWindowController->window()
        : (m_tutorialWindowController ? m_tutorialWindowController->window() : nullptr);
    if (m_shouldNotAnimateGate || !leaving) {
        // Where the turn would have put it: on the gate, inside the screen.
        if (leaving)
            WindowAdditions::placeWindowOrCentre(
                depot, NVGateOpenAnimator::backWindowRect(leaving->geometry(), depot->size()));
        else
            placeAtStoredCentre(depot);
        m_mainWindowController->showWindow();
        if (leaving)
            leaving->close();
        m_shouldNotAnimateGate = false;
        AutomationLog::windowShown(QStringLiteral("MainWindow"), depot);
        gateOpenAnimationDidFinish();
    } else {
        gateOpenAnimator()->animateOpenFrom(leaving, depot);
    }
    if (m_gateWindowController)
        m_gateWindowController->setVaultIsLoading(false);
}

void NVAppDelegate::gateOpenAnimationDidFinish()
{
    // A lock that came while the flip ran has already put a new gate up, and that gate stays.
    if (NVPasswordLockManager::sharedInstance().isLocked() || !m_mainWindowController)
        return;
    if (QWidget *depot = m_mainWindowController->window(); depot && depot->isVisible())
        AutomationLog::windowShown(QStringLiteral("MainWindow"), depot);
    // The work the unlock started goes on by itself (NVAppDelegateUnlock.cpp); the flip only shows the unlock.
    if (m_gateWindowController) {
        if (QWidget *gate = m_gateWindowController->window(); gate && gate->focusWidget())
            gate->focusWidget()->clearFocus();
        setGateWindowController(nullptr);
    }
}

namespace {
std::function<bool()> g_applicationActiveCheck;
} // namespace

void NVAppDelegate::setApplicationActiveCheckForTesting(std::function<bool()> check)
{
    g_applicationActiveCheck = std::move(check);
}

void NVAppDelegate::storageDidLock()
{
    AutomationLog::write(QStringLiteral("locked"));
    if (m_appRunningState == 0) {
        QWidget *depot = m_mainWindowController ? m_mainWindowController->window() : nullptr;
        // A note being typed is written before its window goes, and the window's place before the gate opens
        // there.
        if (m_mainWindowController) {
            m_mainWindowController->commitEditing();
            m_mainWindowController->saveUserStateNow();
        }
        if (depot && depot->focusWidget())
            depot->focusWidget()->clearFocus();
        setGateWindowController(std::make_unique<NVGateWindowController>());
        QWidget *gate = m_gateWindowController->window();
        const bool active = g_applicationActiveCheck ? g_applicationActiveCheck()
                                                     : QApplication::applicationState() == Qt::ApplicationActive;
        if (!depot || !depot->isVisible() || !active || m_shouldNotAnimateGate) {
            // The panel's lock was asked for and takes the keyboard. Any other lock while another program is in
            // front (auto-lock, the screen lock, sleep, the lock shortcut pressed elsewhere) leaves the keyboard
            // there: the keys being typed must not land in the password field.
            if (m_shouldNotAnimateGate) {
                m_gateWindowController->showWindow();
            } else if (active) {
                m_gateWindowController->showWindow();
                gate->lower();
            } else {
                m_gateWindowController->showWindowInBackground();
            }
            if (depot)
                depot->close();
            m_shouldNotAnimateGate = false;
            setMainWindowController(nullptr);
        } else {
            // The animator shows the depot window's picture until the turn is over: the controller stays
            // until then, out of reach of everything else.
            gateOpenAnimator()->animateCloseFrom(depot, gate);
            if (m_retiredMainWindowController)
                m_retiredMainWindowController.release()->deleteLater();
            m_retiredMainWindowController = std::move(m_mainWindowController);
        }
        AutomationLog::windowShown(QStringLiteral("GateWindow"), gate);
    }
    setPreferencesWindowController(nullptr);
    setPasswordChangeController(nullptr);
}

void NVAppDelegate::gateCloseAnimationDidFinish()
{
    if (m_retiredMainWindowController)
        m_retiredMainWindowController.release()->deleteLater();
}

void NVAppDelegate::migrateFromNivello1()
{
    if (!m_migrationAssistant)
        m_migrationAssistant = std::make_unique<NVMigrationAssistant>();
    m_migrationAssistant->migrateFromNivello1IfNeeded();
}

// ---- controllers ----

NVGateWindowController *NVAppDelegate::gateWindowController() const
{
    return m_gateWindowController.get();
}

void NVAppDelegate::setGateWindowController(std::unique_ptr<NVGateWindowController> controller)
{
    replaceController(m_gateWindowController, std::move(controller));
    if (m_gateWindowController) {
        installGateWindowCommands();
        // Files dropped on the gate take the hand-over's path: kept while locked and hidden after the unlock. Queued:
        // the drop ends before any question about them.
        connect(m_gateWindowController.get(), &NVGateWindowController::filesDropped, this,
            &NVAppDelegate::hideFilesAfterUnlock, Qt::QueuedConnection);
    }
}

NVMainWindowController *NVAppDelegate::mainWindowController() const
{
    return m_mainWindowController.get();
}

void NVAppDelegate::setMainWindowController(std::unique_ptr<NVMainWindowController> controller)
{
    replaceController(m_mainWindowController, std::move(controller));
}

QBTutorialWindowController *NVAppDelegate::tutorialWindowController() const
{
    return m_tutorialWindowController.get();
}

void NVAppDelegate::setTutorialWindowController(std::unique_ptr<QBTutorialWindowController> controller)
{
    replaceController(m_tutorialWindowController, std::move(controller));
}

NVPasswordChangeController *NVAppDelegate::passwordChangeController() const
{
    return m_passwordChangeController.get();
}

void NVAppDelegate::setPasswordChangeController(std::unique_ptr<NVPasswordChangeController> controller)
{
    replaceController(m_passwordChangeController, std::move(controller));
}

NVGateOpenAnimator *NVAppDelegate::gateOpenAnimator()
{
    if (!m_gateOpenAnimator) {
        m_gateOpenAnimator = std::make_unique<NVGateOpenAnimator>();
        platform::NotificationCenter::defaultCenter().addObserver(this, QString::fromLatin1(kGateOpeningFinished),
            m_gateOpenAnimator.get(), [this](const platform::Notification &) { gateOpenAnimationDidFinish(); });
        platform::NotificationCenter::defaultCenter().addObserver(this,
            QString::fromLatin1(NVGateClosingFinishedNotification), m_gateOpenAnimator.get(),
            [this](const platform::Notification &) { gateCloseAnimationDidFinish(); });
    }
    return m_gateOpenAnimator.get();
}

// ---- crash reports ----

bool NVAppDelegate::issuesControllerShouldSendReports(HLIssuesController &, const QStringList &)
{
    NVAlert alert;
    alert.messageText = platform::localizedString(QStringLiteral("Nivello quit unexpectedly."));
    alert.informativeText = platform::localizedString(
        QStringLiteral("A report of the problem was saved. Send it to Zorvane? Reports hold what went wrong, when, "
                       "and the program's call stack; nothing of your files or vaults."));
    alert.buttonTitles = QStringList { platform::localizedString(QStringLiteral("Send")),
        platform::localizedString(QStringLiteral("Don't Send")) };
    return alert.runModal().code == 1;
}
