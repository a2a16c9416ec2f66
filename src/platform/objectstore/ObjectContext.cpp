/*
 * Keeps a set of records with their unsaved changes, on top of a parent context or an encrypted
 * store. A read takes a record's own changes first, then its base values, filled from below when
 * missing; a fetch runs below and is then merged with the unsaved records. A save pushes changes
 * into the parent in memory or, at the top level, writes them to the store. m_mutex guards the
 * records and m_linkMutex the links upwards, while two more mutexes order saves and member
 * deletions. Where two contexts are locked together, the child comes before its parent.
 */
#include "ObjectContext.h"

#include "EncryptedStore.h"
#include "ObjectStoreError.h"
#include "PersistentStoreCoordinator.h"
#include "SqlValue.h"
#include "platform/core/Console.h"
#include "platform/dispatch/MainQueue.h"

#include <algorithm>
#include <utility>

namespace platform {

namespace {

// Anything that is not an ObjectID reads as the null ID, so an absent key, a cleared relationship
// and an invalid QVariant all look alike to callers.
ObjectID idOf(const QVariant &value)
{
    return value.canConvert<ObjectID>() ? value.value<ObjectID>() : ObjectID();
}

// The null ID becomes an invalid QVariant because that is how a change says nothing. Wrapped as it
// is, it would stay in currentValues() as a present key.
QVariant variantOf(const ObjectID &id)
{
    return id.isNull() ? QVariant() : QVariant::fromValue(id);
}

Error notFound(const ObjectID &id)
{
    return Error::make(
        ObjectStoreErrorCode::ObjectNotFound, QStringLiteral("The record %1 does not exist.").arg(id.description()));
}

// Sets of IDs iterate in no fixed order. Sorting by reference gives saves and newly joined members
// an order that does not vary from run to run.
bool lessByReference(const ObjectID &a, const ObjectID &b)
{
    return a.referenceObject() < b.referenceObject();
}

} // namespace

ObjectContext::ObjectContext(Private, const QString &label)
    : m_queue(label)
{ }

ObjectContext::~ObjectContext()
{
    // The parent knows its children by raw address, so the entry has to go before this address
    // stops being valid.
    if (m_parent) {
        std::lock_guard lock(m_parent->m_mutex);
        m_parent->m_children.remove(this);
    }
    if (m_registered.isEmpty())
        return;
    if (auto s = store()) {
        QList<ObjectID> ids;
        for (auto it = m_registered.constBegin(); it != m_registered.constEnd(); ++it) {
            // The same two conditions as in registerObject: the store is told of the end of
            // registrations only for IDs it would have been told of.
            if (!it.key().isTemporary() && it.key().storeIdentifier() == s->identifier())
                ids << it.key();
        }
        s->managedObjectContextDidUnregisterObjectsWithIDs(ids);
    }
}

std::shared_ptr<ObjectContext> ObjectContext::create(const QString &label)
{
    return std::make_shared<ObjectContext>(Private {}, label);
}

void ObjectContext::setPersistentStoreCoordinator(const std::shared_ptr<PersistentStoreCoordinator> &coordinator)
{
    {
        std::lock_guard lock(m_mutex);
        std::lock_guard link(m_linkMutex);
        m_coordinator = coordinator;
    }
    // The coordinator is told after both locks are released, so its own locking never nests inside
    // this context's. shared_from_this() needs the context to be owned by a shared_ptr, as
    // create() arranges.
    if (coordinator)
        coordinator->addContext(shared_from_this());
}

std::shared_ptr<PersistentStoreCoordinator> ObjectContext::persistentStoreCoordinator() const
{
    // Through the link locks only: a parent busy saving (its own lock held) does not hold up its children.
    std::shared_ptr<ObjectContext> parent;
    {
        std::lock_guard link(m_linkMutex);
        // A context's own coordinator wins over the one its parent would answer.
        if (m_coordinator)
            return m_coordinator;
        parent = m_parent;
    }
    // The climb happens after this context's link lock is released, so no two link locks are held
    // at once.
    return parent ? parent->persistentStoreCoordinator() : nullptr;
}

// Swaps the link under this context's locks, then updates the child tables of the old and the new
// parent, each under that parent's lock alone. The chain must not lead back to this context:
// chainHasChanges() and the lookups from below follow it until there is no parent.
void ObjectContext::setParentContext(const std::shared_ptr<ObjectContext> &parent)
{
    std::shared_ptr<ObjectContext> old;
    {
        std::lock_guard lock(m_mutex);
        std::lock_guard link(m_linkMutex);
        old = std::exchange(m_parent, parent);
    }
    if (old == parent)
        return;
    if (old) {
        std::lock_guard lock(old->m_mutex);
        old->m_children.remove(this);
    }
    if (parent) {
        std::lock_guard lock(parent->m_mutex);
        // The child holds its parent strongly and the parent its child weakly. Two strong pointers
        // would keep both alive for good.
        parent->m_children.insert(this, weak_from_this());
    }
}

std::shared_ptr<ObjectContext> ObjectContext::parentContext() const
{
    std::lock_guard link(m_linkMutex);
    return m_parent;
}

void ObjectContext::performBlock(std::function<void()> block)
{
    // The block carries a strong pointer to the context, so a context whose last outside owner
    // lets go still lives until its queued work has run.
    m_queue.async([self = shared_from_this(), block = std::move(block)] {
        MainThreadMayWaitScope mainMayWait; // the main thread's performBlockAndWait waits behind this
        block();
    });
}

void ObjectContext::performBlockAndWait(const std::function<void()> &block)
{
    // Capturing by reference is enough because sync returns only after the block has run.
    m_queue.sync([&block] {
        MainThreadMayWaitScope mainMayWait;
        block();
    });
}

std::shared_ptr<EncryptedStore> ObjectContext::store() const
{
    const auto coordinator = persistentStoreCoordinator();
    return coordinator ? coordinator->store() : nullptr;
}

std::shared_ptr<const ObjectModel> ObjectContext::managedObjectModel() const
{
    const auto coordinator = persistentStoreCoordinator();
    return coordinator ? coordinator->managedObjectModel() : nullptr;
}

QList<std::shared_ptr<ManagedObject>> ObjectContext::registeredObjects() const
{
    std::lock_guard lock(m_mutex);
    return m_registered.values();
}

bool ObjectContext::hasChanges() const
{
    std::lock_guard lock(m_mutex);
    return !m_changed.isEmpty();
}

// ---- registration ----

void ObjectContext::registerObject(const std::shared_ptr<ManagedObject> &object)
{
    m_registered.insert(object->m_id, object);
    // A temporary ID names nothing in the store, so there is nothing to tell it.
    if (object->m_id.isTemporary())
        return;
    if (auto s = store(); s && s->identifier() == object->m_id.storeIdentifier())
        s->managedObjectContextDidRegisterObjectsWithIDs({ object->m_id });
}

void ObjectContext::unregisterObject(const ObjectID &id)
{
    unregisterObjects({ id });
}

void ObjectContext::unregisterObjects(const QList<ObjectID> &ids)
{
    // The store hears of them in one call: its bookkeeping lock is shared by every context over it, and a folder's
    // records go by the thousand while other unhides finish theirs.
    QList<ObjectID> ofStore;
    const auto s = store();
    const QString storeIdentifier = s ? s->identifier() : QString();
    for (const ObjectID &id : ids) {
        // An ID that is not registered, or that appears twice in the list, is passed over, so the
        // store hears of each registration's end once.
        if (!m_registered.remove(id))
            continue;
        // The change set goes with the registration: a save looks its records up in m_registered
        // and could not write one that is no longer there.
        m_changed.remove(id);
        if (s && storeIdentifier == id.storeIdentifier())
            ofStore << id;
    }
    if (!ofStore.isEmpty())
        s->managedObjectContextDidUnregisterObjectsWithIDs(ofStore);
}

// Lets go of records that need nothing more from this context. One with unsaved changes, one new
// here and one whose insertion is being written are kept, since their values may exist nowhere
// else yet.
void ObjectContext::releaseSavedObjects(const QList<ObjectID> &ids)
{
    std::lock_guard lock(m_mutex);
    QSet<ObjectID> released;
    for (const ObjectID &id : ids) {
        const auto object = m_registered.value(id);
        if (object && !m_changed.contains(id) && !object->m_insertWriting && !object->m_inserted)
            released.insert(id);
    }
    if (released.isEmpty())
        return;
    unregisterObjects(released.values());
    // A loaded to-many list naming a released record goes too: it would otherwise keep an ID for every record
    // ever written through its owner. The next read takes the members from the parent or the store again, with
    // this context's own unsaved changes applied, so it answers what the list would have.
    for (const auto &object : std::as_const(m_registered)) {
        for (auto it = object->m_toMany.begin(); it != object->m_toMany.end();) {
            if (it->index.intersects(released))
                it = object->m_toMany.erase(it);
            else
                ++it;
        }
    }
}

// Adds up the lengths of the loaded to-many lists, so a record standing in the lists of two owners
// counts twice. Lists that were not read count nothing.
qsizetype ObjectContext::heldMemberCount() const
{
    std::lock_guard lock(m_mutex);
    qsizetype count = 0;
    for (const auto &object : std::as_const(m_registered)) {
        for (const MemberList &members : std::as_const(object->m_toMany))
            count += members.ids.size();
    }
    return count;
}

std::shared_ptr<ManagedObject> ObjectContext::makeObject(const ObjectID &id, const EntityDescription *entity)
{
    auto object = entity->makeObject();
    object->m_context = weak_from_this();
    object->m_entity = entity->shared();
    // When the ID names a general entity and the record turned out to be of a sub-entity, the ID
    // is rebuilt with the concrete one, keeping store and reference. The two must compare equal,
    // because objectForID looks up by the first and registers under the second.
    object->m_id = entity == id.entity() ? id : ObjectID(object->m_entity, id.storeIdentifier(), id.referenceObject());
    return object;
}

// Looks for the record in this context and then up the chain, locking child before parent. Null
// means that no context there has it registered.
const EntityDescription *ObjectContext::registeredEntity(const ObjectID &id)
{
    std::lock_guard lock(m_mutex);
    if (const auto it = m_registered.constFind(id); it != m_registered.constEnd())
        return (*it)->entity();
    return m_parent ? m_parent->registeredEntity(id) : nullptr;
}

// The concrete entity of a record whose ID names an entity with sub-entities.
const EntityDescription *ObjectContext::resolveEntity(const ObjectID &id)
{
    const EntityDescription *entity = id.entity();
    // Without sub-entities the ID's entity is already the concrete one, which spares both lookups
    // below.
    if (entity->rootEntity()->subEntities().isEmpty())
        return entity;
    if (m_parent) {
        // The parent is asked before the store because it may hold a record that was inserted but
        // not written, which the store could not answer for.
        if (const auto *known = m_parent->registeredEntity(id))
            return known;
    }
    if (auto s = store()) {
        if (const auto *concrete = s->entityForObjectID(id))
            return concrete;
    }
    // With no better answer the entity named by the ID is used. The object is still made, and
    // whether the record exists shows only when its values are read.
    return entity;
}

// The caller holds m_mutex. Answers the one object this context has for the ID, making and
// registering a fault when there is none. No values are read and existence is not checked, so null
// comes back only for a null ID.
std::shared_ptr<ManagedObject> ObjectContext::objectForID(const ObjectID &id)
{
    if (id.isNull())
        return nullptr;
    if (const auto it = m_registered.constFind(id); it != m_registered.constEnd())
        return *it;
    auto object = makeObject(id, resolveEntity(id));
    // A deletion already saved from here is remembered, so an object made later for the same ID
    // starts out gone and does not try to read a row.
    if (m_deletedIDs.contains(id))
        object->m_gone = true;
    registerObject(object);
    return object;
}

std::shared_ptr<ManagedObject> ObjectContext::objectWithID(const ObjectID &objectID)
{
    std::lock_guard lock(m_mutex);
    return objectForID(objectID);
}

// Unlike objectWithID, this proves that the record exists by having its values: a registered fault
// is filled first, and a record deleted here counts as not found.
std::shared_ptr<ManagedObject> ObjectContext::existingObjectWithID(const ObjectID &objectID, Error *error)
{
    std::lock_guard lock(m_mutex);
    if (objectID.isNull()) {
        setError(error, Error::make(ObjectStoreErrorCode::InvalidObject, QStringLiteral("No object ID given.")));
        return nullptr;
    }
    if (const auto it = m_registered.constFind(objectID); it != m_registered.constEnd()) {
        ManagedObject &object = **it;
        if (!isWritable(object)) {
            setError(error, notFound(objectID));
            return nullptr;
        }
        if (!fulfil(object, error))
            return nullptr;
        return *it;
    }
    // A temporary ID can only be known through a registered object, so past the lookup above it
    // leads nowhere.
    if (objectID.isTemporary() || m_deletedIDs.contains(objectID)) {
        setError(error, notFound(objectID));
        return nullptr;
    }
    QVariantMap values;
    // The values are read before an object is made, so a failed read leaves nothing registered.
    if (!snapshotFromParent(objectID, values, error))
        return nullptr;
    auto object = makeObject(objectID, resolveEntity(objectID));
    object->m_base = values;
    object->m_loaded = true;
    registerObject(object);
    return object;
}

// Assigns no IDs, since insertNewObject has already taken a permanent one from the store. This
// only checks the list, and a null object or a temporary ID refuses it.
bool ObjectContext::obtainPermanentIDsForObjects(const QList<std::shared_ptr<ManagedObject>> &objects, Error *error)
{
    for (const auto &object : objects) {
        if (!object || object->m_id.isTemporary()) {
            setError(
                error, Error::make(ObjectStoreErrorCode::InvalidObject, QStringLiteral("The object has no store.")));
            return false;
        }
    }
    return true;
}

// ---- reading ----

QVariantMap ObjectContext::currentValues(const ManagedObject &object)
{
    // Changes are laid over the base, an invalid one removing its key. Base {a: 1, b: 2} with
    // changes {b: nothing, c: 3} gives {a: 1, c: 3}.
    QVariantMap values = object.m_base;
    for (auto it = object.m_changes.constBegin(); it != object.m_changes.constEnd(); ++it) {
        if (it.value().isValid())
            values.insert(it.key(), it.value());
        else
            values.remove(it.key());
    }
    return values;
}

// Fills the base values of a fault and leaves its changes alone, so a value set before the first
// read survives it. An inserted record has nothing below to read and counts as filled. On failure
// the record stays a fault, and a later read tries again.
bool ObjectContext::fulfil(ManagedObject &object, Error *error)
{
    if (object.m_loaded || object.m_inserted)
        return true;
    if (object.m_gone) {
        setError(error, notFound(object.m_id));
        return false;
    }
    QVariantMap values;
    if (!snapshotFromParent(object.m_id, values, error))
        return false;
    object.m_base = values;
    object.m_loaded = true;
    return true;
}

// Reads a record one level down, from the parent context if there is one and otherwise from the
// store. The keep flag travels unchanged along the chain to the store's read.
bool ObjectContext::snapshotFromParent(const ObjectID &id, QVariantMap &values, Error *error, bool keep)
{
    if (m_parent)
        return m_parent->snapshotForChild(id, values, error, keep);
    const auto s = store();
    if (!s) {
        setError(error, Error::make(ObjectStoreErrorCode::NoPersistentStore, QStringLiteral("No persistent store.")));
        return false;
    }
    // An ID from another store is answered as not found here; its reference could belong to a
    // different record in this one.
    if (id.isTemporary() || id.storeIdentifier() != s->identifier()) {
        setError(error, notFound(id));
        return false;
    }
    const auto node = s->newValuesForObjectWithID(id, error, keep);
    if (!node)
        return false;
    values = node->values();
    return true;
}

// Answers a child with this context's view, unsaved changes included. A registered record is
// filled on the way, while one that is not registered passes through from below without being
// registered here.
bool ObjectContext::snapshotForChild(const ObjectID &id, QVariantMap &values, Error *error, bool keep)
{
    std::lock_guard lock(m_mutex);
    if (const auto it = m_registered.constFind(id); it != m_registered.constEnd()) {
        ManagedObject &object = **it;
        if (!isWritable(object)) {
            setError(error, notFound(id));
            return false;
        }
        if (!fulfil(object, error))
            return false;
        values = currentValues(object);
        return true;
    }
    if (m_deletedIDs.contains(id)) {
        setError(error, notFound(id));
        return false;
    }
    return snapshotFromParent(id, values, error, keep);
}

// The values of `id` as this context sees them, registering nothing.
bool ObjectContext::snapshotLocked(const ObjectID &id, QVariantMap &values, Error *error)
{
    // A record registered here is answered with its unsaved changes, in the same way whether it is
    // filled or a fault. A deleted one is not found, although its row may still be in the store.
    if (const auto it = m_registered.constFind(id); it != m_registered.constEnd()) {
        ManagedObject &object = **it;
        if (!isWritable(object)) {
            setError(error, notFound(id));
            return false;
        }
        // A fault is read without being filled, so the read keeps nothing.
        if (object.m_loaded || object.m_inserted) {
            values = currentValues(object);
            return true;
        }
        if (!snapshotFromParent(id, values, error, false))
            return false;
        // The fault's own changes go over the values just read. currentValues() would not do, as
        // it starts from a base that is still empty.
        for (auto change = object.m_changes.constBegin(); change != object.m_changes.constEnd(); ++change) {
            if (change.value().isValid())
                values.insert(change.key(), change.value());
            else
                values.remove(change.key());
        }
        return true;
    }
    if (id.isTemporary() || m_deletedIDs.contains(id)) {
        setError(error, notFound(id));
        return false;
    }
    return snapshotFromParent(id, values, error, false);
}

std::optional<QVariantMap> ObjectContext::snapshotOfObjectWithID(const ObjectID &objectID, Error *error)
{
    std::lock_guard lock(m_mutex);
    if (objectID.isNull()) {
        setError(error, Error::make(ObjectStoreErrorCode::InvalidObject, QStringLiteral("No object ID given.")));
        return std::nullopt;
    }
    QVariantMap values;
    if (!snapshotLocked(objectID, values, error))
        return std::nullopt;
    return values;
}

QVariant ObjectContext::currentValue(ManagedObject &object, const QString &key)
{
    // A changed key is answered without filling the record, so reading back a value just set on a
    // fault costs no query.
    if (const auto it = object.m_changes.constFind(key); it != object.m_changes.constEnd())
        return *it;
    (void)fulfil(object, nullptr); // a row that cannot be read has no values: the key answers nothing
    return object.m_base.value(key);
}

ObjectID ObjectContext::currentToOne(ManagedObject &object, const RelationshipDescription *relationship)
{
    return idOf(currentValue(object, relationship->name()));
}

bool ObjectContext::toManyMembers(
    ManagedObject &object, const RelationshipDescription *relationship, QList<ObjectID> &members, Error *error)
{
    // A list once read is answered as it stands. setToOne and pushes from children keep it in step
    // from then on, so it is not computed twice.
    if (const auto it = object.m_toMany.constFind(relationship->name()); it != object.m_toMany.constEnd()) {
        members = it->ids;
        return true;
    }
    QList<ObjectID> list;
    // A record new here, or gone, has no members below. Its list is made up of this context's
    // unsaved records alone.
    if (!object.m_inserted && !object.m_gone && !membersFromParent(object.m_id, relationship, list, error))
        return false;
    adjustMembers(object.m_id, relationship, list);
    // Stored only after the unsaved changes have been applied: later changes are added to or taken
    // from this list one by one, and earlier ones would otherwise be missed.
    object.m_toMany.insert(relationship->name(), MemberList(list));
    members = list;
    return true;
}

bool ObjectContext::membersFromParent(
    const ObjectID &id, const RelationshipDescription *relationship, QList<ObjectID> &members, Error *error)
{
    if (m_parent)
        return m_parent->membersForChild(id, relationship, members, error);
    const auto s = store();
    if (!s) {
        setError(error, Error::make(ObjectStoreErrorCode::NoPersistentStore, QStringLiteral("No persistent store.")));
        return false;
    }
    // An owner from another store has no members in this one. That is an empty answer, not an
    // error.
    if (id.storeIdentifier() != s->identifier()) {
        members.clear();
        return true;
    }
    const auto ids = s->newValueForRelationship(*relationship, id, error);
    if (!ids)
        return false;
    members = *ids;
    return true;
}

bool ObjectContext::membersForChild(
    const ObjectID &id, const RelationshipDescription *relationship, QList<ObjectID> &members, Error *error)
{
    std::lock_guard lock(m_mutex);
    if (const auto it = m_registered.constFind(id); it != m_registered.constEnd()) {
        // A deleted owner has an empty list, while snapshotForChild reports the same record as not
        // found.
        if (!isWritable(**it)) {
            members.clear();
            return true;
        }
        return toManyMembers(**it, relationship, members, error);
    }
    if (!membersFromParent(id, relationship, members, error))
        return false;
    // The owner has no object here to keep a list on, so the adjusted members are handed to the
    // child and worked out afresh next time.
    adjustMembers(id, relationship, members);
    return true;
}

// Members of `id`'s to-many relationship as this context sees them: its own unsaved records whose inverse points
// at `id` join, those whose inverse points elsewhere or that are deleted leave.
void ObjectContext::adjustMembers(
    const ObjectID &id, const RelationshipDescription *relationship, QList<ObjectID> &members)
{
    const RelationshipDescription *inverse = relationship->inverseRelationship();
    if (m_changed.isEmpty())
        return;
    // A set keeps each membership test at constant cost, however many members the list has.
    const QSet<ObjectID> present(members.begin(), members.end());
    QSet<ObjectID> leaving;
    QList<ObjectID> joined;
    for (const ObjectID &changedID : std::as_const(m_changed)) {
        const auto &object = m_registered.value(changedID);
        if (!object || !object->entity()->isKindOf(relationship->destinationEntity()))
            continue;
        if (object->m_deleted) {
            if (present.contains(changedID))
                leaving.insert(changedID);
            continue;
        }
        // A change to other attributes says nothing about membership, so such a record stays where
        // the list from below has it.
        const auto it = object->m_changes.constFind(inverse->name());
        if (it == object->m_changes.constEnd())
            continue;
        if (idOf(*it) == id) {
            if (!present.contains(changedID))
                joined << changedID;
        } else if (present.contains(changedID)) {
            leaving.insert(changedID);
        }
    }
    if (!leaving.isEmpty())
        members.removeIf([&leaving](const ObjectID &member) { return leaving.contains(member); });
    // Example: below the members are 1, 2 and 3. Here 2 is deleted, 3 points to another owner, and
    // 9 and 7 now point to this one. The list becomes 1, 7, 9: the old order is kept and the
    // joined ones follow by reference.
    std::sort(joined.begin(), joined.end(), lessByReference);
    members += joined;
}

// ---- writing ----

void ObjectContext::markChanged(ManagedObject &object)
{
    m_changed.insert(object.m_id);
    // Each change gets its own number, which tells a save what it covers. If a save starts at
    // count 7 and a record changes again as number 9 while the store writes, settleWritten sees 9
    // > 7 and keeps it changed.
    object.m_lastChange = ++m_changeCount;
}

bool ObjectContext::setAttribute(ManagedObject &object, const QString &key, const QVariant &value)
{
    if (!isWritable(object))
        return false;
    if (const AttributeDescription *attribute = object.entity()->attribute(key)) {
        bool ok = false;
        const QVariant normalized = attribute->normalized(value, &ok);
        // A value that does not fit is kept as given; the save then refuses it.
        object.m_changes.insert(key, ok ? normalized : value);
        markChanged(object);
        return true;
    }
    if (const RelationshipDescription *relationship = object.entity()->relationship(key)) {
        // To-many relationships are refused here; they change through setToMany or through their
        // members.
        if (relationship->isToMany())
            return false;
        const ObjectID target = idOf(value);
        // Something other than an ID, a string for instance, reads as the null ID. Without this
        // test it would silently clear the relationship.
        if (value.isValid() && !value.isNull() && target.isNull())
            return false;
        if (!target.isNull() && !target.entity()->isKindOf(relationship->destinationEntity()))
            return false;
        setToOne(object, relationship, target, true);
        return true;
    }
    return false;
}

void ObjectContext::recordToOne(
    ManagedObject &object, const RelationshipDescription *relationship, const ObjectID &target)
{
    const QString &key = relationship->name();
    // Only the first change since the last save records the original: going from A to B to C keeps
    // A. The parent needs A to know whose list the record leaves. It has to be read before the new
    // value goes into m_changes, as currentValue looks there first.
    if (!object.m_originalToOne.contains(key))
        object.m_originalToOne.insert(key, currentValue(object, key));
    object.m_changes.insert(key, variantOf(target));
    markChanged(object);
}

// Touches a list only when the owner is registered and the list has been read. An unread one needs
// no upkeep, because adjustMembers works in the same change when it is first read.
void ObjectContext::removeFromLoadedList(
    const ObjectID &owner, const RelationshipDescription *list, const ObjectID &member)
{
    if (owner.isNull())
        return;
    if (const auto it = m_registered.constFind(owner); it != m_registered.constEnd()) {
        auto listIt = (*it)->m_toMany.find(list->name());
        if (listIt != (*it)->m_toMany.end())
            listIt->remove(member);
    }
}

// Counterpart of removeFromLoadedList, with the same condition on the list. Appending a member
// already there does nothing.
void ObjectContext::addToLoadedList(const ObjectID &owner, const RelationshipDescription *list, const ObjectID &member)
{
    if (owner.isNull())
        return;
    if (const auto it = m_registered.constFind(owner); it != m_registered.constEnd()) {
        auto listIt = (*it)->m_toMany.find(list->name());
        if (listIt != (*it)->m_toMany.end())
            listIt->append(member);
    }
}

// Every to-one change made in this context passes through here. It records the value on the object
// and, with maintainInverse, brings the other side along. Calls that update a partner pass false
// when the caller handles the opposite side itself; otherwise the two sides would keep calling
// each other.
void ObjectContext::setToOne(
    ManagedObject &object, const RelationshipDescription *relationship, const ObjectID &target, bool maintainInverse)
{
    if (!isWritable(object))
        return;
    const ObjectID old = currentToOne(object, relationship);
    // Setting the value it already has is skipped only if it is already a recorded change.
    // Otherwise it is recorded, the record joins the next save, and the inverse is left alone.
    if (old == target && object.m_changes.contains(relationship->name()))
        return;
    recordToOne(object, relationship, target);
    const RelationshipDescription *inverse = relationship->inverseRelationship();
    if (!inverse || !maintainInverse || old == target)
        return;
    if (inverse->isToMany()) {
        // A to-many side stores nothing of its own, so moving the record between loaded lists is
        // enough and neither owner is marked as changed.
        removeFromLoadedList(old, inverse, object.m_id);
        addToLoadedList(target, inverse, object.m_id);
        return;
    }
    // One-to-one: the old partner lets go, and the new partner's old partner loses it.
    if (!old.isNull()) {
        // Example with pairs A-B and C-D, where A is set to D: B lets go of A here, then C lets go
        // of D below, and last D is pointed at A. The comparison spares a partner that already
        // points elsewhere.
        if (auto partner = objectForID(old);
            partner && isWritable(*partner) && currentToOne(*partner, inverse) == object.m_id)
            setToOne(*partner, inverse, ObjectID(), false);
    }
    if (!target.isNull()) {
        if (auto partner = objectForID(target); partner && isWritable(*partner)) {
            const ObjectID previous = currentToOne(*partner, inverse);
            if (!previous.isNull() && previous != object.m_id) {
                if (auto other = objectForID(previous); other && isWritable(*other))
                    setToOne(*other, relationship, ObjectID(), false);
            }
            setToOne(*partner, inverse, object.m_id, false);
        }
    }
}

// Works out the difference between the present members and the wanted ones and changes only the
// records that join or leave. Members that stay are not marked as changed and cost the save
// nothing.
bool ObjectContext::setToMany(
    ManagedObject &object, const RelationshipDescription *relationship, const QList<ObjectID> &targets)
{
    if (!isWritable(object))
        return false;
    QList<ObjectID> current;
    if (!toManyMembers(object, relationship, current, nullptr))
        return false;
    const RelationshipDescription *inverse = relationship->inverseRelationship();
    const QSet<ObjectID> wanted(targets.begin(), targets.end());
    const QSet<ObjectID> present(current.begin(), current.end());
    // The loop runs over a copy of the list, because each setToOne takes a member out of the
    // loaded one.
    for (const ObjectID &id : current) {
        if (wanted.contains(id))
            continue;
        if (auto member = objectForID(id);
            member && isWritable(*member) && currentToOne(*member, inverse) == object.m_id)
            setToOne(*member, inverse, ObjectID(), true);
    }
    for (const ObjectID &id : targets) {
        if (present.contains(id))
            continue;
        if (auto member = objectForID(id); member && isWritable(*member))
            setToOne(*member, inverse, object.m_id, true);
    }
    // The loaded list is replaced at the end so that it follows the order of the targets,
    // duplicates dropped: 5, 3, 5 is kept as 5, 3. The setToOne calls above would have left it in
    // the order in which members joined.
    MemberList members;
    for (const ObjectID &id : targets)
        members.append(id);
    object.m_toMany.insert(relationship->name(), members);
    return true;
}

void ObjectContext::deleteObject(const std::shared_ptr<ManagedObject> &object)
{
    if (!object)
        return;
    std::lock_guard lock(m_mutex);
    const auto it = m_registered.constFind(object->m_id);
    // Only this context's own object for the record is accepted. An object of another context with
    // the same ID is ignored, as are records no longer registered.
    if (it == m_registered.constEnd() || it->get() != object.get())
        return;
    deleteObjectLocked(*object);
}

void ObjectContext::deleteObjectLocked(ManagedObject &object)
{
    if (!isWritable(object))
        return;
    // The relationship values are needed to update the other side, so a fault is filled first. A
    // record that cannot be read is marked gone here and is not queued for the store.
    if (!fulfil(object, nullptr)) {
        object.m_gone = true;
        return;
    }
    object.m_deleted = true; // set first, so cascades through cycles end here
    const ObjectID id = object.m_id;
    for (const RelationshipDescription *relationship : object.entity()->relationships()) {
        const RelationshipDescription *inverse = relationship->inverseRelationship();
        const bool cascade = relationship->deleteRule() == DeleteRule::Cascade;
        if (!relationship->isToMany()) {
            const ObjectID target = idOf(currentValues(object).value(relationship->name()));
            if (target.isNull())
                continue;
            if (cascade) {
                if (auto t = objectForID(target))
                    deleteObjectLocked(*t);
            } else if (inverse && inverse->isToMany()) {
                // The target holds no value for a to-many side, so only its loaded list is
                // corrected; the target itself does not change.
                removeFromLoadedList(target, inverse, id);
            } else if (inverse) {
                if (auto t = objectForID(target); t && isWritable(*t) && currentToOne(*t, inverse) == id)
                    setToOne(*t, inverse, ObjectID(), false);
            }
            continue;
        }
        QList<ObjectID> members;
        (void)toManyMembers(object, relationship, members, nullptr); // unreadable members: none to update
        // The members are a copy, so cascades and cleared references may alter the loaded list
        // while the loop runs.
        for (const ObjectID &memberID : members) {
            auto member = objectForID(memberID);
            if (!member || !isWritable(*member))
                continue;
            // A cascade deletes the member with its own relationships in turn. Otherwise the
            // member only loses its reference, without maintaining the inverse, as the owner's
            // list goes with the owner.
            if (cascade)
                deleteObjectLocked(*member);
            else if (currentToOne(*member, inverse) == id)
                setToOne(*member, inverse, ObjectID(), false);
        }
    }
    if (object.m_inserted && !object.m_insertWriting) {
        // Never left this context: it simply goes.
        object.m_gone = true;
        object.m_deleted = false;
        m_changed.remove(id);
        return;
    }
    // A record deleted while its insertion is being written also ends up here. Its number is above
    // the running save's, so it stays in the change set and the next save removes the row.
    markChanged(object);
}

void ObjectContext::forgetChanges(ManagedObject &object)
{
    // Folds the changes into the base, so the saved values need not be read again. A fault that
    // was only written to has no complete base: it stays a fault, its changes are dropped, and the
    // next read finds them one level down.
    if (object.m_loaded || object.m_inserted) {
        object.m_base = currentValues(object);
        object.m_loaded = true;
    }
    object.m_changes.clear();
    object.m_originalToOne.clear();
    object.m_inserted = false;
}

// One save of a context at a time: a top-level save lets go of the context's lock while the store writes (see
// save()), and a second save must not start from the changes the first has taken. Whoever holds the turn
// publishes, when it ends, how far the changes are saved, and callers waiting for their own changes look at that.
class ObjectContext::SaveTurn
{
public:
    // Waits for the turn.
    explicit SaveTurn(ObjectContext &context)
        : m_context(context)
    {
        std::unique_lock lock(context.m_saveStateMutex);
        context.m_saveStateChanged.wait(lock, [&] { return !context.m_saving; });
        context.m_saving = true;
    }
    // Takes the turn already given by the caller.
    SaveTurn(ObjectContext &context, std::adopt_lock_t)
        : m_context(context)
    { }
    // Ends the turn on every way out of a save. A failed save frees the turn without moving the
    // saved count, so callers waiting for their changes go on to save themselves. The maximum
    // keeps that count from ever going back.
    ~SaveTurn()
    {
        {
            std::lock_guard lock(m_context.m_saveStateMutex);
            // The free turn and the saved count change under one lock, so a waiter that sees the
            // turn free also sees how far the save got.
            m_context.m_saving = false;
            if (m_saved)
                m_context.m_savedThrough = std::max(m_context.m_savedThrough, m_through);
        }
        // All waiters are woken, because they wait for different things: some for the turn, others
        // for a certain count.
        m_context.m_saveStateChanged.notify_all();
    }
    SaveTurn(const SaveTurn &) = delete;
    SaveTurn &operator=(const SaveTurn &) = delete;

