// Process-wide state of the hiding library, put back after every test.
#include "TestSupport.h"

#include "hiding/NVDriveAccessController.h"
#include "hiding/NVPasswordLockManager.h"
#include "hiding/NVShellServices.h"

namespace {

const testsupport::ResetHook accessGrants([] { NVDriveAccessController::resetSharedInstanceForTesting(); });
const testsupport::ResetHook lockManager([] { NVPasswordLockManager::resetSharedInstanceForTesting(); });
const testsupport::ResetHook shellServices([] { NVShellServices::uninstall(); });

} // namespace
