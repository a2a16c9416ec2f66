// The application delegate's part in the system-wide shortcuts: their registration at launch and their actions.

#include "shell/NVAppDelegate.h"

#include "hiding/NVHideManager.h"
#include "hiding/NVPasswordLockManager.h"
#include "hiding/NVVaultManager.h"
#include "shell/NVGlobalShortcutController.h"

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
