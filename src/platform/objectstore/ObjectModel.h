#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <vector>

namespace platform {

class ManagedObject;
class ObjectModel;
class EntityDescription;

// Attribute types; the numbers are the type codes the store's value mapping is written against.
enum class AttributeType : int {
    Integer16 = 100,
    Integer32 = 200,
    Integer64 = 300,
    Double = 500,
    Float = 600,
    String = 700,
    Boolean = 800,
    Date = 900,
    Binary = 1000,
    Transformable = 1800,
};

// What deleting an object does to the objects its relationship reaches.
enum class DeleteRule {
    Nullify, // the related objects stay and lose the reference back
    Cascade, // the related objects are deleted too
};

// Turns values of a transformable attribute into bytes (reverse) and back (forward). A failure answers a
// null QByteArray or an invalid QVariant.
struct ValueTransformer
{
    std::function<QVariant(const QByteArray &)> forward;
    std::function<QByteArray(const QVariant &)> reverse;

    // Registers `transformer` under `name` for the whole process.
    static void registerTransformer(const QString &name, const ValueTransformer &transformer);
    // The transformer registered under `name`; an empty name gives the archive transformer, an unknown name a
    // transformer that fails both ways.
    static ValueTransformer named(const QString &name);
};

// The transformer used when a transformable attribute names none: a self-describing archive of the QVariant.
inline constexpr char kArchiveTransformerName[] = "NSKeyedUnarchiveFromData";

// Declarations a model is built from.
struct AttributeDefinition
{
    QString name;
    AttributeType type;
    QString transformerName = {};
    bool indexed = false; // the store keeps an index on the column, for fetches comparing it
};

struct RelationshipDefinition
{
    QString name;
    QString destination;
    QString inverse = {}; // required for to-many relationships
    bool toMany = false;
    DeleteRule deleteRule = DeleteRule::Nullify;
};

using ObjectFactory = std::function<std::shared_ptr<ManagedObject>()>;

struct EntityDefinition
{
    QString name;
    QList<AttributeDefinition> attributes = {};
    QList<RelationshipDefinition> relationships = {};
    QString superEntity = {};
    // Makes the record object of this entity (a subclass of ManagedObject); none gives a plain ManagedObject.
    ObjectFactory factory = {};
};

template <typename T> ObjectFactory objectFactory()
{
    return [] { return std::make_shared<T>(); };
}

class PropertyDescription
{
public:
    virtual ~PropertyDescription() = default;
    const QString &name() const { return m_name; }
    const EntityDescription *entity() const { return m_entity; }
    virtual bool isRelationship() const = 0;

protected:
    PropertyDescription(const QString &name, const EntityDescription *entity)
        : m_name(name)
        , m_entity(entity)
    { }

private:
    QString m_name;
    const EntityDescription *m_entity;
};

class AttributeDescription final : public PropertyDescription
{
public:
    AttributeDescription(const AttributeDefinition &definition, const EntityDescription *entity)
        : PropertyDescription(definition.name, entity)
        , m_type(definition.type)
        , m_transformerName(definition.transformerName)
        , m_indexed(definition.indexed)
    { }

    bool isRelationship() const override { return false; }
    AttributeType type() const { return m_type; }
    const QString &transformerName() const { return m_transformerName; }
    bool isIndexed() const { return m_indexed; }

    // The value in the attribute's own form: qint64 for integers (within the type's range), double,
    // QString, bool, QDateTime in UTC, QByteArray; transformable values unchanged. An invalid QVariant stays
    // invalid (no value). `ok` is false when the value does not fit the attribute.
    QVariant normalized(const QVariant &value, bool *ok) const;

private:
    AttributeType m_type;
    QString m_transformerName;
    bool m_indexed = false;
};

// A relationship stores the related object's ID on the to-one side; a to-many relationship finds its members
// through its to-one inverse.
class RelationshipDescription final : public PropertyDescription
{
public:
    RelationshipDescription(const RelationshipDefinition &definition, const EntityDescription *entity)
        : PropertyDescription(definition.name, entity)
        , m_definition(definition)
    { }

    bool isRelationship() const override { return true; }
    bool isToMany() const { return m_definition.toMany; }
    DeleteRule deleteRule() const { return m_definition.deleteRule; }
    const EntityDescription *destinationEntity() const { return m_destination; }
    const RelationshipDescription *inverseRelationship() const { return m_inverse; }

