// Tables, columns, value mapping and migration of EncryptedStore.
#include "EncryptedStore.h"

#include "ObjectStoreError.h"

#include <QDateTime>
#include <QSet>

#include <cmath>

using namespace platform;

namespace {

QString quotedList(const QStringList &names)
{
    QStringList quoted;
    for (const QString &n : names)
        quoted << QLatin1Char('"') + n + QLatin1Char('"');
    return quoted.join(QStringLiteral(", "));
}

} // namespace

QList<const PropertyDescription *> EncryptedStore::storedProperties(const EntityDescription *entity)
{
    QList<const PropertyDescription *> properties;
    for (const AttributeDescription *a : entity->attributes())
        properties << a;
    for (const RelationshipDescription *r : entity->relationships()) {
        if (!r->isToMany())
            properties << r;
    }
    return properties;
}

QStringList EncryptedStore::columnNamesForEntity(const EntityDescription *entity)
{
    QStringList names;
    const auto gather = [&](const auto &self, const EntityDescription *e) -> void {
        for (const AttributeDescription *a : e->attributes()) {
            if (!names.contains(a->name()))
                names << a->name();
        }
        // Every relationship has its column, also a to-many one, whose members are found through the inverse.
        for (const RelationshipDescription *r : e->relationships()) {
            if (!names.contains(r->foreignKeyColumn()))
                names << r->foreignKeyColumn();
        }
        for (const EntityDescription *sub : e->subEntities())
            self(self, sub);
    };
    gather(gather, entity);
    return names;
}

bool EncryptedStore::createTableForEntity(const EntityDescription *entity, Error *error)
{
    if (entity->superEntity())
        return true;
    QStringList definitions { QStringLiteral("\"id\" integer primary key") };
    if (!entity->subEntities().isEmpty())
        definitions << QStringLiteral("\"_entityType\" integer");
    const QStringList columns = columnNamesForEntity(entity);
    if (!columns.isEmpty())
        definitions << quotedList(columns);
    return runStatement(QStringLiteral("CREATE TABLE \"%1\" (%2);")
                            .arg(tableNameForEntity(entity), definitions.join(QStringLiteral(", "))),
               error)
        && createIndexesForEntity(entity, error);
}

// Indexes of the indexed attributes of an entity and its sub-entities, and of every foreign-key column that holds
// values (to-one relationships): the members of a to-many relationship are found through its inverse's column, and
// without an index every such read would scan the whole table. Existing indexes are kept.
bool EncryptedStore::createIndexesForEntity(const EntityDescription *entity, Error *error)
{
    const QString table = tableNameForEntity(entity);
    const auto index = [&](const QString &column) {
        return runStatement(
            QStringLiteral("CREATE INDEX IF NOT EXISTS \"%1_%2_index\" ON \"%1\" (\"%2\");").arg(table, column), error);
    };
    for (const AttributeDescription *a : entity->attributes()) {
        if (a->isIndexed() && !index(a->name()))
            return false;
    }
    for (const RelationshipDescription *r : entity->relationships()) {
        if (!r->isToMany() && !index(r->foreignKeyColumn()))
            return false;
    }
    for (const EntityDescription *sub : entity->subEntities()) {
        if (!createIndexesForEntity(sub, error))
            return false;
    }
    return true;
}

// Brings the indexes of a store written by an earlier version of this program up to date; an index that cannot be
// made is left out, since it only makes reads faster.
void EncryptedStore::createMissingIndexes(const ObjectModel &model)
{
    for (const EntityDescription *entity : model.entities()) {
        Error ignored;
        if (!entity->superEntity())
            (void)createIndexesForEntity(entity, &ignored); // a missing index only slows reads
    }
}

bool EncryptedStore::initializeDatabaseWithModel(const ObjectModel &model, Error *error)
{
    for (const EntityDescription *entity : model.entities()) {
        if (!createTableForEntity(entity, error))
            return false;
    }
    return true;
}

bool EncryptedStore::dropTableNamed(const QString &name, Error *error)
{
    return runStatement(QStringLiteral("DROP TABLE \"%1\";").arg(name), error);
}

// The mapping is inferred table by table: a root entity only in the destination gets a new table, one only in the
// source loses its table, and one whose columns changed is rebuilt; tables whose columns are unchanged keep their
// rows untouched.
bool EncryptedStore::migrateFromModel(const ObjectModel &source, const ObjectModel &destination, Error *error)
{
    for (const EntityDescription *d : destination.entities()) {
        if (d->superEntity())
            continue;
        const EntityDescription *s = source.entity(d->name());
        if (!s || s->superEntity()) {
            if (!createTableForEntity(d, error))
                return false;
            continue;
        }
        const bool sameTypes = s->subEntities().isEmpty() == d->subEntities().isEmpty();
        const QStringList sourceColumns = columnNamesForEntity(s);
        const QStringList destinationColumns = columnNamesForEntity(d);
        if (sameTypes
            && QSet<QString>(sourceColumns.begin(), sourceColumns.end())
                == QSet<QString>(destinationColumns.begin(), destinationColumns.end())) {
            if (!createIndexesForEntity(d, error))
                return false;
            continue;
        }
        if (!alterTableForSourceEntity(s, d, error))
            return false;
    }
    for (const EntityDescription *s : source.entities()) {
        if (s->superEntity())
            continue;
        const EntityDescription *d = destination.entity(s->name());
        if (!d || d->superEntity()) {
            if (!dropTableNamed(tableNameForEntity(s), error))
                return false;
        }
    }
    return true;
}

