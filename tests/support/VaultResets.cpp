// Process-wide state of the vault library, put back after every test.
#include "TestSupport.h"

#include "vault/NVErrorPresenter.h"
#include "vault/NVItemIconProvider.h"
#include "vault/NVKeysMaster.h"
#include "vault/NVVault.h"

namespace {

const testsupport::ResetHook primaryVault([] { NVVault::resetDefaultVaultForTesting(); });

const testsupport::ResetHook installedHooks([] {
    NVVault::setVolumeService(nullptr);
    NVItemIconProvider::install(nullptr);
    NVErrorPresenter::install(nullptr);
    NVKeysMaster::setSecretStore(nullptr);
    NVKeysMaster::setMasterPasswordSource(nullptr);
});

} // namespace