    // The column holding the related row's ID: the name followed by "_id".
    QString foreignKeyColumn() const { return name() + QStringLiteral("_id"); }

private:
    friend class ObjectModel;
    RelationshipDefinition m_definition;
    const EntityDescription *m_destination = nullptr;
    const RelationshipDescription *m_inverse = nullptr;
};

class EntityDescription
{
public:
    const QString &name() const { return m_name; }
    const ObjectModel *model() const { return m_model; }
    const EntityDescription *superEntity() const { return m_super; }
    const QList<const EntityDescription *> &subEntities() const { return m_subEntities; }
    // The top of the super-entity chain; its name is the table of every entity below it.
    const EntityDescription *rootEntity() const;
    bool isKindOf(const EntityDescription *other) const;

    // Own and inherited properties, inherited first, each in declaration order.
    const QList<const AttributeDescription *> &attributes() const { return m_attributes; }
    const QList<const RelationshipDescription *> &relationships() const { return m_relationships; }
    const AttributeDescription *attribute(const QString &name) const { return m_attributesByName.value(name); }
    const RelationshipDescription *relationship(const QString &name) const { return m_relationshipsByName.value(name); }
    const PropertyDescription *property(const QString &name) const;

    // The number stored in the '_entityType' column for rows of this entity: a 32-bit FNV-1a hash of the
    // name's UTF-8 bytes, stable across processes and versions.
    quint32 entityTypeNumber() const { return m_typeNumber; }
    // This entity's number followed by those of its sub-entities, depth first.
    QList<quint32> entityTypeNumbers() const;

    // A digest of everything that shapes the stored form of the entity.
    const QByteArray &versionHash() const { return m_versionHash; }

    std::shared_ptr<ManagedObject> makeObject() const;

    // A shared handle that keeps the model alive.
    std::shared_ptr<const EntityDescription> shared() const;

private:
    friend class ObjectModel;
    QString m_name;
    const ObjectModel *m_model = nullptr;
    const EntityDescription *m_super = nullptr;
    QList<const EntityDescription *> m_subEntities;
    QList<const AttributeDescription *> m_attributes;
    QList<const RelationshipDescription *> m_relationships;
    QHash<QString, const AttributeDescription *> m_attributesByName;
    QHash<QString, const RelationshipDescription *> m_relationshipsByName;
    std::vector<std::unique_ptr<PropertyDescription>> m_ownProperties;
    quint32 m_typeNumber = 0;
    QByteArray m_versionHash;
    ObjectFactory m_factory;
};

// A model defined in code: named entities with typed attributes and relationships with inverses. Immutable once
// made; held by shared_ptr so that IDs and records keep it alive.
class ObjectModel : public std::enable_shared_from_this<ObjectModel>
{
    struct Private
    {
    };

public:
    ObjectModel(Private, const QString &name)
        : m_name(name)
    { }
    ObjectModel(const ObjectModel &) = delete;
    ObjectModel &operator=(const ObjectModel &) = delete;

    // Builds a model; answers nothing and describes the problem when a declaration is inconsistent (a missing
    // destination or inverse, an inverse that does not point back, a to-many relationship without a to-one
    // inverse, a repeated name).
    static std::shared_ptr<const ObjectModel> create(
        const QString &name, const QList<EntityDefinition> &entities, QString *problem = nullptr);

    const QString &name() const { return m_name; }
    // In declaration order.
    const QList<const EntityDescription *> &entities() const { return m_entityList; }
    const EntityDescription *entity(const QString &name) const { return m_entitiesByName.value(name); }
    const EntityDescription *entityForTypeNumber(quint32 number) const { return m_entitiesByNumber.value(number); }

    // Entity name → version hash (QByteArray).
    QVariantMap entityVersionHashesByName() const;
    // Two models are equal when their entities have the same version hashes.
    bool isEqual(const ObjectModel &other) const;

    // Earlier versions of a model are registered so that a store written with one of them can be migrated.
    static void registerVersion(const std::shared_ptr<const ObjectModel> &model);
    // The registered model whose entity version hashes are `hashes`, or nothing.
    static std::shared_ptr<const ObjectModel> modelMatchingVersionHashes(const QVariantMap &hashes);

private:
    QString m_name;
    std::vector<std::unique_ptr<EntityDescription>> m_entities;
    QList<const EntityDescription *> m_entityList;
    QHash<QString, const EntityDescription *> m_entitiesByName;
    QHash<quint32, const EntityDescription *> m_entitiesByNumber;
};

} // namespace platform
