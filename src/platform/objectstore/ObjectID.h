#pragma once

#include "ObjectModel.h"

#include <QHashFunctions>
#include <QMetaType>
#include <QString>
#include <QUrl>

#include <memory>

namespace platform {

// The identity of a stored record: the store it lives in, its entity and its row number. Fixed when the record
// is inserted and equal in every context, so IDs (and their URI form) can be handed between contexts and
// threads. A temporary ID (no store yet) equals only itself.
class ObjectID
{
public:
    ObjectID() = default;
    ObjectID(std::shared_ptr<const EntityDescription> entity, const QString &storeIdentifier, quint64 reference);

    // An ID of its own for a record that no store has numbered yet.
    static ObjectID temporaryID(std::shared_ptr<const EntityDescription> entity);

    bool isNull() const { return !m_entity; }
    bool isTemporary() const { return m_temporary; }
    const EntityDescription *entity() const { return m_entity.get(); }
    const std::shared_ptr<const EntityDescription> &sharedEntity() const { return m_entity; }
    const QString &storeIdentifier() const { return m_store; }
    // The row number (the store's reference object).
    quint64 referenceObject() const { return m_reference; }

    // "x-objectstore://<store identifier>/<table>/p<row>"; the table is the root entity's name, so one row has
    // one URI whichever entity of its hierarchy an ID was made with.
    QUrl URIRepresentation() const;
    QString description() const { return URIRepresentation().toString(); }

    bool operator==(const ObjectID &other) const;
    bool operator!=(const ObjectID &other) const { return !(*this == other); }

    static constexpr char kURIScheme[] = "x-objectstore";

private:
    std::shared_ptr<const EntityDescription> m_entity;
    QString m_store;
    quint64 m_reference = 0;
    bool m_temporary = false;
};

size_t qHash(const ObjectID &id, size_t seed = 0);

} // namespace platform

Q_DECLARE_METATYPE(platform::ObjectID)
