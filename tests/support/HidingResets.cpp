// Process-wide state of the hiding library, put back after every test.
#include "TestSupport.h"

#include "hiding/NVDriveAccessController.h"
#include "hiding/NVPasswordLockManager.h"
#include "hiding/NVShellServices.h"
#include "hiding/vaults/NVVaultManager.h"

namespace {

const testsupport::ResetHook accessGrants([] { NVDriveAccessController::resetSharedInstanceForTesting(); });
// The manager goes first: it unloads its vaults while the test's HOME still holds them.
const testsupport::ResetHook vaultManager([] { NVVaultManager::resetSharedInstanceForTesting(); });
const testsupport::ResetHook lockManager([] { NVPasswordLockManager::resetSharedInstanceForTesting(); });
const testsupport::ResetHook shellServices([] { NVShellServices::uninstall(); });

} // namespace
