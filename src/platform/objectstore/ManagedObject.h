#pragma once

#include "ObjectID.h"
#include "ObjectModel.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <memory>

namespace platform {

class ObjectContext;

// The members of a loaded to-many relationship in order, with a set of them so that a record joining or leaving
// costs the same whatever the number of members (an item with thousands of file records).
struct MemberList
{
    QList<ObjectID> ids;
    QSet<ObjectID> index;

    MemberList() = default;
    explicit MemberList(const QList<ObjectID> &members)
        : ids(members)
        , index(members.begin(), members.end())
    { }
    void append(const ObjectID &id)
    {
        if (!index.contains(id)) {
            index.insert(id);
            ids.append(id);
        }
    }
    void remove(const ObjectID &id)
    {
        if (index.remove(id))
            ids.removeOne(id);
    }
};

// One record of an entity, as an object of one context. Record classes derive from it (see EntityDefinition::factory).
// Values are read lazily: a record reached by ID or through a relationship is a fault until a value is read.
// Methods may be called from any thread; the context's own lock keeps its records consistent, and writes belong
// inside the context's performBlock/performBlockAndWait so that they are ordered with its saves.
//
// Values: attributes in their canonical form (AttributeDescription::normalized), an invalid QVariant for
// nothing. Relationships: use relatedObject/relatedObjects; value() of a to-one relationship answers the related
// ObjectID. Setting a relationship keeps its inverse in step in the same context.
class ManagedObject : public std::enable_shared_from_this<ManagedObject>
{
public:
    ManagedObject() = default;
    virtual ~ManagedObject() = default;
    ManagedObject(const ManagedObject &) = delete;
    ManagedObject &operator=(const ManagedObject &) = delete;

    const EntityDescription *entity() const { return m_entity.get(); }
    // Fixed when the record is inserted; equal for the same record in every context.
    const ObjectID &objectID() const { return m_id; }
    std::shared_ptr<ObjectContext> managedObjectContext() const { return m_context.lock(); }

    QVariant value(const QString &key) const;
    // Sets an attribute or a to-one relationship (an ObjectID or an invalid QVariant). Ignored, answering false,
    // for an unknown key and for a record that has been deleted.
    bool setValue(const QString &key, const QVariant &value);

    std::shared_ptr<ManagedObject> relatedObject(const QString &key) const;
    bool setRelatedObject(const QString &key, const std::shared_ptr<ManagedObject> &object);
    // Members of a to-many relationship.
    QList<std::shared_ptr<ManagedObject>> relatedObjects(const QString &key) const;
    bool setRelatedObjects(const QString &key, const QList<std::shared_ptr<ManagedObject>> &objects);
    bool addRelatedObject(const QString &key, const std::shared_ptr<ManagedObject> &object);
    bool removeRelatedObject(const QString &key, const std::shared_ptr<ManagedObject> &object);

    // Values set since the last save, by key.
    QVariantMap changedValues() const;
    bool hasChanges() const;
    bool isInserted() const;
    bool isUpdated() const;
    bool isDeleted() const;
    // True until the record's values have been read in this context.
    bool isFault() const;

    QString description() const;

private:
    friend class ObjectContext;

    std::weak_ptr<ObjectContext> m_context;
    std::shared_ptr<const EntityDescription> m_entity;
    ObjectID m_id;

    // Guarded by the context's lock.
    bool m_loaded = false; // m_base holds the record's values as the parent context or the store has them
    QVariantMap m_base; // attributes and to-one relationship IDs
    QVariantMap m_changes; // set since the last save; an invalid value means nothing
    QVariantMap m_originalToOne; // to-one values before their first change since the last save
    QHash<QString, MemberList> m_toMany; // members of to-many relationships, once read
    bool m_inserted = false; // new in this context
    bool m_insertWriting = false; // its insertion is being written by a save: a deletion now must reach the store
    quint64 m_lastChange = 0; // the context's change count at its last change
    bool m_deleted = false; // deleted in this context, not saved yet
    bool m_gone = false; // deletion saved, or the record no longer exists
};

} // namespace platform
