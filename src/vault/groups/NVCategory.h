#pragma once

#include "platform/objectstore/ObjectID.h"
#include "platform/observation/Observable.h"
#include "vault/items/NVItemHiddenStateListener.h"
#include "vault/items/NVListedItems.h"

#include <QList>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <mutex>

class NVCategoryManagedObject;
class NVItem;
class NVValueCryptor;
class NVVault;

namespace platform {
class ObjectContext;
}

// A user group of items inside one vault: the decrypted mirror of one NVCategoryManagedObject record (its
// encrypted title), its list of items and a count of those not hidden. The stored relation lives on the item
// records; the group keeps its list and the items' group references in step.
//
// Stored changes go through the group's own private-queue child context (synchronously) and then the vault's
// context (asynchronously); failures are logged. A loaded group makes that context at its first write. List changes
// ("items", indexed notices) happen on the caller's thread, the main thread; "unhiddenItemsCount" reaches observers on
// the main thread. The list and the count are an NVListedItems: exact under hidden-state changes from any thread,
// never below zero.
class NVCategory : public platform::Observable, public NVItemHiddenStateListener
{
    struct Private
    {
    };

public:
    NVCategory(Private);
    ~NVCategory() override;

    // A new group with a new stored record; the title is taken as given.
    static std::shared_ptr<NVCategory> categoryWithTitle(const QString &title, const std::shared_ptr<NVVault> &vault,
        const std::shared_ptr<platform::ObjectContext> &parentContext,
        const std::shared_ptr<NVValueCryptor> &valueCryptor);
    // The group of a stored record with all its items, each listened to by the vault and the group; nothing
    // (and a log line) when the record cannot be fetched.
    static std::shared_ptr<NVCategory> categoryWithManagedObjectID(const platform::ObjectID &objectID,
        const std::shared_ptr<NVVault> &vault, const std::shared_ptr<platform::ObjectContext> &parentContext,
        const QString &volumePrefix, const std::shared_ptr<NVValueCryptor> &valueCryptor);
    // The same from values already read (a vault reading all its records at once): the group record's values and
    // its item records, in stored order, whose items `makeItem` makes.
    using ItemMaker = std::function<std::shared_ptr<NVItem>(const platform::ObjectID &itemID)>;
    static std::shared_ptr<NVCategory> categoryWithStoredValues(const platform::ObjectID &objectID,
        const QVariantMap &values, const QList<platform::ObjectID> &itemIDs, const ItemMaker &makeItem,
        const std::shared_ptr<NVVault> &vault, const std::shared_ptr<platform::ObjectContext> &parentContext,
        const std::shared_ptr<NVValueCryptor> &valueCryptor);
    // The same with the group's items already made, in stored order: distinct items over distinct records, none
    // in another group (a vault's load, which sorts its items into groups as it reads them).
    static std::shared_ptr<NVCategory> categoryWithLoadedItems(const platform::ObjectID &objectID,
        const QVariantMap &values, const QList<std::shared_ptr<NVItem>> &items, const std::shared_ptr<NVVault> &vault,
        const std::shared_ptr<platform::ObjectContext> &parentContext,
        const std::shared_ptr<NVValueCryptor> &valueCryptor);

    platform::ObjectID managedObjectID() const;
    // Renames the group; no or an empty title becomes the localized "New Group". True when the new title was
    // stored; a title that fails to encrypt is never stored (the name changes in memory only).
    bool setTitle(const QString &title);
    // Deletes the stored record after ungrouping every listed item.
    void removeFromContext();
    // Lists the item once and listens to it; sets its group unless it is listed already.
    void addItem(const std::shared_ptr<NVItem> &item);
    // Removes every listed member equal to the item, clears its group and stops listening to it.
    void removeItem(const std::shared_ptr<NVItem> &item);
    void removeItems(const QList<std::shared_ptr<NVItem>> &items);

    void setUnhiddenItemsCount(quint64 count);
    QString description() const { return title(); }
    void didHideItem(NVItem *item) override;
    void didUnhideItem(NVItem *item) override;
    // A group has no sub-groups.
    QList<std::shared_ptr<NVCategory>> categories() const { return {}; }

    QString title() const;
    QList<std::shared_ptr<NVItem>> items() const;
    quint64 unhiddenItemsCount() const;
    std::shared_ptr<NVValueCryptor> valueCryptor() const;
    // The stored record in the group's own context, and that context; both made on first use.
    std::shared_ptr<NVCategoryManagedObject> managedObject() const;
    std::shared_ptr<platform::ObjectContext> context() const;

private:
    void saveParentContextAsync(const char *text);

    mutable std::mutex m_mutex;
    QString m_title;
    std::weak_ptr<NVValueCryptor> m_valueCryptor;
    mutable std::shared_ptr<NVCategoryManagedObject> m_managedObject; // made on first use
    mutable std::shared_ptr<platform::ObjectContext> m_context; // made on first use
    std::shared_ptr<platform::ObjectContext> m_parentContext;
    platform::ObjectID m_recordID; // of a loaded group, before its record object is made
    NVListedItems m_listed;
};
