#pragma once

#include "EncryptedStore.h"
#include "FetchRequest.h"
#include "ManagedObject.h"
#include "ObjectID.h"
#include "platform/core/Error.h"
#include "platform/dispatch/SerialQueue.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace platform {

class PersistentStoreCoordinator;

// A scratch pad of records with its own serial queue (cheap: thousands may exist). A top-level context is
// connected to a coordinator and its save writes the store in one transaction; a child context has a parent
// context, and its save pushes its changes into the parent, so only the top-level save writes the file.
//
// Each context keeps one object per record (an identity map): a record fetched, reached through a relationship or
// looked up by ID is the same shared object. Reads see this context's unsaved changes over its parent's view,
// over the store. Every operation may be called from any thread (the context's lock serialises them); callers
// that need an order use performBlock/performBlockAndWait. Errors are returned, never thrown.
class ObjectContext : public std::enable_shared_from_this<ObjectContext>
{
    struct Private
    {
    };

public:
    ObjectContext(Private, const QString &label);
    ~ObjectContext();
    ObjectContext(const ObjectContext &) = delete;
    ObjectContext &operator=(const ObjectContext &) = delete;

    // A private-queue context.
    static std::shared_ptr<ObjectContext> create(const QString &label = QString());

    void setPersistentStoreCoordinator(const std::shared_ptr<PersistentStoreCoordinator> &coordinator);
    // The context's own coordinator, or its parent's.
    std::shared_ptr<PersistentStoreCoordinator> persistentStoreCoordinator() const;
    void setParentContext(const std::shared_ptr<ObjectContext> &parent);
    std::shared_ptr<ObjectContext> parentContext() const;

    const SerialQueue &queue() const { return m_queue; }
    // Runs `block` on the context's queue and returns at once; the context stays alive until it ran.
    void performBlock(std::function<void()> block);
    // Runs `block` on the context's queue and returns after it; runs at once when called from that queue.
    void performBlockAndWait(const std::function<void()> &block);

    // A new record of the entity, with its permanent ID. Nothing when the entity is unknown or no store is reached.
    [[nodiscard]] std::shared_ptr<ManagedObject> insertNewObject(const QString &entityName, Error *error = nullptr);
    template <typename T>
    [[nodiscard]] std::shared_ptr<T> insertNewObject(const QString &entityName, Error *error = nullptr)
    {
        return std::dynamic_pointer_cast<T>(insertNewObject(entityName, error));
    }

    // Marks a record deleted; relationships follow their delete rules (nullify or cascade).
    void deleteObject(const std::shared_ptr<ManagedObject> &object);
    // Deletes every record that the to-many `relationship` of `owner` names in the store, at once: one statement in a
    // transaction, no record read or made (for lists of many members whose entity has no other relationship).
    // Members inserted along the way and not saved yet go too. This context and every one above it forget those
    // records with their unsaved changes, and the owner's list, so each reads what the store now holds; a failure
    // changes nothing. Waits for a save of the top-level context in progress. Deletions asked for while another
    // runs share the next transaction (callers on other threads clearing their owners together: one write of the
    // index, not one each); when that transaction fails, each of them fails.
    [[nodiscard]] bool deleteMembersInStore(
        const std::shared_ptr<ManagedObject> &owner, const QString &relationship, Error *error = nullptr);

    bool hasChanges() const;
    // Writes the changes into the parent context, or through the store into the file. On failure the changes stay
    // and the error says why. Saves of one context run one at a time; while a top-level save waits for the store,
    // children may push and readers read (the records read the same), and what arrives meanwhile is left for the
    // next save.
    [[nodiscard]] bool save(Error *error = nullptr);
    // Counts every change this context has taken, made here or pushed by a child.
    quint64 changeCount() const;
    // Saves unless a save since has already written every change up to `count` (a changeCount() read after the
    // caller's own changes): callers that push and then save at about the same time share one write.
    [[nodiscard]] bool saveChangesThrough(quint64 count, Error *error = nullptr);

