#include "PersistentStoreCoordinator.h"

#include "EncryptedStore.h"
#include "ObjectContext.h"
#include "ObjectStoreError.h"

namespace platform {

PersistentStoreCoordinator::PersistentStoreCoordinator(Private, std::shared_ptr<const ObjectModel> model)
    : m_model(std::move(model))
{ }

PersistentStoreCoordinator::~PersistentStoreCoordinator() = default;

std::shared_ptr<PersistentStoreCoordinator> PersistentStoreCoordinator::create(std::shared_ptr<const ObjectModel> model)
{
    if (!model)
        return nullptr;
    return std::make_shared<PersistentStoreCoordinator>(Private {}, std::move(model));
}

std::shared_ptr<EncryptedStore> PersistentStoreCoordinator::addPersistentStore(
    const QString &type, const QString &configuration, const QString &path, const QVariantMap &options, Error *error)
{
    Q_UNUSED(configuration)
    QVariantMap storeOptions = options;
    if (type == QLatin1String(kSQLiteStoreType)) {
        storeOptions.remove(QString::fromLatin1(EncryptedStore::EncryptedStorePassphraseKey));
    } else if (type != QLatin1String(EncryptedStore::EncryptedStoreType)) {
        setError(error,
            Error::make(ObjectStoreErrorCode::NoPersistentStore, QStringLiteral("Unknown store type %1.").arg(type)));
        return nullptr;
    }
    auto store = std::make_shared<EncryptedStore>(m_model, path, storeOptions);
    if (!store->loadMetadata(error))
        return nullptr;
    std::lock_guard lock(m_mutex);
    m_stores.append(store);
    return store;
}

QList<std::shared_ptr<EncryptedStore>> PersistentStoreCoordinator::persistentStores() const
{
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
        std::lock_guard lock(m_mutex);
        for (const auto &w : m_contexts) {
            if (auto c = w.lock())
                contexts.push_back(c);
        }
    }
    for (const auto &context : contexts)
        context->drainForStoreRemoval();
    {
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
    const QStringList parts = uri.path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.size() != 2 || !parts[1].startsWith(QLatin1Char('p')))
        return ObjectID();
    bool ok = false;
    const quint64 reference = parts[1].mid(1).toULongLong(&ok);
    const EntityDescription *entity = m_model->entity(parts[0]);
    if (!ok || !entity || entity->superEntity())
        return ObjectID();
    std::lock_guard lock(m_mutex);
    for (const auto &store : m_stores) {
        if (store->identifier().compare(uri.host(), Qt::CaseInsensitive) == 0)
            return ObjectID(entity->shared(), store->identifier(), reference);
    }
    return ObjectID();
}

} // namespace platform
