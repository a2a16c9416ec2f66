// Saving in EncryptedStore: one exclusive transaction of INSERT, UPDATE and DELETE statements.
#include "EncryptedStore.h"

#include "ObjectStoreError.h"

using namespace platform;

bool EncryptedStore::executeSaveRequest(const SaveChangesRequest &request, Error *error)
{
    std::lock_guard lock(m_mutex);
    if (!m_database.isOpen()) {
        setError(error, sqlite::makeError(SQLITE_MISUSE, QStringLiteral("the store is closed")));
        return false;
    }
    // The cache follows the save only when it commits.
    QHash<ObjectID, QSNIncrementalStoreNode> working = m_nodeCache;
    const bool ok = performInTransaction(
        [&](Error *e) {
            return handleInsertedObjects(request, e) && handleUpdatedObjects(request, working, e)
                && handleDeletedObjects(request, e);
        },
        error);
    if (ok) {
        for (const SaveChange &change : request.deletedObjects)
            working.remove(change.objectID);
        m_nodeCache = std::move(working);
    }
    return ok;
}

bool EncryptedStore::handleInsertedObjects(const SaveChangesRequest &request, Error *error)
{
    for (const SaveChange &change : request.insertedObjects) {
        const EntityDescription *entity = change.objectID.entity();
        const QList<const PropertyDescription *> properties = storedProperties(entity);
        QStringList columns { QStringLiteral("\"id\"") };
        QStringList marks { QStringLiteral("?") };
        for (const PropertyDescription *p : properties) {
            columns << QLatin1Char('"')
                    + (p->isRelationship() ? static_cast<const RelationshipDescription *>(p)->foreignKeyColumn()
                                           : p->name())
                    + QLatin1Char('"');
            marks << QStringLiteral("?");
        }
        QString sql;
        if (entity->superEntity()) {
            sql = QStringLiteral("INSERT INTO \"%1\" (\"_entityType\", %2) VALUES(%3, %4);")
                      .arg(tableNameForEntity(entity), columns.join(QStringLiteral(", ")))
                      .arg(entity->entityTypeNumber())
                      .arg(marks.join(QStringLiteral(", ")));
        } else {
            sql = QStringLiteral("INSERT INTO \"%1\" (%2) VALUES(%3);")
                      .arg(tableNameForEntity(entity), columns.join(QStringLiteral(", ")),
                          marks.join(QStringLiteral(", ")));
        }
        sqlite::Statement st(m_database, sql);
        st.bindInt64(1, static_cast<qint64>(change.objectID.referenceObject()));
        for (int i = 0; i < properties.size(); ++i) {
            if (!bindProperty(properties[i], change.values.value(properties[i]->name()), st, i + 2, error))
                return false;
        }
        const Error e = st.run();
        if (!e.isNull()) {
            setError(error, e);
            return false;
        }
    }
    return true;
}

bool EncryptedStore::handleUpdatedObjects(
    const SaveChangesRequest &request, QHash<ObjectID, QSNIncrementalStoreNode> &cache, Error *error)
{
    for (const SaveChange &change : request.updatedObjects) {
        const EntityDescription *entity = change.objectID.entity();
        auto node = cache.find(change.objectID);
        const quint64 version = node != cache.end() ? node->version() + 1 : 1;
        QStringList assignments;
        QList<const PropertyDescription *> properties;
        QList<QVariant> values;
        for (auto it = change.values.constBegin(); it != change.values.constEnd(); ++it) {
            const PropertyDescription *p = entity->property(it.key());
            if (!p)
                continue;
            if (p->isRelationship()) {
                const auto *r = static_cast<const RelationshipDescription *>(p);
                if (r->isToMany())
                    continue;
                assignments << QStringLiteral("\"%1\"=?").arg(r->foreignKeyColumn());
            } else {
                assignments << QStringLiteral("\"%1\"=?").arg(p->name());
            }
            properties << p;
            values << it.value();
        }
        if (!assignments.isEmpty()) {
            sqlite::Statement st(m_database,
                QStringLiteral("UPDATE \"%1\" SET %2 WHERE ID=?;")
                    .arg(tableNameForEntity(entity), assignments.join(QStringLiteral(", "))));
            for (int i = 0; i < properties.size(); ++i) {
                if (!bindProperty(properties[i], values[i], st, i + 1, error))
                    return false;
            }
            st.bindInt64(
                static_cast<int>(properties.size()) + 1, static_cast<qint64>(change.objectID.referenceObject()));
            const Error e = st.run();
            if (!e.isNull()) {
                setError(error, e);
                return false;
            }
        }
        if (node != cache.end()) {
            QVariantMap merged = node->values();
            for (int i = 0; i < properties.size(); ++i) {
                if (!values[i].isValid() || values[i].isNull())
                    merged.remove(properties[i]->name());
                else
                    merged.insert(properties[i]->name(), values[i]);
            }
            node->updateWithValues(merged, version);
        }
    }
    return true;
}

bool EncryptedStore::handleDeletedObjects(const SaveChangesRequest &request, Error *error)
{
    for (const SaveChange &change : request.deletedObjects) {
        sqlite::Statement st(m_database,
            QStringLiteral("DELETE FROM \"%1\" WHERE ID=?;").arg(tableNameForEntity(change.objectID.entity())));
        st.bindInt64(1, static_cast<qint64>(change.objectID.referenceObject()));
        const Error e = st.run();
        if (!e.isNull()) {
            setError(error, e);
            return false;
        }
    }
    return true;
}
