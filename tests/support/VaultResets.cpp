// Process-wide state of the vault library, put back after every test.
#include "TestSupport.h"

#include "vault/NVErrorPresenter.h"
#include "vault/NVVault.h"
#include "vault/crypto/NVKeysMaster.h"
#include "vault/items/NVItemIconProvider.h"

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