    // Every change counted up to `through` has been saved.
    void saved(quint64 through)
    {
        m_saved = true;
        m_through = through;
    }

private:
    ObjectContext &m_context;
    bool m_saved = false;
    quint64 m_through = 0;
};

bool ObjectContext::save(Error *error)
{
    SaveTurn turn(*this);
    return saveInTurn(turn, error);
}

// The caller must hold the turn. With a parent the changes move up in memory, under the lock
// throughout; at the top level the store writes with the lock released. Nothing changed counts as
// success, and the turn is marked saved.
bool ObjectContext::saveInTurn(SaveTurn &turn, Error *error)
{
    std::unique_lock lock(m_mutex);
    // Read under the same lock as the change set, so it covers exactly the changes this save
    // takes.
    const quint64 through = m_changeCount;
    if (m_changed.isEmpty()) {
        turn.saved(through);
        return true;
    }
    QList<ObjectID> ids(m_changed.begin(), m_changed.end());
    std::sort(ids.begin(), ids.end(), lessByReference);

    if (m_parent) {
        QList<PushedChange> changes;
        for (const ObjectID &id : ids) {
            const auto &object = m_registered.value(id);
            if (!object)
                continue;
            if (object->m_deleted) {
                // A deletion carries the record's to-one values, so that a parent which holds it
                // only as a fault still knows whose lists to take it from.
                QVariantMap toOne;
                const QVariantMap values = currentValues(*object);
                for (const RelationshipDescription *r : object->entity()->relationships()) {
                    if (!r->isToMany())
                        toOne.insert(r->name(), values.value(r->name()));
                }
                changes << PushedChange { PushedChange::Deleted, id, toOne, {} };
            } else if (object->m_inserted) {
                // An insertion sends every value, as the parent may know nothing of the record. An
                // update sends only what changed, with the to-one values from before.
                changes << PushedChange { PushedChange::Inserted, id, currentValues(*object), {} };
            } else if (!object->m_changes.isEmpty()) {
                changes << PushedChange { PushedChange::Updated, id, object->m_changes, object->m_originalToOne };
            }
        }
        // The push has no failure to report, so the records can be settled here straight
        // afterwards. This context's lock stays held meanwhile, and no reader sees the changes
        // between the two levels.
        m_parent->applyChildChanges(changes);
        for (const ObjectID &id : ids) {
            const auto object = m_registered.value(id);
            if (!object)
                continue;
            // A deleted record is unregistered and remembered by ID, while for the others the
            // pushed values become their base. The loop runs over the copied IDs because
            // finishDeletion takes entries out of m_changed.
            if (object->m_deleted)
                finishDeletion(*object);
            else
                forgetChanges(*object);
        }
        m_changed.clear();
        turn.saved(through);
        return true;
    }

    const auto s = store();
    if (!s) {
        setError(error,
            Error::make(
                ObjectStoreErrorCode::NoPersistentStore, QStringLiteral("The context reaches no persistent store.")));
        return false;
    }
    // The records stay as they are (changed, in m_changed) while the store writes: readers see the same values
    // whether or not the store has them yet, and a refused write leaves nothing to undo. The store writes (and
    // waits for the disk) without the context's lock, so that children can push and readers read meanwhile;
    // what changes meanwhile is settled against what was written once the store has answered.
    SaveChangesRequest request;
    QList<Written> written;
    QList<std::shared_ptr<ManagedObject>> deleted;
    for (const ObjectID &id : ids) {
        const auto object = m_registered.value(id);
        if (!object) {
            m_changed.remove(id);
            continue;
        }
        if (object->m_deleted) {
            request.deletedObjects << SaveChange { id, {} };
            deleted << object; // not writable, so frozen until the store has answered
            continue;
        }
        QVariantMap values;
        if (object->m_inserted) {
            values = currentValues(*object);
            request.insertedObjects << SaveChange { id, values };
            // Seen by deleteObjectLocked and applyChildChanges: while it is set, a deletion is
            // queued for the store instead of simply dropping the record, whose row may be about
            // to exist.
            object->m_insertWriting = true;
        } else if (!object->m_changes.isEmpty()) {
            values = object->m_changes;
            request.updatedObjects << SaveChange { id, values };
        }
        // The values are kept as they were sent. After the write settleWritten compares them with
        // the record, which others may have changed in the meantime.
        written << Written { object, values };
    }
    lock.unlock();
    // An empty request counts as written without calling the store. It arises when the records in
    // the change set have no values left to write.
    const bool ok = request.isEmpty() || s->executeSaveRequest(request, error);
    lock.lock();
    // Cleared before the result is looked at, so a refused write does not leave records marked as
    // being written.
    for (const Written &w : std::as_const(written))
        w.object->m_insertWriting = false;
    // After a failure the change set and the values are untouched and the turn publishes nothing,
    // so the next save sends them again.
    if (!ok)
        return false;
    for (const Written &w : std::as_const(written)) {
        // The lock was free during the write. A record that is no longer registered, or was
        // replaced by another object, is not settled.
        if (m_registered.value(w.object->m_id) == w.object)
            settleWritten(*w.object, w.values, through);
    }
    for (const auto &object : std::as_const(deleted)) {
        if (m_registered.value(object->m_id) == object)
            finishDeletion(*object);
    }
    turn.saved(through);
    return true;
}

// Deletes the members' rows in the store at once, without a save and without loading the records.
// Members that are inserted but unsaved in the contexts along the way go too. If the store
// refuses, no context forgets anything and the call answers false.
bool ObjectContext::deleteMembersInStore(
    const std::shared_ptr<ManagedObject> &owner, const QString &relationship, Error *error)
{
    const RelationshipDescription *list = owner ? owner->entity()->relationship(relationship) : nullptr;
    if (!list || !list->isToMany() || !list->inverseRelationship()) {
        setError(error,
            Error::make(ObjectStoreErrorCode::InvalidObject,
                QStringLiteral("No to-many relationship \"%1\" to delete the members of.").arg(relationship)));
        return false;
    }
    return deleteMembersUp(owner->objectID(), *list, error).has_value();
}

// One caller's deletion together with its answer, shared between that caller and whoever runs the
// batch. Success fills the list of removed IDs, which may be empty; failure leaves it unset and
// fills the error.
struct ObjectContext::MemberDeletion
{
    ObjectID owner;
    const RelationshipDescription *relationship = nullptr;
    bool done = false;
    std::optional<QList<ObjectID>> gone;
    Error error;
};

// Each context takes its own lock before its parent's (the usual order). At the top-level context the deletion
// joins the ones waiting there: the first caller to find none running runs every one gathered so far, the others
// wait for the run that took theirs.
std::optional<QList<ObjectID>> ObjectContext::deleteMembersUp(
    const ObjectID &owner, const RelationshipDescription &relationship, Error *error)
{
    if (const std::shared_ptr<ObjectContext> parent = parentContext()) {
        // Held until the parent has answered and the members are forgotten here, so no reader of
        // this context meets the old list after the rows are gone. The contexts forget from the
        // top of the chain downwards.
        std::lock_guard lock(m_mutex);
        std::optional<QList<ObjectID>> gone = parent->deleteMembersUp(owner, relationship, error);
        if (gone)
            forgetMembers(owner, relationship, *gone);
        return gone;
    }
    const auto mine = std::make_shared<MemberDeletion>();
    mine->owner = owner;
    mine->relationship = &relationship;
    QList<std::shared_ptr<MemberDeletion>> gathered;
    {
        std::unique_lock lock(m_deletionsMutex);
        m_pendingDeletions << mine;
        // Example: A runs alone while B, C and D queue up. When A ends, B finds nobody running and
        // takes all three in one store call; C and D sleep on until B has marked theirs done.
        m_deletionsDone.wait(lock, [&] { return mine->done || !m_deleting; });
        if (!mine->done) {
            m_deleting = true;
            gathered.swap(m_pendingDeletions);
        }
    }
    if (!gathered.isEmpty()) {
        runMemberDeletions(gathered);
        {
            // Marked done only after the answers are filled in and under the mutex the waiters
            // check it with, so whoever sees it done can read its answer.
            std::lock_guard lock(m_deletionsMutex);
            for (const auto &deletion : std::as_const(gathered))
                deletion->done = true;
            m_deleting = false;
        }
        m_deletionsDone.notify_all();
    }
    if (!mine->gone)
        setError(error, mine->error);
    return mine->gone;
}

// The top-level context takes its save turn before its lock, so the store never deletes rows under a save that is
// still writing their insertion.
void ObjectContext::runMemberDeletions(const QList<std::shared_ptr<MemberDeletion>> &deletions)
{
    SaveTurn turn(*this);
    std::lock_guard lock(m_mutex);
    Error error;
    std::optional<QList<QList<ObjectID>>> gone;
    if (const auto s = store()) {
        QList<EncryptedStore::OwnedRows> owners;
        owners.reserve(deletions.size());
        // One entry for each deletion in the same order, so that answer number i belongs to
        // deletion number i.
        for (const auto &deletion : deletions)
            owners.append({ deletion->relationship->inverseRelationship(), deletion->owner });
        gone = s->deleteRowsOfOwners(owners, &error);
    } else {
        error = Error::make(
            ObjectStoreErrorCode::NoPersistentStore, QStringLiteral("The context reaches no persistent store."));
    }
    for (qsizetype i = 0; i < deletions.size(); ++i) {
        MemberDeletion &deletion = *deletions[i];
        if (gone) {
            deletion.gone = gone->at(i);
            forgetMembers(deletion.owner, *deletion.relationship, *deletion.gone);
        } else {
            // The batch is one store call, so its failure is the failure of each caller gathered
            // in it.
            deletion.error = error;
        }
    }
}

void ObjectContext::forgetMembers(
    const ObjectID &owner, const RelationshipDescription &relationship, const QList<ObjectID> &gone)
{
    QList<ObjectID> forgotten = gone;
    // Members this context inserted and has not saved yet are not in the store: they go as well.
    const QString inverse = relationship.inverseRelationship()->name();
    for (const ObjectID &id : std::as_const(m_changed)) {
        const auto &object = m_registered.value(id);
        // An inserted record keeps its values in m_changes, so its owner can be read from there
        // without filling anything.
        if (object && object->m_inserted && object->entity()->isKindOf(relationship.destinationEntity())
            && idOf(object->m_changes.value(inverse)) == owner)
            forgotten << id;
    }
    QList<ObjectID> registered;
    for (const ObjectID &id : std::as_const(forgotten)) {
        const auto it = m_registered.constFind(id);
        if (it == m_registered.constEnd())
            continue;
        ManagedObject &object = **it;
        // Callers may still hold these objects. Marked gone and stripped of their changes, they
        // read as deleted and do not come back in a later save.
        object.m_gone = true;
        object.m_deleted = false;
        object.m_inserted = false;
        object.m_changes.clear();
        object.m_originalToOne.clear();
        // Collected first and unregistered together below, so the store is told once and the maps
        // are not altered during the loop.
        registered << id;
    }
    unregisterObjects(registered); // and out of m_changed
    // The owner's list is dropped, not edited; the next read takes it from below again.
    if (const auto it = m_registered.constFind(owner); it != m_registered.constEnd())
        (*it)->m_toMany.remove(relationship.name());
}

// Read this right after making changes and hand the number to saveChangesThrough, which then
// returns once they are saved, whoever saved them.
quint64 ObjectContext::changeCount() const
{
    std::lock_guard lock(m_mutex);
    return m_changeCount;
}

bool ObjectContext::saveChangesThrough(quint64 count, Error *error)
{
    {
        // A save in progress may be writing these changes: its end is waited for, and when it (or one after it)
        // has written them there is nothing left to do; otherwise this caller takes the next turn.
        std::unique_lock lock(m_saveStateMutex);
        // Example: a caller waits for count 12 while a save that began at 10 runs. It ends with 10
        // saved, so this caller takes the turn and saves everything up to the present count, say
        // 15. Another caller waiting for 14 then returns without writing.
        m_saveStateChanged.wait(lock, [&] { return m_savedThrough >= count || !m_saving; });
        if (m_savedThrough >= count)
            return true;
        // The turn is taken under the lock of the check above, so nobody slips in between. The
        // adopting constructor below then only has to give it back.
        m_saving = true;
    }
    SaveTurn turn(*this, std::adopt_lock);
    return saveInTurn(turn, error);
}

void ObjectContext::finishDeletion(ManagedObject &object)
{
    object.m_deleted = false;
    object.m_gone = true;
    // The ID outlives the object. Later lookups and updates pushed by a child check it, so the
    // record does not come back.
    m_deletedIDs.insert(object.m_id);
    unregisterObject(object.m_id);
}

// A record whose values `written` the store has taken: they become its saved values. When the record changed
// while the store wrote (after change number `through`), only what still differs from what was written stays a
// change, and the record stays changed.
void ObjectContext::settleWritten(ManagedObject &object, const QVariantMap &written, quint64 through)
{
    // Nothing touched the record while the store wrote, so all its changes are saved and it leaves
    // the change set.
    if (object.m_lastChange <= through) {
        forgetChanges(object);
        m_changed.remove(object.m_id);
        return;
    }
    // Read before the flag is cleared at the end, as the comparison below depends on it.
    const bool wholeRow = object.m_inserted; // an insertion wrote every value; an absent one is nothing
    // The base takes on what the store now has, an invalid value removing its key. A fault has no
    // complete base, so it stays a fault and reads the row later.
    if (object.m_loaded || object.m_inserted) {
        for (auto it = written.constBegin(); it != written.constEnd(); ++it) {
            if (it.value().isValid())
                object.m_base.insert(it.key(), it.value());
            else
                object.m_base.remove(it.key());
        }
        object.m_loaded = true;
    }
    for (auto it = object.m_changes.begin(); it != object.m_changes.end();) {
        // If "a" was written and the value is now "b", the change stays. A key cleared before an
        // insertion is absent from the written row, and absent equals nothing, so it is settled.
        // For an update an absent key was not written at all, so clearing it meanwhile must remain
        // a change.
        if ((wholeRow || written.contains(it.key())) && written.value(it.key()) == it.value()) {
            object.m_originalToOne.remove(it.key());
            it = object.m_changes.erase(it);
        } else {
            ++it;
        }
    }
    object.m_inserted = false;
}

// Takes in a child's save as this context's own unsaved changes; they reach the store only when
// the top-level context saves. It runs while the child holds its lock, in keeping with the locking
// order.
void ObjectContext::applyChildChanges(const QList<PushedChange> &changes)
{
    std::lock_guard lock(m_mutex);
    // Keeps the to-many lists this context has read in step with a to-one change.
    const auto followToOne
        = [&](ManagedObject &object, const QString &key, const ObjectID &old, const ObjectID &target) {
              const RelationshipDescription *r = object.entity()->relationship(key);
              if (!r || r->isToMany() || !r->inverseRelationship() || !r->inverseRelationship()->isToMany())
                  return;
              // The record leaves the old owner's list before it joins the new one, so a change
              // back to the same owner ends with it in the list.
              removeFromLoadedList(old, r->inverseRelationship(), object.m_id);
              if (!target.isNull())
                  addToLoadedList(target, r->inverseRelationship(), object.m_id);
          };

    // A pushed change names its record's concrete entity, so no lookup of the entity is needed.
    const auto registeredOrNew = [&](const ObjectID &id) {
        if (const auto it = m_registered.constFind(id); it != m_registered.constEnd())
            return *it;
        // A record unknown here starts as a fault. Pushed updates can be kept on it without
        // reading the row.
        auto object = makeObject(id, id.entity());
        registerObject(object);
        return object;
    };

    for (const PushedChange &change : changes) {
        switch (change.kind) {
        case PushedChange::Inserted: {
            const std::shared_ptr<ManagedObject> object = registeredOrNew(change.id);
            object->m_inserted = true;
            object->m_loaded = true;
            object->m_gone = false;
            // All values go in as changes over an empty base, which is how an inserted record
            // looks in this context too: its save then sends the whole row.
            object->m_base.clear();
            object->m_changes = change.values;
            for (auto v = change.values.constBegin(); v != change.values.constEnd(); ++v)
                followToOne(*object, v.key(), ObjectID(), idOf(v.value()));
            markChanged(*object);
            break;
        }
        case PushedChange::Updated: {
            // Changes to a record this context deleted are dropped, never resurrecting it.
            if (m_deletedIDs.contains(change.id))
                break;
            const std::shared_ptr<ManagedObject> object = registeredOrNew(change.id);
            if (!isWritable(*object))
                break;
            for (auto v = change.values.constBegin(); v != change.values.constEnd(); ++v) {
                const RelationshipDescription *r = object->entity()->relationship(v.key());
                if (r && !r->isToMany()) {
                    // A fault here does not know the old owner, so the child's original is used.
                    // If the child moved the record from owner 3 to owner 5, the loaded list of 3
                    // loses it and that of 5 gains it. This has to come before the new value is
                    // stored below.
                    const bool known = object->m_loaded || object->m_changes.contains(v.key());
                    const ObjectID old = known ? idOf(currentValues(*object).value(v.key()))
                                               : idOf(change.originalToOne.value(v.key()));
                    followToOne(*object, v.key(), old, idOf(v.value()));
                    // The first original since this context's last save is kept through several
                    // pushes, since that is the owner known one level further up.
                    if (!object->m_originalToOne.contains(v.key()))
                        object->m_originalToOne.insert(v.key(), variantOf(old));
                }
                object->m_changes.insert(v.key(), v.value());
            }
            markChanged(*object);
            break;
        }
        case PushedChange::Deleted: {
            if (m_deletedIDs.contains(change.id))
                break;
            const std::shared_ptr<ManagedObject> object = registeredOrNew(change.id);
            if (!isWritable(*object))
                break;
            // The child's to-one values stand in when the record is a fault here, so the owners'
            // loaded lists can still be corrected.
            const QVariantMap values = object->m_loaded ? currentValues(*object) : change.values;
            for (auto v = values.constBegin(); v != values.constEnd(); ++v)
                followToOne(*object, v.key(), idOf(v.value()), ObjectID());
            // A record that has not begun its way to the store just disappears from this context.
            // One that is saved or being written stays registered as deleted, and a save then
            // removes its row.
            if (object->m_inserted && !object->m_insertWriting) {
                object->m_gone = true;
                m_changed.remove(change.id);
                unregisterObject(change.id);
            } else {
                object->m_deleted = true;
                markChanged(*object);
            }
            break;
        }
        }
    }
}

std::shared_ptr<ManagedObject> ObjectContext::insertNewObject(const QString &entityName, Error *error)
{
    std::lock_guard lock(m_mutex);
    const auto s = store();
    if (!s) {
        setError(error,
            Error::make(
                ObjectStoreErrorCode::NoPersistentStore, QStringLiteral("The context reaches no persistent store.")));
        return nullptr;
    }
    const EntityDescription *entity = s->model()->entity(entityName);
    if (!entity) {
        setError(error,
            Error::make(ObjectStoreErrorCode::InvalidObject, QStringLiteral("No entity named %1.").arg(entityName)));
        return nullptr;
    }
    // The permanent ID is taken from the store at once, with the temporary one only naming the
    // entity. The record thus keeps a single ID, under which it can be registered, related and
    // pushed before any save.
    const ObjectID id = s->obtainPermanentIDsForObjects({ ObjectID::temporaryID(entity->shared()) }).first();
    auto object = makeObject(id, entity);
    object->m_inserted = true;
    object->m_loaded = true;
    // A new record has no members yet, and this context sees every member it gains from here on: its lists are
    // known, so that reading one after the record is saved needs no query.
    for (const RelationshipDescription *relationship : entity->relationships()) {
        if (relationship->isToMany())
            object->m_toMany.insert(relationship->name(), MemberList());
    }
    registerObject(object);
    markChanged(*object);
    return object;
}

// ---- fetching ----

// Whether this context's unsaved records can change the request's answer; `everything` when the answer must be
// recomputed from all records of the entity (a key path through relationships may reach any changed record).
bool ObjectContext::relevantChanges(
    const FetchRequest &request, const EntityDescription *entity, bool &everything) const
{
    everything = false;
    if (m_changed.isEmpty())
        return false;
    QStringList paths = request.predicate() ? request.predicate()->keyPaths() : QStringList();
    for (const SortDescriptor &sd : request.sortDescriptors())
        paths << sd.key;
    for (const QString &p : paths) {
        // Example: sorting by "owner.name" can change when an owner is renamed, although no record
        // of the fetched entity has changed. Looking at the changed records' entities would miss
        // this.
        if (p.contains(QLatin1Char('.'))) {
            everything = true;
            return true;
        }
    }
    for (const ObjectID &id : m_changed) {
        const auto &object = m_registered.value(id);
        if (object && object->entity()->isKindOf(entity))
            return true;
    }
    return false;
}

// The caller holds m_mutex. The level below answers first, with its own unsaved changes merged in,
// and this context then drops, tests and adds records for its own.
std::optional<QList<ObjectID>> ObjectContext::fetchLocked(const FetchRequest &request, Error *error, bool prefetch)
{
    const auto model = managedObjectModel();
    const EntityDescription *entity = model ? model->entity(request.entityName()) : nullptr;
    if (!entity) {
        setError(error,
            Error::make(
                ObjectStoreErrorCode::InvalidObject, QStringLiteral("No entity named %1.").arg(request.entityName())));
        return std::nullopt;
    }
    bool everything = false;
    const bool merge = relevantChanges(request, entity, everything);

    FetchRequest base = request;
    if (merge) {
        // The limit is applied at the end instead. With a limit of 10 and two of the first ten
        // deleted here, a limited query would give 8 although more records match.
        base.setFetchLimit(0);
        // With a path through relationships, a record that fails the predicate below may pass it
        // here. Every record is fetched and tested again in this context.
        if (everything)
            base.setPredicate(nullptr);
    }
    std::optional<QList<ObjectID>> ids;
    if (m_parent) {
        std::lock_guard parentLock(m_parent->m_mutex);
        ids = m_parent->fetchLocked(base, error, prefetch);
    } else if (const auto s = store()) {
        ids = s->executeFetchRequest(base, error, prefetch);
    } else {
        setError(error,
            Error::make(
                ObjectStoreErrorCode::NoPersistentStore, QStringLiteral("The context reaches no persistent store.")));
    }
    // Without unsaved changes that matter, the answer from below stands with its order and limit.
    if (!ids || !merge)
        return ids;

    const auto included
        = [&](const EntityDescription *e) { return request.includesSubentities() ? e->isKindOf(entity) : e == entity; };
    const auto matches = [&](ManagedObject &object) {
        if (!request.predicate())
            return true;
        return request.predicate()->evaluate([&](const QString &path) { return keyPathValues(object, path); },
            SqlValue::storageForm(variantOf(object.m_id)));
    };

    QList<ObjectID> result;
    QSet<ObjectID> seen;
    for (const ObjectID &id : *ids) {
        if (seen.contains(id))
            continue;
        // Noted before the tests, so a record rejected here is not tried again among the changed
        // ones below.
        seen.insert(id);
        auto object = m_registered.value(id);
        if (object && (object->m_deleted || object->m_gone))
            continue;
        // Unchanged records already passed the predicate below and are taken as they are. Only
        // changed ones are tested again, or all of them when the predicate was left out.
        if (everything || (object && m_changed.contains(id))) {
            if (!object)
                object = objectForID(id);
            if (!object || !fulfil(*object, nullptr) || !matches(*object))
                continue;
        }
        result << id;
    }
    QList<ObjectID> extra;
    // Finds records that match only because of an unsaved change, such as new ones, which the
    // answer from below could not contain.
    for (const ObjectID &id : std::as_const(m_changed)) {
        if (seen.contains(id))
            continue;
        const auto &object = m_registered.value(id);
        if (!object || object->m_deleted || object->m_gone || !included(object->entity()))
            continue;
        if (matches(*object))
            extra << id;
    }
    std::sort(extra.begin(), extra.end(), lessByReference);
    result += extra;

    if (!request.sortDescriptors().isEmpty()) {
        QHash<ObjectID, QVariantList> keys;
        for (const ObjectID &id : std::as_const(result)) {
            auto object = objectForID(id);
            QVariantList values;
            for (const SortDescriptor &sd : request.sortDescriptors()) {
                const QVariantList v = object ? keyPathValues(*object, sd.key) : QVariantList();
                // A path that leads to several values sorts by the first one, and a path that
                // leads nowhere sorts as an empty value.
                values << (v.isEmpty() ? QVariant() : v.first());
            }
            keys.insert(id, values);
        }
        // The keys are read once before sorting, since reading one may load records. Ties keep the
        // order they had: that of the answer from below, then the added records by reference.
        std::stable_sort(result.begin(), result.end(), [&](const ObjectID &a, const ObjectID &b) {
            const QVariantList &ka = keys[a];
            const QVariantList &kb = keys[b];
            for (int i = 0; i < request.sortDescriptors().size(); ++i) {
                const int c = SqlValue::compare(ka[i], kb[i]);
                if (c != 0)
                    return request.sortDescriptors()[i].ascending ? c < 0 : c > 0;
            }
            return false;
        });
    }
    // A limit of zero means no limit.
    if (request.fetchLimit() > 0 && result.size() > request.fetchLimit())
        result.resize(request.fetchLimit());
    return result;
}

// Follows a dotted path one relationship at a time and gathers the values at its end. A path "a.b"
// with "a" a to-many relationship of three members gives up to three values, one for each member
// that has "b". Deleted records on the way are left out.
QVariantList ObjectContext::keyPathValues(ManagedObject &object, const QString &keyPath)
{
    const QStringList components = keyPath.split(QLatin1Char('.'));
    QList<std::shared_ptr<ManagedObject>> current { object.shared_from_this() };
    for (int i = 0; i + 1 < components.size(); ++i) {
        QList<std::shared_ptr<ManagedObject>> next;
        for (const auto &o : current) {
            const RelationshipDescription *r = o->entity()->relationship(components[i]);
            if (!r)
                continue;
            if (r->isToMany()) {
                QList<ObjectID> members;
                if (toManyMembers(*o, r, members, nullptr)) {
                    for (const ObjectID &m : members) {
                        if (auto member = objectForID(m); member && isWritable(*member))
                            next << member;
                    }
                }
            } else if (auto target = objectForID(currentToOne(*o, r)); target && isWritable(*target)) {
                next << target;
            }
        }
        current = next;
    }
    QVariantList values;
    for (const auto &o : current) {
        const QString &last = components.last();
        const PropertyDescription *p = o->entity()->property(last);
        if (!p)
            continue;
        // A to-many relationship at the end of the path has no value of its own to compare.
        if (p->isRelationship() && static_cast<const RelationshipDescription *>(p)->isToMany())
            continue;
        // Converted to the store's form, so a comparison in memory sees the same kind of value as
        // one made on the rows.
        values << SqlValue::storageForm(currentValue(*o, last));
    }
    return values;
}

std::optional<QList<ObjectID>> ObjectContext::fetchObjectIDs(const FetchRequest &request, Error *error)
{
    std::lock_guard lock(m_mutex);
    return fetchLocked(request, error);
}

std::optional<QList<std::shared_ptr<ManagedObject>>> ObjectContext::executeFetchRequest(
    const FetchRequest &request, Error *error)
{
    std::lock_guard lock(m_mutex);
    const auto ids = fetchLocked(request, error, true);
    if (!ids)
        return std::nullopt;
    QList<std::shared_ptr<ManagedObject>> objects;
    objects.reserve(ids->size());
    // Records already registered come back as the same objects, unsaved changes included; the
    // others are made as faults.
    for (const ObjectID &id : *ids) {
        if (auto object = objectForID(id))
            objects << object;
    }
    return objects;
}

std::optional<qint64> ObjectContext::countForFetchRequest(const FetchRequest &request, Error *error)
{
    std::lock_guard lock(m_mutex);
    // Any unsaved change along the chain may change the count; then the records are fetched and counted.
    bool pending = false;
    for (const ObjectContext *c = this; c && !pending; c = c->m_parent.get())
        pending = !c->m_changed.isEmpty();
    if (pending) {
        const auto ids = fetchLocked(request, error);
        return ids ? std::optional<qint64>(ids->size()) : std::nullopt;
    }
    const auto s = store();
    if (!s) {
        setError(error,
            Error::make(
                ObjectStoreErrorCode::NoPersistentStore, QStringLiteral("The context reaches no persistent store.")));
        return std::nullopt;
    }
    return s->countForFetchRequest(request, error);
}

bool ObjectContext::chainHasChanges() const
{
    for (const ObjectContext *c = this; c; c = c->m_parent.get()) {
        // Callers such as fetchSnapshots already hold this context's lock, so it must be one the
        // same thread can take again. A parent's lock is let go before the next one up is taken.
        std::lock_guard lock(c->m_mutex);
        if (!c->m_changed.isEmpty())
            return true;
    }
    return false;
}

std::optional<QList<ObjectSnapshot>> ObjectContext::fetchSnapshots(const FetchRequest &request, Error *error)
{
    std::lock_guard lock(m_mutex);
    // Without unsaved changes anywhere along the chain the store's rows are the answer: one statement.
    if (!chainHasChanges()) {
        const auto s = store();
        if (!s) {
            setError(error,
                Error::make(ObjectStoreErrorCode::NoPersistentStore,
                    QStringLiteral("The context reaches no persistent store.")));
            return std::nullopt;
        }
        return s->fetchSnapshots(request, error);
    }
    const auto ids = fetchLocked(request, error);
    if (!ids)
        return std::nullopt;
    QList<ObjectSnapshot> snapshots;
    snapshots.reserve(ids->size());
    const QStringList &wanted = request.propertiesToFetch();
    for (const ObjectID &id : *ids) {
        ObjectSnapshot snapshot { id, {} };
        // One record that cannot be read fails the whole answer, so the caller does not mistake a
        // partial list for a complete one.
        if (!snapshotLocked(id, snapshot.values, error))
            return std::nullopt;
        // An empty list of wanted properties means all of them.
        if (!wanted.isEmpty())
            snapshot.values.removeIf([&wanted](const auto &entry) { return !wanted.contains(entry.key()); });
        snapshots << snapshot;
    }
    return snapshots;
}

std::unique_ptr<EncryptedStore::RowReader> ObjectContext::openRowReader(Error *error) const
{
    // A reader straight over the store would miss unsaved changes. Null without an error tells the
    // caller to take a way that merges them, such as fetchRowValues.
    if (chainHasChanges())
        return nullptr;
    return EncryptedStore::openRowReader(store(), error);
}

std::optional<ObjectRows> ObjectContext::fetchRowValues(
    const FetchRequest &request, Error *error, QByteArray *bytes, ObjectRows *spare)
{
    std::lock_guard lock(m_mutex);
    if (!chainHasChanges()) {
        const auto s = store();
        if (!s) {
            setError(error,
                Error::make(ObjectStoreErrorCode::NoPersistentStore,
                    QStringLiteral("The context reaches no persistent store.")));
            return std::nullopt;
        }
        // The two optional arguments serve this direct way only; the way through unsaved changes
        // leaves both untouched.
        return s->fetchRowValues(request, error, bytes, spare);
    }
    // Through unsaved changes: each record's snapshot, and for a dotted path the snapshots along it.
    const QStringList &names = request.propertiesToFetch();
    if (names.isEmpty()) {
        setError(error,
            Error::make(
                ObjectStoreErrorCode::InvalidObject, QStringLiteral("A read by position names the values it reads.")));
        return std::nullopt;
    }
    const auto ids = fetchLocked(request, error);
    if (!ids)
        return std::nullopt;
    QList<QStringList> paths;
    for (const QString &name : names)
        paths << name.split(QLatin1Char('.'));
    ObjectRows rows;
    rows.objectIDs = *ids;
    rows.width = names.size();
    // Values lie row after row in one list. With three names, the value of the second name in the
    // third row is at 2 * 3 + 1 = 7.
    rows.values.reserve(ids->size() * rows.width);
    QHash<ObjectID, QVariantMap> related; // snapshots along the paths, read once per record
    const auto valuesOf = [&](const ObjectID &id) -> const QVariantMap * {
        auto it = related.find(id);
        if (it == related.end()) {
            QVariantMap values;
            if (!snapshotLocked(id, values, nullptr))
                values.clear(); // a path leading to no record has no value
            it = related.insert(id, values);
        }
        // The pointer holds only until the next insertion, which may move the entries. The loop
        // below reads the next ID through the old pointer before asking for a new one.
        return &*it;
    };
    for (const ObjectID &id : *ids) {
        QVariantMap own;
        // The record itself must be readable or the whole read fails, while a missing record
        // further along a path only leaves an empty value.
        if (!snapshotLocked(id, own, error))
            return std::nullopt;
        for (const QStringList &path : std::as_const(paths)) {
            const QVariantMap *values = &own;
            // Follows every component but the last as a to-one relationship. For "owner.name" it
            // steps once to the owner, and the name is read there; a null link ends the walk with
            // no value.
            for (qsizetype i = 0; values && i + 1 < path.size(); ++i) {
                const auto next = values->value(path[i]).value<ObjectID>();
                values = next.isNull() ? nullptr : valuesOf(next);
            }
            rows.values.push_back(values ? values->value(path.last()) : QVariant());
        }
    }
    return rows;
}

void ObjectContext::drainForStoreRemoval()
{
    // Strong pointers are copied under the lock and used after it is released. Draining children
    // with it held would lock parent before child and could deadlock with a child's save.
    std::vector<std::shared_ptr<ObjectContext>> children;
    {
        std::lock_guard lock(m_mutex);
        for (const auto &w : std::as_const(m_children)) {
            if (auto child = w.lock())
                children.push_back(child);
        }
    }
    // Children go first, so that what their queued blocks push up is already here when this
    // context saves.
    for (const auto &child : children)
        child->drainForStoreRemoval();
    // Running on the queue waits for the blocks queued before. A child stops at the check below:
    // its blocks have run, but what they left unsaved is not pushed. Only the context without a
    // parent saves.
    m_queue.sync([this] {
        if (m_parent || !hasChanges())
            return;
        Error error;
        // A failed save is logged and the draining still ends, so closing the store does not hang
        // on it.
        if (!save(&error))
            consoleLog("Changes could not be saved before the store was closed: %@", error);
    });
}

} // namespace platform
