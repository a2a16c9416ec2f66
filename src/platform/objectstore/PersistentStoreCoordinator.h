#pragma once

#include "FetchRequest.h"
#include "ObjectID.h"
#include "ObjectModel.h"
#include "platform/core/Error.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <memory>
#include <mutex>
#include <vector>

class EncryptedStore;

namespace platform {

class ObjectContext;

// Store types: the encrypted store, and the same store opened without a passphrase (a plain SQLite file).
inline constexpr char kSQLiteStoreType[] = "SQLite";

// Options of addPersistentStore (Boolean values).
inline constexpr char kMigratePersistentStoresAutomaticallyOption[] = "NSMigratePersistentStoresAutomaticallyOption";
inline constexpr char kInferMappingModelAutomaticallyOption[] = "NSInferMappingModelAutomaticallyOption";

// Keys of a store's metadata.
inline constexpr char kStoreUUIDKey[] = "NSStoreUUID";
inline constexpr char kStoreTypeKey[] = "NSStoreType";
inline constexpr char kStoreModelVersionHashesKey[] = "NSStoreModelVersionHashes";

// Connects contexts to the store of one model. Routes every record operation of its contexts to its first store.
class PersistentStoreCoordinator : public std::enable_shared_from_this<PersistentStoreCoordinator>
{
    struct Private
    {
    };

public:
    PersistentStoreCoordinator(Private, std::shared_ptr<const ObjectModel> model);
    ~PersistentStoreCoordinator();
    PersistentStoreCoordinator(const PersistentStoreCoordinator &) = delete;
    PersistentStoreCoordinator &operator=(const PersistentStoreCoordinator &) = delete;

    static std::shared_ptr<PersistentStoreCoordinator> create(std::shared_ptr<const ObjectModel> model);

    const std::shared_ptr<const ObjectModel> &managedObjectModel() const { return m_model; }

    // Opens a store at `path` (created when missing). `type` is "EncryptedStore" (keyed with the option
    // "EncryptedStorePassphrase" when present) or "SQLite" (never keyed). Nothing, and the error, on failure.
    [[nodiscard]] std::shared_ptr<EncryptedStore> addPersistentStore(const QString &type, const QString &configuration,
        const QString &path, const QVariantMap &options, Error *error = nullptr);

    QList<std::shared_ptr<EncryptedStore>> persistentStores() const;

    // Detaches and closes a store. Work already queued on the contexts of this coordinator runs first and
    // changes that reached a top-level context are saved, so nothing a child saved is lost at unload.
    [[nodiscard]] bool removePersistentStore(const std::shared_ptr<EncryptedStore> &store, Error *error = nullptr);

    // The ID behind a URI of one of the stores, or a null ID.
    ObjectID managedObjectIDForURIRepresentation(const QUrl &uri) const;

    // The store that serves records; nothing when none is attached.
    std::shared_ptr<EncryptedStore> store() const;

    // Runs the blocks queued now on every context of every coordinator, children before their parents, so
    // that what a child hands on to its parent runs too. On the main thread the wait serves the event loop.
    // Not from a context's queue. The process shutdown also saves what reached a top-level context and closes
    // every store (a shutdown hook added with the first coordinator).
    static void drainEveryContext();

private:
    friend class ObjectContext;
    void addContext(const std::shared_ptr<ObjectContext> &context);
    static void drainContext(const std::shared_ptr<ObjectContext> &context);

    std::shared_ptr<const ObjectModel> m_model;
    mutable std::mutex m_mutex;
    QList<std::shared_ptr<EncryptedStore>> m_stores;
    std::vector<std::weak_ptr<ObjectContext>> m_contexts;
};

} // namespace platform
