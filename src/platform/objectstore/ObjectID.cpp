#include "ObjectID.h"

#include <atomic>

namespace platform {

ObjectID::ObjectID(std::shared_ptr<const EntityDescription> entity, const QString &storeIdentifier, quint64 reference)
    : m_entity(std::move(entity))
    , m_store(storeIdentifier)
    , m_reference(reference)
{ }

ObjectID ObjectID::temporaryID(std::shared_ptr<const EntityDescription> entity)
{
    static std::atomic<quint64> next { 0 };
    ObjectID id(std::move(entity), QString(), ++next);
    id.m_temporary = true;
    return id;
}

QUrl ObjectID::URIRepresentation() const
{
    if (!m_entity)
        return QUrl();
    QUrl url;
    url.setScheme(QLatin1String(kURIScheme));
    url.setHost(m_temporary ? QStringLiteral("temporary") : m_store.toLower());
    url.setPath(QLatin1Char('/') + m_entity->rootEntity()->name()
        + (m_temporary ? QStringLiteral("/t") : QStringLiteral("/p")) + QString::number(m_reference));
    return url;
}

bool ObjectID::operator==(const ObjectID &other) const
{
    if (!m_entity || !other.m_entity)
        return !m_entity && !other.m_entity;
    return m_reference == other.m_reference && m_temporary == other.m_temporary && m_store == other.m_store
        && m_entity->rootEntity()->name() == other.m_entity->rootEntity()->name();
}

size_t qHash(const ObjectID &id, size_t seed)
{
    // The row number alone: IDs of one store rarely share it (only across tables), and hashing the store's
    // identifier text for every lookup cost more than those few collisions.
    return qHashMulti(seed, id.referenceObject(), id.isTemporary());
}

} // namespace platform
