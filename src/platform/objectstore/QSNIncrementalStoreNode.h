#pragma once

#include "ObjectID.h"

#include <QVariantMap>

// The cached values of one stored row: its attribute values and to-one relationship IDs by property name, and a
// version that starts at 1 when the row is read and grows with every saved update.
class QSNIncrementalStoreNode
{
public:
    QSNIncrementalStoreNode() = default;
    QSNIncrementalStoreNode(const platform::ObjectID &objectID, const QVariantMap &values, quint64 version)
        : m_objectID(objectID)
        , m_values(values)
        , m_version(version)
    { }

    const platform::ObjectID &objectID() const { return m_objectID; }
    const QVariantMap &values() const { return m_values; }
    QVariant valueForKey(const QString &key) const { return m_values.value(key); }
    quint64 version() const { return m_version; }

    void updateWithValues(const QVariantMap &values, quint64 version)
    {
        m_values = values;
        m_version = version;
    }

private:
    platform::ObjectID m_objectID;
    QVariantMap m_values;
    quint64 m_version = 0;
};
