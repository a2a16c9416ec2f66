#pragma once

#include <memory>

class NVCategory;
class NVVault;

// The window's node of one vault hears its groups come and go, on the main thread.
class NVVaultReflectorDelegate
{
public:
    virtual ~NVVaultReflectorDelegate() = default;
    virtual void vaultDidAddCategory(NVVault *vault, const std::shared_ptr<NVCategory> &category) = 0;
    virtual void vaultDidRemoveCategory(NVVault *vault, const std::shared_ptr<NVCategory> &category) = 0;
};
