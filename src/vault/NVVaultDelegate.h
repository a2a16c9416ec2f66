#pragma once

#include <QList>

#include <memory>

class NVItem;
class NVVault;

// The vault's owner (the vault manager) hears items come and go. Calls come on the thread that registers or
// removes items, the main thread.
class NVVaultDelegate
{
public:
    virtual ~NVVaultDelegate() = default;
    virtual void vaultDidAddItem(NVVault *vault, const std::shared_ptr<NVItem> &item) = 0;
    // Declared for owners that take batches; the vault itself announces items one at a time.
    virtual void vaultDidAddItemsArray(NVVault *vault, const QList<std::shared_ptr<NVItem>> &items) = 0;
    virtual void vaultDidRemovedItem(NVVault *vault, const std::shared_ptr<NVItem> &item) = 0;
    virtual void vaultDidRemovedItemsInArray(NVVault *vault, const QList<std::shared_ptr<NVItem>> &items) = 0;
};
