#pragma once

#include <memory>

class NVNoteCategory;
class NVNotesVault;

// The window's node of the notes vault hears note groups come and go, on the main thread. The node of a vault
// implements NVVaultReflectorDelegate; the one node kind that shows either implements both.
class NVNotesVaultReflectorDelegate
{
public:
    virtual ~NVNotesVaultReflectorDelegate() = default;
    virtual void vaultDidAddCategory(NVNotesVault *vault, const std::shared_ptr<NVNoteCategory> &category) = 0;
    virtual void vaultDidRemoveCategory(NVNotesVault *vault, const std::shared_ptr<NVNoteCategory> &category) = 0;
};