// Rebuilds a table for a changed entity. Every row keeps its id, its entity type and each column the two versions
// share, foreign keys included, so records keep their IDs and relationships.
bool EncryptedStore::alterTableForSourceEntity(
    const EntityDescription *source, const EntityDescription *destination, Error *error)
{
    const QString temporary = QStringLiteral("_T_") + source->name();
    if (!runStatement(
            QStringLiteral("ALTER TABLE \"%1\" RENAME TO \"%2\";").arg(tableNameForEntity(source), temporary), error))
        return false;
    if (!createTableForEntity(destination, error))
        return false;
    QStringList columns { QStringLiteral("id") };
    if (!source->subEntities().isEmpty() && !destination->subEntities().isEmpty())
        columns << QStringLiteral("_entityType");
    const QStringList sourceColumns = columnNamesForEntity(source);
    for (const QString &c : columnNamesForEntity(destination)) {
        if (sourceColumns.contains(c))
            columns << c;
    }
    const QString list = quotedList(columns);
    if (!runStatement(QStringLiteral("INSERT INTO \"%1\" (%2) SELECT %2 FROM \"%3\";")
                          .arg(tableNameForEntity(destination), list, temporary),
            error))
        return false;
    // Indexes moved with the renamed table and went with it; the new table gets its own.
    return dropTableNamed(temporary, error) && createIndexesForEntity(destination, error);
}

bool EncryptedStore::bindProperty(const PropertyDescription *property, const QVariant &value,
    sqlite::Statement &statement, int index, Error *error) const
{
    const auto refuse = [&]() {
        setError(error,
            sqlite::makeError(SQLITE_MISMATCH,
                QStringLiteral("The value of %1.%2 cannot be stored.")
                    .arg(property->entity()->name(), property->name())));
        return false;
    };
    if (!value.isValid() || value.isNull()) {
        statement.bindNull(index);
        return true;
    }
    if (property->isRelationship()) {
        if (!value.canConvert<ObjectID>())
            return refuse();
        const ObjectID id = value.value<ObjectID>();
        if (id.isNull() || id.isTemporary())
            return refuse();
        statement.bindInt64(index, static_cast<qint64>(id.referenceObject()));
        return true;
    }
    const auto *attribute = static_cast<const AttributeDescription *>(property);
    bool ok = false;
    const QVariant v = attribute->normalized(value, &ok);
    if (!ok)
        return refuse();
    switch (attribute->type()) {
    case AttributeType::Integer16:
    case AttributeType::Integer32:
    case AttributeType::Integer64:
        statement.bindInt64(index, v.toLongLong());
        return true;
    case AttributeType::Double:
    case AttributeType::Float:
        statement.bindDouble(index, v.toDouble());
        return true;
    case AttributeType::String:
        statement.bindText(index, v.toString());
        return true;
    case AttributeType::Boolean:
        statement.bindInt64(index, v.toBool() ? 1 : 0);
        return true;
    case AttributeType::Date:
        statement.bindDouble(index, static_cast<double>(v.toDateTime().toMSecsSinceEpoch()) / 1000.0);
        return true;
    case AttributeType::Binary:
        statement.bindBlob(index, v.toByteArray());
        return true;
    case AttributeType::Transformable: {
        const QByteArray bytes = ValueTransformer::named(attribute->transformerName()).reverse(v);
        if (bytes.isNull())
            return refuse();
        statement.bindBlob(index, bytes);
        return true;
    }
    }
    return refuse();
}

QVariant EncryptedStore::valueForProperty(
    const PropertyDescription *property, const sqlite::Statement &statement, int index) const
{
    if (statement.columnType(index) == SQLITE_NULL)
        return QVariant();
    if (property->isRelationship()) {
        const auto *relationship = static_cast<const RelationshipDescription *>(property);
        return QVariant::fromValue(newObjectIDForEntity(
            relationship->destinationEntity(), static_cast<quint64>(statement.columnInt64(index))));
    }
    const auto *attribute = static_cast<const AttributeDescription *>(property);
    switch (attribute->type()) {
    case AttributeType::Integer16:
    case AttributeType::Integer32:
    case AttributeType::Integer64:
        return QVariant::fromValue<qint64>(statement.columnInt64(index));
    case AttributeType::Double:
    case AttributeType::Float:
        return QVariant(statement.columnDouble(index));
    case AttributeType::String:
        return QVariant(statement.columnText(index));
    case AttributeType::Boolean:
        return QVariant(statement.columnInt64(index) != 0);
    case AttributeType::Date:
        return QVariant(QDateTime::fromMSecsSinceEpoch(
            static_cast<qint64>(std::llround(statement.columnDouble(index) * 1000.0)), Qt::UTC));
    case AttributeType::Binary:
        return QVariant(statement.columnBlob(index));
    case AttributeType::Transformable: {
        const QByteArray bytes = statement.columnBlob(index);
        if (bytes.isEmpty())
            return QVariant();
        return ValueTransformer::named(attribute->transformerName()).forward(bytes);
    }
    }
    return QVariant();
}