    // Records matching the request, seen through this context's changes.
    [[nodiscard]] std::optional<QList<std::shared_ptr<ManagedObject>>> executeFetchRequest(
        const FetchRequest &request, Error *error = nullptr);
    [[nodiscard]] std::optional<QList<ObjectID>> fetchObjectIDs(const FetchRequest &request, Error *error = nullptr);
    [[nodiscard]] std::optional<qint64> countForFetchRequest(const FetchRequest &request, Error *error = nullptr);
    // Records matching the request with their values, seen through this context's changes, in one read. No
    // record is registered in any context, so a bulk read (a vault loading every item) keeps nothing in memory.
    [[nodiscard]] std::optional<QList<ObjectSnapshot>> fetchSnapshots(
        const FetchRequest &request, Error *error = nullptr);
    // The same read answering only the request's propertiesToFetch() (which must name some; dotted paths through
    // to-one relationships allowed), by position: no map per record. Without unsaved changes the store reads them
    // with one statement, kept prepared for the next page of the same read. With `bytes`, the store copies the
    // binary values, and the text values as their stored bytes, into that one buffer (emptied first, its capacity
    // kept for reuse) and answers views of it (QByteArray::fromRawData), so a read makes no allocation per value:
    // they are valid only while the buffer is neither changed nor freed. A text value is then a QByteArray that
    // sqlite::textFromBytes() reads as the string a read without `bytes` answers (which a read through unsaved
    // changes answers in any case). With `spare` (the rows of an earlier read, taken), the store's read makes the
    // answer in its lists, emptied first with their capacity kept: a read page after page allocates its rows once.
    [[nodiscard]] std::optional<ObjectRows> fetchRowValues(
        const FetchRequest &request, Error *error = nullptr, QByteArray *bytes = nullptr, ObjectRows *spare = nullptr);
    // A reader of the store's committed records on a connection of its own (see EncryptedStore::RowReader), whose
    // fetchRowValues() answers what this context's would: nothing while the context or a parent has unsaved
    // changes, or when the store cannot open one. For a large read split over threads, one reader each.
    [[nodiscard]] std::unique_ptr<EncryptedStore::RowReader> openRowReader(Error *error = nullptr) const;
    // One record's values as this context sees them, without registering it; nothing and an error when the record
    // does not exist.
    [[nodiscard]] std::optional<QVariantMap> snapshotOfObjectWithID(const ObjectID &objectID, Error *error = nullptr);

    // The context's object for an ID, without reading the record (a fault when not yet read).
    std::shared_ptr<ManagedObject> objectWithID(const ObjectID &objectID);
    // The context's object for an ID, read; nothing and an error when the record does not exist.
    [[nodiscard]] std::shared_ptr<ManagedObject> existingObjectWithID(const ObjectID &objectID, Error *error = nullptr);
    // IDs are permanent from insertion on; kept for callers that ask explicitly.
    [[nodiscard]] bool obtainPermanentIDsForObjects(
        const QList<std::shared_ptr<ManagedObject>> &objects, Error *error = nullptr);

    QList<std::shared_ptr<ManagedObject>> registeredObjects() const;
    // Lets go of the context's objects for these records when they hold no unsaved change: a caller that wrote
    // many records and holds none of them any more keeps no memory for them. A later read makes a new object.
    // Loaded to-many lists that name one of them are let go as well (read again when next asked for).
    void releaseSavedObjects(const QList<ObjectID> &ids);
    // The members of loaded to-many lists this context holds in memory, over all its records.
    qsizetype heldMemberCount() const;
    std::shared_ptr<const ObjectModel> managedObjectModel() const;

private:
    friend class ManagedObject;
    friend class PersistentStoreCoordinator;

    // A record a top-level save hands to the store, with the values it writes.
    struct Written
    {
        std::shared_ptr<ManagedObject> object;
        QVariantMap values;
    };

    struct PushedChange
    {
        enum Kind { Inserted, Updated, Deleted };
        Kind kind;
        ObjectID id;
        QVariantMap values;
        QVariantMap originalToOne;
    };

    std::shared_ptr<EncryptedStore> store() const;
    void registerObject(const std::shared_ptr<ManagedObject> &object);
    void unregisterObject(const ObjectID &id);
    void unregisterObjects(const QList<ObjectID> &ids);
    std::shared_ptr<ManagedObject> makeObject(const ObjectID &id, const EntityDescription *entity);
    std::shared_ptr<ManagedObject> objectForID(const ObjectID &id);
    const EntityDescription *resolveEntity(const ObjectID &id);
    const EntityDescription *registeredEntity(const ObjectID &id);

