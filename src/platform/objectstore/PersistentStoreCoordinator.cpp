/*
 * Ties the contexts of one model to the stores attached to it, and keeps a process-wide weak list
 * of coordinators so that drains and the shutdown hook can reach them all. Each coordinator guards
 * its stores and contexts with its own mutex. Slow work, such as draining, saving and closing,
 * runs on strong copies taken under that lock after it is released. Removing a store follows a
 * fixed order: check that it is attached, drain the contexts, detach it, close it.
 */
#include "PersistentStoreCoordinator.h"

#include "EncryptedStore.h"
#include "ObjectContext.h"
#include "ObjectStoreError.h"
#include "platform/dispatch/DispatchGroup.h"
#include "platform/dispatch/ProcessShutdown.h"

#include <utility>

namespace platform {

namespace {

// Every coordinator of the process, for the drains at the end of a test and of the process.
struct Registry
{
    // Guards both members below; a coordinator's own state has its own mutex.
    std::mutex mutex;
    std::vector<std::weak_ptr<PersistentStoreCoordinator>> coordinators;
    bool shutdownHookAdded = false;
};

Registry &registry()
{
    static Registry *instance = new Registry; // never destroyed: used at the end of the process
    return *instance;
}

// Takes strong references under the registry lock and hands them back, so callers can drain or
// close without holding it and no coordinator dies while they do.
std::vector<std::shared_ptr<PersistentStoreCoordinator>> liveCoordinators()
{
    std::vector<std::shared_ptr<PersistentStoreCoordinator>> live;
    std::lock_guard lock(registry().mutex);
    for (const auto &weak : registry().coordinators) {
        if (auto coordinator = weak.lock())
            live.push_back(std::move(coordinator));
    }
    return live;
}

void closeEveryStore()
{
    for (const auto &coordinator : liveCoordinators()) {
        for (const auto &store : coordinator->persistentStores())
            (void)coordinator->removePersistentStore(store); // fails only for a store removed meanwhile
    }
}

} // namespace

PersistentStoreCoordinator::PersistentStoreCoordinator(Private, std::shared_ptr<const ObjectModel> model)
    : m_model(std::move(model))
{ }

PersistentStoreCoordinator::~PersistentStoreCoordinator() = default;

std::shared_ptr<PersistentStoreCoordinator> PersistentStoreCoordinator::create(std::shared_ptr<const ObjectModel> model)
{
    if (!model)
        return nullptr;
    auto coordinator = std::make_shared<PersistentStoreCoordinator>(Private {}, std::move(model));
    std::lock_guard lock(registry().mutex);
    // The exchange answers the old value, so the hook is added by the first call only, even when
    // two threads create coordinators at once.
    if (!std::exchange(registry().shutdownHookAdded, true))
        addShutdownHook(&closeEveryStore);
    // Dropping dead entries here keeps the list from growing with every coordinator ever made.
    std::erase_if(registry().coordinators, [](const auto &weak) { return weak.expired(); });
    registry().coordinators.push_back(coordinator);
    return coordinator;
}

void PersistentStoreCoordinator::drainEveryContext()
{
    for (const auto &coordinator : liveCoordinators()) {
        std::vector<std::shared_ptr<ObjectContext>> contexts;
        {
            std::lock_guard lock(coordinator->m_mutex);
            for (const auto &weak : coordinator->m_contexts) {
                if (auto context = weak.lock())
                    contexts.push_back(std::move(context));
            }
        }
        for (const auto &context : contexts)
            drainContext(context);
    }
}

// Goes down the tree first, so a child's blocks have run before its parent's queue is waited for.
// The empty block is queued behind the blocks already there, and waiting for it waits for them.
void PersistentStoreCoordinator::drainContext(const std::shared_ptr<ObjectContext> &context)
{
    std::vector<std::shared_ptr<ObjectContext>> children;
    {
        std::lock_guard lock(context->m_mutex);
        for (const auto &weak : context->m_children) {
            if (auto child = weak.lock())
                children.push_back(std::move(child));
        }
    }
    for (const auto &child : children)
        drainContext(child);
    DispatchGroup behindQueuedBlocks;
    behindQueuedBlocks.async(context->queue(), [] {});
    (void)behindQueuedBlocks.wait();
}

std::shared_ptr<EncryptedStore> PersistentStoreCoordinator::addPersistentStore(
    const QString &type, const QString &configuration, const QString &path, const QVariantMap &options, Error *error)
{
    Q_UNUSED(configuration)
    QVariantMap storeOptions = options;
    // Works on the copy of the options, so the caller's map keeps its passphrase while the plain
    // store never sees one.
    if (type == QLatin1String(kSQLiteStoreType)) {
        storeOptions.remove(QString::fromLatin1(EncryptedStore::EncryptedStorePassphraseKey));
    } else if (type != QLatin1String(EncryptedStore::EncryptedStoreType)) {
        setError(error,
            Error::make(ObjectStoreErrorCode::NoPersistentStore, QStringLiteral("Unknown store type %1.").arg(type)));
        return nullptr;
    }
    auto store = std::make_shared<EncryptedStore>(m_model, path, storeOptions);
    // The store joins the list only after its metadata loads, so a failed open leaves the
    // coordinator unchanged.
    if (!store->loadMetadata(error))
        return nullptr;
    std::lock_guard lock(m_mutex);
    m_stores.append(store);
    return store;
}

QList<std::shared_ptr<EncryptedStore>> PersistentStoreCoordinator::persistentStores() const
{
    // Answers a copy, which lets closeEveryStore remove stores while it iterates.
    std::lock_guard lock(m_mutex);
    return m_stores;
}

std::shared_ptr<EncryptedStore> PersistentStoreCoordinator::store() const
{
    std::lock_guard lock(m_mutex);
    return m_stores.isEmpty() ? nullptr : m_stores.first();
}

void PersistentStoreCoordinator::addContext(const std::shared_ptr<ObjectContext> &context)
{
    std::lock_guard lock(m_mutex);
    std::erase_if(m_contexts, [](const auto &w) { return w.expired(); });
    m_contexts.push_back(context);
}

bool PersistentStoreCoordinator::removePersistentStore(const std::shared_ptr<EncryptedStore> &store, Error *error)
{
    {
        std::lock_guard lock(m_mutex);
        if (!store || !m_stores.contains(store)) {
            setError(error,
                Error::make(ObjectStoreErrorCode::NoPersistentStore, QStringLiteral("The store is not attached.")));
            return false;
        }
    }
    // Queued work of every context runs, and what reached a top-level context is saved, before the store goes.
    std::vector<std::shared_ptr<ObjectContext>> contexts;
    {
        // The lock is released before draining, because a drained save may call store(), which
        // takes this same non-recursive mutex. The store stays attached until then so that those
        // saves still reach it.
        std::lock_guard lock(m_mutex);
        for (const auto &w : m_contexts) {
            if (auto c = w.lock())
                contexts.push_back(c);
        }
    }
    for (const auto &context : contexts)
        context->drainForStoreRemoval();
    {
        // Detached before it is closed, so store() cannot hand out a closed store.
        std::lock_guard lock(m_mutex);
        m_stores.removeAll(store);
    }
    store->close();
    return true;
}

ObjectID PersistentStoreCoordinator::managedObjectIDForURIRepresentation(const QUrl &uri) const
{
    if (uri.scheme() != QLatin1String(ObjectID::kURIScheme))
        return ObjectID();
    // The path "/Item/p42" gives the parts "Item" and "p42", hence reference 42; a bare "p" fails
    // the number conversion and gives a null ID.
    const QStringList parts = uri.path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.size() != 2 || !parts[1].startsWith(QLatin1Char('p')))
        return ObjectID();
    bool ok = false;
    const quint64 reference = parts[1].mid(1).toULongLong(&ok);
    const EntityDescription *entity = m_model->entity(parts[0]);
    // Only a root entity's name is accepted; one with a super-entity gives a null ID.
    if (!ok || !entity || entity->superEntity())
        return ObjectID();
    std::lock_guard lock(m_mutex);
    for (const auto &store : m_stores) {
        // QUrl lowercases the host, so case is ignored here and the ID takes the store's own
        // spelling of the identifier.
        if (store->identifier().compare(uri.host(), Qt::CaseInsensitive) == 0)
            return ObjectID(entity->shared(), store->identifier(), reference);
    }
    return ObjectID();
}

} // namespace platform
