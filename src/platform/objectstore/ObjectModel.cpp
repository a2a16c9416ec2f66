/*
 * Turns plain entity definitions into a linked, checked model, converts attribute values to the
 * one form their type allows, and keeps two process-wide registries: value transformers by name
 * and model versions by hash. Building a model goes in stages, since each relies on links made by
 * the one before: entities, inheritance, properties, column names, relationship ends, then version
 * hashes. The finished model owns its entities, which point at each other and back at the model
 * with raw pointers, so they are valid only while the model lives. Both registries share one
 * mutex.
 */
#include "ObjectModel.h"

#include "ManagedObject.h"
#include "SqlValue.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDateTime>
#include <QIODevice>
#include <QRegularExpression>

#include <algorithm>
#include <limits>
#include <mutex>

namespace platform {

namespace {

// Not recursive: code that holds it must not call registerTransformer, named, registerVersion or
// modelMatchingVersionHashes. The function-local static is made on first use, so static
// initialisers elsewhere may register without depending on initialisation order.
std::mutex &registryMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Hands out the map itself, so callers hold registryMutex() for as long as they use the reference
// or an iterator into it.
QHash<QString, ValueTransformer> &transformers()
{
    static QHash<QString, ValueTransformer> map;
    return map;
}

// Also used only under registryMutex(). The list holds strong references and nothing here removes
// one, so a registered model and its entities live until the process ends.
std::vector<std::shared_ptr<const ObjectModel>> &modelVersions()
{
    static std::vector<std::shared_ptr<const ObjectModel>> list;
    return list;
}

// Stores a QVariant in QDataStream form: `forward` goes from stored bytes to the value, `reverse`
// from the value to bytes.
ValueTransformer archiveTransformer()
{
    ValueTransformer t;
    t.forward = [](const QByteArray &bytes) -> QVariant {
        QDataStream in(bytes);
        // Reader and writer must name the same stream version. Leaving it at the default would tie
        // the byte format to the Qt release in use, and bytes written under one release might not
        // read under another.
        in.setVersion(QDataStream::Qt_6_4);
        QVariant value;
        in >> value;
        // Bytes left over after the value count as a failure too, so data that merely begins like
        // a valid archive gives an invalid QVariant instead of a plausible wrong value.
        if (in.status() != QDataStream::Ok || !in.atEnd())
            return QVariant();
        return value;
    };
    t.reverse = [](const QVariant &value) -> QByteArray {
        QByteArray bytes;
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_6_4);
        out << value;
        if (out.status() != QDataStream::Ok)
            return QByteArray();
        return bytes;
    };
    return t;
}

// 32-bit FNV-1a. The result depends on nothing but the bytes, unlike qHash, which may be seeded
// per process, so it can serve as a lasting number. The multiplication relies on quint32 wrapping
// modulo 2^32.
quint32 fnv1a(const QByteArray &bytes)
{
    quint32 hash = 2166136261u;
    for (char c : bytes) {
        // Without the cast, a byte above 0x7F would be sign-extended where char is signed,
        // flipping the upper bits and giving a different hash on different platforms.
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    return hash;
}

} // namespace

void ValueTransformer::registerTransformer(const QString &name, const ValueTransformer &transformer)
{
    std::lock_guard lock(registryMutex());
    // A second registration under the same name replaces the first; copies already handed out by
    // named() keep the earlier functions.
    transformers().insert(name, transformer);
}

ValueTransformer ValueTransformer::named(const QString &name)
{
    // Tested before the registry, so a transformer registered under the archive name is never
    // returned, and this path takes no lock.
    if (name.isEmpty() || name == QLatin1String(kArchiveTransformerName))
        return archiveTransformer();
    std::lock_guard lock(registryMutex());
    const auto it = transformers().constFind(name);
    if (it != transformers().constEnd())
        return *it;
    // An unknown name still gives a transformer whose two functions can be called; they answer an
    // invalid value and empty bytes, so callers see a failed conversion and not a missing
    // function.
    ValueTransformer failing;
    failing.forward = [](const QByteArray &) { return QVariant(); };
    failing.reverse = [](const QVariant &) { return QByteArray(); };
    return failing;
}

// Brings a value to the single form its attribute type uses. On refusal `*ok` is false and the
// value comes back unchanged, so the result must not be used before checking `ok`, which must not
// be null.
QVariant AttributeDescription::normalized(const QVariant &value, bool *ok) const
{
    *ok = true;
    // Null is accepted for each type and becomes the invalid QVariant, so a typed null such as
    // QVariant(QString()) and a plain QVariant() end up the same.
    if (!value.isValid() || value.isNull())
        return QVariant();
    const int typeId = value.metaType().id();
    switch (m_type) {
    case AttributeType::Integer16:
    case AttributeType::Integer32:
    case AttributeType::Integer64: {
        qint64 number = 0;
        if (typeId == QMetaType::ULongLong || typeId == QMetaType::ULong) {
            const quint64 u = value.toULongLong();
            // Checked while still unsigned: a number above the qint64 maximum would turn negative
            // in the cast below and could then pass the range test.
            if (u > static_cast<quint64>(std::numeric_limits<qint64>::max())) {
                *ok = false;
                return value;
            }
            number = static_cast<qint64>(u);
        } else if (SqlValue::isIntegerType(typeId)) {
            number = value.toLongLong();
        } else if (SqlValue::isFloatingType(typeId)) {
            const double d = value.toDouble();
            // Accepts a floating value only when the round trip through qint64 loses nothing: 3.0
            // becomes 3, while 3.5 comes back as 3.0 and is refused.
            if (d != static_cast<double>(static_cast<qint64>(d))) {
                *ok = false;
                return value;
            }
            number = static_cast<qint64>(d);
        } else {
            *ok = false;
            return value;
        }
        const qint64 limit = m_type == AttributeType::Integer16 ? std::numeric_limits<qint16>::max()
            : m_type == AttributeType::Integer32                ? std::numeric_limits<qint32>::max()
                                                                : std::numeric_limits<qint64>::max();
        // The lower bound is one further from zero than the upper. For Integer16 the limit is
        // 32767, so -32768 passes and 32768 is refused. For Integer64, -limit - 1 is exactly the
        // minimum, reached without overflow.
        if (number > limit || number < -limit - 1) {
            *ok = false;
            return value;
        }
        // The width only restricts the range; an Integer16 and an Integer64 attribute both yield a
        // qint64, so equal numbers have the same variant type.
        return QVariant::fromValue<qint64>(number);
    }
    case AttributeType::Double:
    case AttributeType::Float:
        if (!SqlValue::isIntegerType(typeId) && !SqlValue::isFloatingType(typeId)) {
            *ok = false;
            return value;
        }
        // Float attributes are widened to double as well, and integers are accepted: 2 becomes
        // 2.0.
        return QVariant(value.toDouble());
    case AttributeType::String:
        if (typeId != QMetaType::QString) {
            *ok = false;
            return value;
        }
        return value;
    case AttributeType::Boolean:
        if (!SqlValue::isIntegerType(typeId)) {
            *ok = false;
            return value;
        }
        // Any non-zero integer counts as true, so 2 and 1 both normalise to the same value.
        return QVariant(value.toLongLong() != 0);
    case AttributeType::Date:
        if (typeId != QMetaType::QDateTime || !value.toDateTime().isValid()) {
            *ok = false;
            return value;
        }
        // One instant gets one form whatever zone it came in: 14:00 at UTC+2 becomes 12:00 UTC.
        return QVariant(value.toDateTime().toUTC());
    case AttributeType::Binary:
        if (typeId != QMetaType::QByteArray) {
            *ok = false;
            return value;
        }
        return value;
    case AttributeType::Transformable:
        // No type is checked here, so a value that its transformer cannot encode is not caught at
        // this point.
        return value;
    }
    *ok = false;
    // Each listed type returns inside the switch, so this is reached only when m_type holds a
    // number outside the enumeration.
    return value;
}

const EntityDescription *EntityDescription::rootEntity() const
{
    const EntityDescription *e = this;
    while (e->m_super)
        e = e->m_super;
    return e;
}

// Compares addresses, so an entity of the same name from another model is not kin. An entity is a
// kind of itself, and a null `other` gives false.
bool EntityDescription::isKindOf(const EntityDescription *other) const
{
    for (const EntityDescription *e = this; e; e = e->m_super) {
        if (e == other)
            return true;
    }
    return false;
}

// An entity's attributes and relationships never share a name (create() refuses that), so the
// order of the two lookups does not affect the answer.
const PropertyDescription *EntityDescription::property(const QString &name) const
{
    if (const auto *a = attribute(name))
        return a;
    return relationship(name);
}

// The entity's own number comes first, then those of its whole subtree, depth first. With Item
// above Login and Card, Item gives three numbers and Login gives one. The recursion ends because
// create() rejects inheritance cycles.
QList<quint32> EntityDescription::entityTypeNumbers() const
{
    QList<quint32> numbers { m_typeNumber };
    for (const EntityDescription *sub : m_subEntities)
        numbers += sub->entityTypeNumbers();
    return numbers;
}

std::shared_ptr<ManagedObject> EntityDescription::makeObject() const
{
    if (m_factory) {
        // A factory may decline by returning null; the plain ManagedObject then stands in, so the
        // result is never null.
        if (auto object = m_factory())
            return object;
    }
    return std::make_shared<ManagedObject>();
}

std::shared_ptr<const EntityDescription> EntityDescription::shared() const
{
    // Aliasing constructor: the pointer addresses this entity but shares the model's reference
    // count. Holding one entity thus keeps the whole model alive, including the super-entities and
    // relationships it points to. It needs a model owned by a shared_ptr, as create() makes it.
    return std::shared_ptr<const EntityDescription>(m_model->shared_from_this(), this);
}

// Returns a complete model or null. On failure `problem`, when given, says why, and the half-built
// model is freed with the local pointer; on success `problem` is left untouched.
std::shared_ptr<const ObjectModel> ObjectModel::create(
    const QString &name, const QList<EntityDefinition> &definitions, QString *problem)
{
    const auto fail = [&](const QString &text) -> std::shared_ptr<const ObjectModel> {
        if (problem)
            *problem = text;
        return nullptr;
    };
    // Names become SQL identifiers; keeping them plain identifiers keeps every statement well-formed.
    static const QRegularExpression identifier(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    for (const EntityDefinition &definition : definitions) {
        if (!identifier.match(definition.name).hasMatch())
            return fail(QStringLiteral("entity name \"%1\" is not an identifier").arg(definition.name));
        for (const AttributeDefinition &a : definition.attributes) {
            if (!identifier.match(a.name).hasMatch())
                return fail(QStringLiteral("attribute name \"%1\" is not an identifier").arg(a.name));
        }
        for (const RelationshipDefinition &r : definition.relationships) {
            if (!identifier.match(r.name).hasMatch())
                return fail(QStringLiteral("relationship name \"%1\" is not an identifier").arg(r.name));
        }
    }

    // Held as non-const only inside this function; callers receive it as const, so the links made
    // below do not change after it is returned.
    auto model = std::make_shared<ObjectModel>(Private {}, name);
    // Points into the caller's `definitions`, which outlives this call; the model itself must not
    // keep these pointers.
    QHash<QString, const EntityDefinition *> definitionByName;
    for (const EntityDefinition &definition : definitions) {
        if (definition.name.isEmpty() || definitionByName.contains(definition.name))
            return fail(QStringLiteral("entity name \"%1\" is empty or repeated").arg(definition.name));
        definitionByName.insert(definition.name, &definition);
        auto entity = std::make_unique<EntityDescription>();
        entity->m_name = definition.name;
        entity->m_model = model.get();
        entity->m_factory = definition.factory;
        // Derived from the name alone, so it stays the same when entities are reordered or added,
        // but renaming an entity changes it. Two different names may hash alike, hence the check
        // that follows.
        entity->m_typeNumber = fnv1a(definition.name.toUtf8());
        if (model->m_entitiesByNumber.contains(entity->m_typeNumber))
            return fail(QStringLiteral("entity \"%1\" has the type number of another entity").arg(definition.name));
        model->m_entitiesByName.insert(definition.name, entity.get());
        model->m_entitiesByNumber.insert(entity->m_typeNumber, entity.get());
        model->m_entityList.append(entity.get());
        // Moving the unique_ptr moves only the pointer, not the entity, so the raw pointers just
        // stored in the maps and the list stay valid.
        model->m_entities.push_back(std::move(entity));
    }

    // Super-entities, checked for cycles.
    for (const auto &entity : model->m_entities) {
        // A separate pass after all entities exist, so a definition may name a super-entity that
        // comes later in the list.
        const EntityDefinition &definition = *definitionByName.value(entity->m_name);
        if (definition.superEntity.isEmpty())
            continue;
        auto *super = const_cast<EntityDescription *>(model->entity(definition.superEntity));
        if (!super)
            return fail(QStringLiteral("super-entity \"%1\" of \"%2\" is missing")
                            .arg(definition.superEntity, definition.name));
        entity->m_super = super;
        super->m_subEntities.append(entity.get());
    }
    for (const auto &entity : model->m_entities) {
        int depth = 0;
        for (const EntityDescription *e = entity.get(); e; e = e->m_super) {
            // A chain without a cycle visits each entity at most once. With two entities that
            // inherit from each other the depth reaches 3, more than 2, and the model is refused.
            // This must run before the passes below, whose walks up the super chain would
            // otherwise never end.
            if (++depth > static_cast<int>(model->m_entities.size()))
                return fail(QStringLiteral("entity \"%1\" inherits from itself").arg(entity->m_name));
        }
    }

    // Own properties.
    for (const auto &entity : model->m_entities) {
        const EntityDefinition &definition = *definitionByName.value(entity->m_name);
        for (const AttributeDefinition &a : definition.attributes)
            entity->m_ownProperties.push_back(std::make_unique<AttributeDescription>(a, entity.get()));
        for (const RelationshipDefinition &r : definition.relationships)
            entity->m_ownProperties.push_back(std::make_unique<RelationshipDescription>(r, entity.get()));
    }

    // Property lists, inherited first; names are unique along the chain and column names within one table.
    for (const auto &entity : model->m_entities) {
        QList<const EntityDescription *> chain;
        for (const EntityDescription *e = entity.get(); e; e = e->m_super)
            chain.prepend(e);
        // Walking from the root down puts inherited properties first. Because each name is looked
        // up among those already added, a sub-entity that redeclares an inherited name is refused.
        for (const EntityDescription *e : chain) {
            for (const auto &p : e->m_ownProperties) {
                if (p->name().isEmpty() || p->name() == QLatin1String("id") || entity->property(p->name()))
                    return fail(QStringLiteral("property \"%1\" of \"%2\" is empty, reserved or repeated")
                                    .arg(p->name(), entity->m_name));
                if (p->isRelationship()) {
                    const auto *r = static_cast<const RelationshipDescription *>(p.get());
                    entity->m_relationships.append(r);
                    entity->m_relationshipsByName.insert(r->name(), r);
                } else {
                    const auto *a = static_cast<const AttributeDescription *>(p.get());
                    entity->m_attributes.append(a);
                    entity->m_attributesByName.insert(a->name(), a);
                }
            }
        }
    }
    // An entity hierarchy shares its root's table, so columns are gathered over the whole tree.
    // This catches what the pass above cannot: two sibling entities that each declare `title` have
    // no name clash along their own chains, yet would need the same column twice.
    for (const auto &entity : model->m_entities) {
        if (entity->m_super)
            continue;
        QStringList columns;
        std::function<void(const EntityDescription *)> gather = [&](const EntityDescription *e) {
            for (const auto &p : e->m_ownProperties) {
                columns << (p->isRelationship()
                        ? static_cast<const RelationshipDescription *>(p.get())->foreignKeyColumn()
                        : p->name());
            }
            for (const EntityDescription *sub : e->m_subEntities)
                gather(sub);
        };
        gather(entity.get());
        for (const QString &c : columns) {
            if (columns.count(c) > 1 || c.compare(QLatin1String("_entityType"), Qt::CaseInsensitive) == 0)
                return fail(QStringLiteral("column \"%1\" of table \"%2\" is repeated").arg(c, entity->m_name));
        }
    }

    // Destinations and inverses.
    for (const auto &entity : model->m_entities) {
        // Only own properties are visited: sub-entities list the very same description objects, so
        // they see the resolved ends as well.
        for (const auto &p : entity->m_ownProperties) {
            if (!p->isRelationship())
                continue;
            auto *r = static_cast<RelationshipDescription *>(p.get());
            r->m_destination = model->entity(r->m_definition.destination);
            if (!r->m_destination)
                return fail(QStringLiteral("destination \"%1\" of \"%2.%3\" is missing")
                                .arg(r->m_definition.destination, entity->m_name, r->name()));
            // A to-one relationship may be one-way and then keeps no inverse; a to-many may not.
            if (r->m_definition.inverse.isEmpty()) {
                if (r->isToMany())
                    return fail(QStringLiteral("to-many \"%1.%2\" needs an inverse").arg(entity->m_name, r->name()));
                continue;
            }
            r->m_inverse = r->m_destination->relationship(r->m_definition.inverse);
            // Both sides must name each other exactly. If Folder.items leads to Item with inverse
            // `folder`, then Item.folder must name `items` as its inverse and Folder as its
            // destination; naming a super- or sub-entity of Folder there is refused.
            if (!r->m_inverse || r->m_inverse->m_definition.inverse != r->name()
                || r->m_inverse->m_definition.destination != entity->m_name)
                return fail(QStringLiteral("inverse \"%1\" of \"%2.%3\" does not point back")
                                .arg(r->m_definition.inverse, entity->m_name, r->name()));
            if (r->isToMany() && r->m_inverse->isToMany())
                return fail(
                    QStringLiteral("\"%1.%2\" and its inverse are both to-many").arg(entity->m_name, r->name()));
        }
    }

    // Version hashes.
    for (const auto &entity : model->m_entities) {
        // Describes the entity's shape as text, inherited properties included, so a change to a
        // root's attribute changes the hashes of its sub-entities too. The object factory is not
        // part of it. A to-many `items` to Item with inverse `folder` gives
        // "r:items:Item:1:folder".
        QStringList parts;
        for (const auto *a : entity->m_attributes)
            parts << QStringLiteral("a:%1:%2:%3:%4")
                         .arg(a->name())
                         .arg(static_cast<int>(a->type()))
                         .arg(a->transformerName())
                         .arg(a->isIndexed() ? 1 : 0);
        for (const auto *r : entity->m_relationships)
            parts << QStringLiteral("r:%1:%2:%3:%4")
                         .arg(r->name(), r->destinationEntity()->name())
                         .arg(r->isToMany() ? 1 : 0)
                         .arg(r->inverseRelationship() ? r->inverseRelationship()->name() : QString());
        // Sorting makes the hash independent of declaration order. The entity's own line is added
        // afterwards so that it stays in front.
        parts.sort();
        parts.prepend(
            QStringLiteral("e:%1:%2").arg(entity->m_name, entity->m_super ? entity->m_super->m_name : QString()));
        entity->m_versionHash
            = QCryptographicHash::hash(parts.join(QLatin1Char(';')).toUtf8(), QCryptographicHash::Sha256);
    }
    return model;
}

QVariantMap ObjectModel::entityVersionHashesByName() const
{
    QVariantMap hashes;
    for (const EntityDescription *e : m_entityList)
        hashes.insert(e->name(), e->versionHash());
    return hashes;
}

// Compares entity names and hashes only; two models with different model names but the same
// entities are equal.
bool ObjectModel::isEqual(const ObjectModel &other) const
{
    return entityVersionHashesByName() == other.entityVersionHashesByName();
}

void ObjectModel::registerVersion(const std::shared_ptr<const ObjectModel> &model)
{
    if (!model)
        return;
    std::lock_guard lock(registryMutex());
    auto &list = modelVersions();
    // The first of several equal models is kept and later ones are dropped, so lookups return that
    // first instance, with its factories.
    if (std::none_of(list.begin(), list.end(), [&](const auto &m) { return m->isEqual(*model); }))
        list.push_back(model);
}

std::shared_ptr<const ObjectModel> ObjectModel::modelMatchingVersionHashes(const QVariantMap &hashes)
{
    std::lock_guard lock(registryMutex());
    for (const auto &m : modelVersions()) {
        // The whole map must match: one entity more or fewer on either side, or one differing
        // hash, rules a model out. Null means that no registered version fits.
        if (m->entityVersionHashesByName() == hashes)
            return m;
    }
    return nullptr;
}

} // namespace platform
