// The application delegate's part in the system-wide shortcuts: their registration at launch and their actions.

#include "shell/delegate/NVAppDelegate.h"

#include "hiding/NVPasswordLockManager.h"
#include "hiding/operations/NVHideManager.h"
#include "hiding/vaults/NVVaultManager.h"
#include "shell/shortcuts/NVGlobalShortcutController.h"

void NVAppDelegate::registerGlobalShortcuts()
{
    NVGlobalShortcutController::sharedInstance().registerGlobalHotKeys();
}

void NVAppDelegate::gotHideGlobalShortcut()
{
    const NVVaultManager::Items items = NVVaultManager::sharedInstance().items();
    if (!items.isEmpty())
        NVHideManager::sharedInstance().hideItems(items);
}

void NVAppDelegate::gotUnhideGlobalShortcut()
{
    // The vaults stay loaded after a lock, but nothing of them comes back without the password.
    if (NVPasswordLockManager::sharedInstance().isLocked())
        return;
    const NVVaultManager::Items items = NVVaultManager::sharedInstance().items();
    if (!items.isEmpty())
        NVHideManager::sharedInstance().unhideItems(items);
}

void NVAppDelegate::gotLockGlobalShortcut()
{
    NVPasswordLockManager &lockManager = NVPasswordLockManager::sharedInstance();
    if (!lockManager.isLocked())
        lockManager.setLocked(true);
}
