// The application delegate's part in the preferences window: made on first use while unlocked, dropped at every
// lock (storageDidLock).

#include "shell/delegate/NVAppDelegate.h"

#include "hiding/NVPasswordLockManager.h"
#include "shell/AutomationLog.h"
#include "shell/delegate/NVAppMenu.h"
#include "shell/preferences/NVPreferencesWindowController.h"
#include "shell/shortcuts/SRValidator.h"

#include <QWidget>

// Shows the preferences window through one controller that the delegate owns, and replaces or
// drops that controller on request. A request while locked does nothing; later ones reuse the
// controller and its current tab.
void NVAppDelegate::showPreferencesWindow()
{
    if (NVPasswordLockManager::sharedInstance().isLocked())
        return;
    if (!m_prefsWindowController)
        m_prefsWindowController = std::make_unique<NVPreferencesWindowController>();
    m_prefsWindowController->showWindow();
    m_prefsWindowController->switchToTabNumber(m_prefsWindowController->currentTabNumber());
    AutomationLog::windowShown(NVPreferencesWindowController::windowNibName(), m_prefsWindowController->window());
}

void NVAppDelegate::setPreferencesWindowController(std::unique_ptr<NVPreferencesWindowController> controller)
{
    if (m_prefsWindowController)
        m_prefsWindowController->close();
    // Tested again, as close() may run code that clears the member. After release() the assignment
    // below deletes nothing, and deleteLater() lets calls still running in the controller return
    // first.
    if (m_prefsWindowController)
        m_prefsWindowController.release()->deleteLater();
    m_prefsWindowController = std::move(controller);
}

void NVAppDelegate::installPreferencesWindow()
{
    setPreferencesWindowOpener([this] { showPreferencesWindow(); });
    // The actions are fetched at each call, not captured once here.
    SRValidator::setApplicationActions([this] { return appMenu()->actions(); });
}