    // Reading, through the parent chain.
    [[nodiscard]] bool fulfil(ManagedObject &object, Error *error);
    // `keep`: the store may cache the row for a context that registers the record.
    [[nodiscard]] bool snapshotFromParent(const ObjectID &id, QVariantMap &values, Error *error, bool keep = true);
    [[nodiscard]] bool snapshotForChild(const ObjectID &id, QVariantMap &values, Error *error, bool keep);
    [[nodiscard]] bool snapshotLocked(const ObjectID &id, QVariantMap &values, Error *error);
    bool chainHasChanges() const;
    static QVariantMap currentValues(const ManagedObject &object);
    QVariant currentValue(ManagedObject &object, const QString &key);
    ObjectID currentToOne(ManagedObject &object, const RelationshipDescription *relationship);
    [[nodiscard]] bool toManyMembers(
        ManagedObject &object, const RelationshipDescription *relationship, QList<ObjectID> &members, Error *error);
    [[nodiscard]] bool membersFromParent(
        const ObjectID &id, const RelationshipDescription *relationship, QList<ObjectID> &members, Error *error);
    [[nodiscard]] bool membersForChild(
        const ObjectID &id, const RelationshipDescription *relationship, QList<ObjectID> &members, Error *error);
    void adjustMembers(const ObjectID &id, const RelationshipDescription *relationship, QList<ObjectID> &members);

    // Writing.
    bool isWritable(const ManagedObject &object) const { return !object.m_deleted && !object.m_gone; }
    void markChanged(ManagedObject &object);
    bool setAttribute(ManagedObject &object, const QString &key, const QVariant &value);
    void setToOne(ManagedObject &object, const RelationshipDescription *relationship, const ObjectID &target,
        bool maintainInverse);
    void recordToOne(ManagedObject &object, const RelationshipDescription *relationship, const ObjectID &target);
    bool setToMany(ManagedObject &object, const RelationshipDescription *relationship, const QList<ObjectID> &targets);
    void deleteObjectLocked(ManagedObject &object);
    [[nodiscard]] std::optional<QList<ObjectID>> deleteMembersUp(
        const ObjectID &owner, const RelationshipDescription &relationship, Error *error);
    void forgetMembers(const ObjectID &owner, const RelationshipDescription &relationship, const QList<ObjectID> &gone);
    struct MemberDeletion;
    // Runs the deletions gathered at this (top-level) context in one transaction of the store, in its save turn.
    void runMemberDeletions(const QList<std::shared_ptr<MemberDeletion>> &deletions);
    class SaveTurn;
    [[nodiscard]] bool saveInTurn(SaveTurn &turn, Error *error);
    void forgetChanges(ManagedObject &object);
    void finishDeletion(ManagedObject &object);
    void settleWritten(ManagedObject &object, const QVariantMap &written, quint64 through);
    void applyChildChanges(const QList<PushedChange> &changes);
    void removeFromLoadedList(const ObjectID &owner, const RelationshipDescription *list, const ObjectID &member);
    void addToLoadedList(const ObjectID &owner, const RelationshipDescription *list, const ObjectID &member);

    // Fetching.
    bool relevantChanges(const FetchRequest &request, const EntityDescription *entity, bool &everything) const;
    [[nodiscard]] std::optional<QList<ObjectID>> fetchLocked(
        const FetchRequest &request, Error *error, bool prefetch = false);
    QVariantList keyPathValues(ManagedObject &object, const QString &keyPath);

    void drainForStoreRemoval();

    // The save turn (see SaveTurn): whether a save runs, and how far the changes are saved. A leaf lock.
    std::mutex m_saveStateMutex;
    std::condition_variable m_saveStateChanged;
    bool m_saving = false;
    quint64 m_savedThrough = 0; // every change counted up to here has been saved
    // Deletions of owners' members waiting for the store's next transaction, and whether one runs. A leaf lock.
    std::mutex m_deletionsMutex;
    std::condition_variable m_deletionsDone;
    QList<std::shared_ptr<MemberDeletion>> m_pendingDeletions;
    bool m_deleting = false;
    mutable std::recursive_mutex m_mutex;
    // Guards m_coordinator and m_parent, which are written under both locks: readers holding either see them
    // whole. Never held while taking another lock.
    mutable std::mutex m_linkMutex;
    SerialQueue m_queue;
    std::shared_ptr<PersistentStoreCoordinator> m_coordinator;
    std::shared_ptr<ObjectContext> m_parent;
    // Children register and leave in O(1): a context with thousands of children (a vault's items) never scans them.
    QHash<const ObjectContext *, std::weak_ptr<ObjectContext>> m_children;
    QHash<ObjectID, std::shared_ptr<ManagedObject>> m_registered;
    QSet<ObjectID> m_changed; // records with unsaved inserts, updates or deletions
    QSet<ObjectID> m_deletedIDs; // records whose deletion this context saved
    quint64 m_changeCount = 0; // changes taken so far (under m_mutex)
};

} // namespace platform
