/*
 * Gives a record its reads and writes by handing them to the context it belongs to. The usual path
 * turns the weak context pointer into a strong one, takes the context's lock and calls the
 * context's own routines, which do the lazy reading, keep inverses in step and count changes. Once
 * the context is gone, value() still answers from what the object holds, while writes and
 * relationship reads answer false, null or an empty list.
 */
#include "ManagedObject.h"

#include "ObjectContext.h"

namespace platform {

QVariant ManagedObject::value(const QString &key) const
{
    auto context = m_context.lock();
    if (!context)
        return ObjectContext::currentValues(*this).value(key);
    std::lock_guard lock(context->m_mutex);
    // Reading a fault fills it from below, so the const object has to be handed over as a mutable
    // one.
    return context->currentValue(const_cast<ManagedObject &>(*this), key);
}

bool ManagedObject::setValue(const QString &key, const QVariant &value)
{
    auto context = m_context.lock();
    if (!context)
        return false;
    std::lock_guard lock(context->m_mutex);
    return context->setAttribute(*this, key, value);
}

std::shared_ptr<ManagedObject> ManagedObject::relatedObject(const QString &key) const
{
    auto context = m_context.lock();
    const RelationshipDescription *r = m_entity->relationship(key);
    if (!context || !r || r->isToMany())
        return nullptr;
    std::lock_guard lock(context->m_mutex);
    return context->objectForID(context->currentToOne(const_cast<ManagedObject &>(*this), r));
}

bool ManagedObject::setRelatedObject(const QString &key, const std::shared_ptr<ManagedObject> &object)
{
    // A null object clears the relationship: the invalid QVariant means nothing, and the context
    // updates the inverse side as for any other target.
    return setValue(key, object ? QVariant::fromValue(object->objectID()) : QVariant());
}

QList<std::shared_ptr<ManagedObject>> ManagedObject::relatedObjects(const QString &key) const
{
    auto context = m_context.lock();
    const RelationshipDescription *r = m_entity->relationship(key);
    if (!context || !r || !r->isToMany())
        return {};
    std::lock_guard lock(context->m_mutex);
    QList<ObjectID> members;
    if (!context->toManyMembers(const_cast<ManagedObject &>(*this), r, members, nullptr))
        return {};
    QList<std::shared_ptr<ManagedObject>> objects;
    for (const ObjectID &id : members) {
        if (auto o = context->objectForID(id))
            objects << o;
    }
    return objects;
}

bool ManagedObject::setRelatedObjects(const QString &key, const QList<std::shared_ptr<ManagedObject>> &objects)
{
    auto context = m_context.lock();
    const RelationshipDescription *r = m_entity->relationship(key);
    if (!context || !r || !r->isToMany())
        return false;
    QList<ObjectID> ids;
    for (const auto &o : objects) {
        // The list is checked whole before the lock is taken and anything changes: one null or
        // wrongly typed entry refuses the call and leaves the relationship as it was.
        if (!o || !o->entity()->isKindOf(r->destinationEntity()))
            return false;
        ids << o->objectID();
    }
    std::lock_guard lock(context->m_mutex);
    return context->setToMany(*this, r, ids);
}

bool ManagedObject::addRelatedObject(const QString &key, const std::shared_ptr<ManagedObject> &object)
{
    const RelationshipDescription *r = m_entity->relationship(key);
    auto context = m_context.lock();
    if (!context || !r || !r->isToMany() || !object || !object->entity()->isKindOf(r->destinationEntity()))
        return false;
    std::lock_guard lock(context->m_mutex);
    // The object passed in may belong to another context. Its ID is resolved to this context's own
    // object for the record, and that one is changed.
    auto member = context->objectForID(object->objectID());
    if (!context->isWritable(*this) || !member || !context->isWritable(*member))
        return false;
    // Membership is stored on the member, as its to-one inverse. Setting that moves it out of its
    // former owner's loaded list and into this one's.
    context->setToOne(*member, r->inverseRelationship(), m_id, true);
    return true;
}

bool ManagedObject::removeRelatedObject(const QString &key, const std::shared_ptr<ManagedObject> &object)
{
    const RelationshipDescription *r = m_entity->relationship(key);
    auto context = m_context.lock();
    if (!context || !r || !r->isToMany() || !object)
        return false;
    std::lock_guard lock(context->m_mutex);
    auto member = context->objectForID(object->objectID());
    // Only a present member is let go. Without the comparison, removing a record that belongs to
    // another owner would cut it off from that owner.
    if (!member || !context->isWritable(*member) || context->currentToOne(*member, r->inverseRelationship()) != m_id)
        return false;
    context->setToOne(*member, r->inverseRelationship(), ObjectID(), true);
    return true;
}

QVariantMap ManagedObject::changedValues() const
{
    auto context = m_context.lock();
    if (!context)
        return m_changes;
    std::lock_guard lock(context->m_mutex);
    return m_changes;
}

bool ManagedObject::hasChanges() const
{
    auto context = m_context.lock();
    if (!context)
        return false;
    std::lock_guard lock(context->m_mutex);
    return context->m_changed.contains(m_id);
}

bool ManagedObject::isInserted() const
{
    auto context = m_context.lock();
    if (!context)
        return false;
    std::lock_guard lock(context->m_mutex);
    return m_inserted && !m_gone;
}

bool ManagedObject::isUpdated() const
{
    auto context = m_context.lock();
    if (!context)
        return false;
    std::lock_guard lock(context->m_mutex);
    // New records count as inserted only, and deleted ones as deleted only, even while they still
    // hold changed values.
    return !m_inserted && !m_deleted && !m_gone && !m_changes.isEmpty();
}

bool ManagedObject::isDeleted() const
{
    auto context = m_context.lock();
    if (!context)
        return m_deleted || m_gone;
    std::lock_guard lock(context->m_mutex);
    return m_deleted || m_gone;
}

bool ManagedObject::isFault() const
{
    auto context = m_context.lock();
    if (!context)
        return !m_loaded && !m_inserted;
    std::lock_guard lock(context->m_mutex);
    return !m_loaded && !m_inserted;
}

QString ManagedObject::description() const
{
    return QStringLiteral("<%1: %2>").arg(m_entity ? m_entity->name() : QStringLiteral("?"), m_id.description());
}

} // namespace platform
