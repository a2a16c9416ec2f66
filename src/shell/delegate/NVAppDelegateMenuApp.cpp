// The application delegate's answers to the tray's panel and menu.
#include "shell/delegate/NVAppDelegate.h"

#include "depot/sourcelist/NVSourceListItemsModel.h"
#include "depot/window/NVMainWindowController.h"
#include "hiding/NVPasswordLockManager.h"
#include "hiding/operations/NVHideManager.h"
#include "hiding/vaults/NVVaultManager.h"
#include "shell/delegate/NVAppMenu.h"
#include "shell/menuapp/NVMenuAppController.h"

NVMenuAppController *NVAppDelegate::menuAppController()
{
    if (!m_menuAppController) {
        m_menuAppController = std::make_unique<NVMenuAppController>();
        connectMenuAppController();
    }
    return m_menuAppController.get();
}

void NVAppDelegate::connectMenuAppController()
{
    NVMenuAppController *controller = m_menuAppController.get();
    connect(controller, &NVMenuAppController::showNivelloRequested, this, &NVAppDelegate::showNivelloWindow);
    connect(controller, &NVMenuAppController::showDepotWithSearch, this, &NVAppDelegate::showDepotWithSearch);
    connect(controller, &NVMenuAppController::showSecureNotesRequested, this, &NVAppDelegate::selectSecureNotesVault);
    connect(controller, &NVMenuAppController::hideAllRequested, this, &NVAppDelegate::gotHideGlobalShortcut);
    connect(controller, &NVMenuAppController::unhideAllRequested, this, &NVAppDelegate::gotUnhideGlobalShortcut);
    connect(controller, &NVMenuAppController::lockRequested, this, [this](bool hideFirst) {
        // As from the tray's panel: the gate comes at once, without the turn.
        if (NVPasswordLockManager::sharedInstance().isLocked())
            return;
        m_shouldNotAnimateGate = true;
        if (hideFirst)
            gotHideGlobalShortcut();
        NVPasswordLockManager::sharedInstance().setLocked(true);
    });
    connect(controller, &NVMenuAppController::quitRequested, this, &NVAppDelegate::quitFromMenuApp);
    // Queued: the drop ends before any question about the files.
    connect(controller, &NVMenuAppController::filesDropped, this, &NVAppDelegate::hideFilesAfterUnlock,
        Qt::QueuedConnection);
    // Preferences… and About are the application menu's own actions, by its rules (Preferences… only while
    // unlocked), so that the tray alone leads to them too.
    NVAppMenu *commands = appMenu();
    controller->setApplicationCommands(
        { commands->action(QStringLiteral("showPreferences")), commands->action(QStringLiteral("showAboutPanel")) });
    commands->validateWhenShown(controller->appMenu());
    commands->validateWhenShown(controller->actionsMenu());
}

void NVAppDelegate::showDepotWithSearch(const QString &text)
{
    showNivelloWindow();
    // Locked, the gate comes first and the search is not carried over.
    if (m_mainWindowController && !NVPasswordLockManager::sharedInstance().isLocked())
        m_mainWindowController->activateSearchFieldWithText(text);
}

void NVAppDelegate::selectSecureNotesVault()
{
    showNivelloWindow();
    if (m_mainWindowController && !NVPasswordLockManager::sharedInstance().isLocked())
        m_mainWindowController->selectNotesVault();
}
