// Saving in EncryptedStore: one exclusive transaction of INSERT, UPDATE and DELETE statements.
#include "EncryptedStore.h"

#include "ObjectStoreError.h"

#include <algorithm>
#include <map>
#include <memory>
#include <unordered_map>

using namespace platform;

namespace {

// Writes batches of record changes to an SQLite database and keeps the in-memory node cache in
// step with it. executeSaveRequest runs inserts, then updates, then deletes inside a single
// transaction; deleteRowsOfOwners removes the rows that point at given owners in a transaction of
// its own. Both take m_mutex first and touch m_nodeCache only after the transaction has succeeded,
// so a failed change leaves the cache as it was. The handlers called within a save expect m_mutex
// to be held and a transaction to be open, and stop at the first error.
std::mutex &saveObserverMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::function<void()> &saveObserver()
{
    static std::function<void()> observer;
    return observer;
}

} // namespace

// Replaces the one process-wide observer, shared by all stores; an empty function switches it off.
void EncryptedStore::setSaveObserverForTesting(std::function<void()> observer)
{
    std::lock_guard lock(saveObserverMutex());
    saveObserver() = std::move(observer);
}

bool EncryptedStore::executeSaveRequest(const SaveChangesRequest &request, Error *error)
{
    // Held to the end, through the observer call, the transaction and the cache update, so code
    // taking this mutex finds cache and database in agreement.
    std::lock_guard lock(m_mutex);
    std::function<void()> observer;
    {
        std::lock_guard observerLock(saveObserverMutex());
        // Copied out so that the call below runs without the observer mutex; an observer may
        // therefore replace itself. It still runs under m_mutex.
        observer = saveObserver();
    }
    if (observer)
        observer();
    if (!m_database.isOpen()) {
        setError(error, sqlite::makeError(SQLITE_MISUSE, QStringLiteral("the store is closed")));
        return false;
    }
    dropReleasedNodesLocked();
    // The cache follows the save only when it commits: the new values of the cached records written are gathered
    // apart and taken in then, so a save costs what it writes, not what the cache holds.
    QHash<ObjectID, QSNIncrementalStoreNode> updated;
    // The && chain fixes the order and skips the remaining handlers once one returns false, with
    // its error in e.
    const bool ok = performInTransaction(
        [&](Error *e) {
            return handleInsertedObjects(request, e) && handleUpdatedObjects(request, updated, e)
                && handleDeletedObjects(request, e);
        },
        error);
    if (ok) {
        // Updates go in before deletions come out: a record both updated and deleted in one
        // request must end up absent. Inserted records are not added here.
        for (auto it = updated.cbegin(); it != updated.cend(); ++it)
            m_nodeCache.insert(it.key(), it.value());
        for (const SaveChange &change : request.deletedObjects)
            m_nodeCache.remove(change.objectID);
    }
    return ok;
}

namespace {

// The statements of one save, each prepared once and run for every record that needs it.
class StatementCache
{
public:
    explicit StatementCache(const sqlite::Database &database)
        : m_database(database)
    { }
    // The SQL text is the key, so texts must match exactly to share a statement. The reference
    // stays good for the life of the cache, even while other statements are added. Callers reset a
    // statement after running it, since the next caller gets the same object.
    sqlite::Statement &statement(const QString &sql)
    {
        auto &slot = m_statements[sql];
        if (!slot)
            slot = std::make_unique<sqlite::Statement>(m_database, sql);
        return *slot;
    }

private:
    // Held by reference: the database must outlive the cache.
    const sqlite::Database &m_database;
    std::unordered_map<QString, std::unique_ptr<sqlite::Statement>> m_statements;
};

// Room in the connection's page cache for one large change, given back when it ends. Clearing an item's records
// rewrites thousands of pages (secure delete zeroes what it frees); in the default cache they spill to the
// database file mid-transaction, each spill costing a sync of the journal and pages read again later.
class LargeChangeCache
{
public:
    // Raises the limit only if the current one was read without error and is smaller. A size of
    // -2000 (KiB) has magnitude 2000, below 16384, so it is remembered and raised; -20000 is left
    // alone.
    explicit LargeChangeCache(sqlite::Database &database)
        : m_database(database)
    {
        // When no row comes back, the fallback kKiB fails the "smaller than" test below, so an
        // unknown size is never overwritten.
        sqlite::Statement current(database, QStringLiteral("PRAGMA cache_size;"));
        // Negative: KiB; positive: pages, of 1 KiB in our format.
        const qint64 size = current.step() ? current.columnInt64(0) : kKiB;
        // The query is finished before the size is changed, and its error, if there is one, leaves
        // the setting alone.
        if (current.finish().isNull() && std::abs(size) < kKiB) {
            m_previous = size;
            (void)m_database.exec("PRAGMA cache_size = -16384;");
        }
    }
    ~LargeChangeCache()
    {
        if (m_previous)
            (void)m_database.exec(QStringLiteral("PRAGMA cache_size = %1;").arg(*m_previous).toLatin1().constData());
    }
    // A copy would restore the old size a second time, possibly while the original still needs the
    // room.
    LargeChangeCache(const LargeChangeCache &) = delete;
    LargeChangeCache &operator=(const LargeChangeCache &) = delete;

private:
    static constexpr qint64 kKiB = 16384;
    sqlite::Database &m_database;
    // Empty means the size was not changed, so the destructor has nothing to restore.
    std::optional<qint64> m_previous;
};

} // namespace

// Builds the INSERT from the entity's stored properties, not from the values of one record, so a
// single statement serves all records of that entity. Stops at the first failing record.
bool EncryptedStore::handleInsertedObjects(const SaveChangesRequest &request, Error *error)
{
    // Per entity: its stored properties and its INSERT, made for the first record of the entity.
    struct Insert
    {
        QList<const PropertyDescription *> properties;
        std::unique_ptr<sqlite::Statement> statement;
    };
    std::unordered_map<const EntityDescription *, Insert> inserts;
    for (const SaveChange &change : request.insertedObjects) {
        const EntityDescription *entity = change.objectID.entity();
        // Creates an empty entry the first time an entity is seen; the null statement marks it as
        // still to be built.
        Insert &insert = inserts[entity];
        if (!insert.statement) {
            insert.properties = storedProperties(entity);
            // The ID column comes first, so it takes parameter 1 and property i takes parameter i
            // + 2. Properties a and b give ("id", "a", "b") VALUES(?, ?, ?), with b, at index 1,
            // bound as 3.
            QStringList columns { QStringLiteral("\"id\"") };
            QStringList marks { QStringLiteral("?") };
            for (const PropertyDescription *p : std::as_const(insert.properties)) {
                columns << QLatin1Char('"')
                        + (p->isRelationship() ? static_cast<const RelationshipDescription *>(p)->foreignKeyColumn()
                                               : p->name())
                        + QLatin1Char('"');
                marks << QStringLiteral("?");
            }
            QString sql;
            if (entity->superEntity()) {
                // The entity type is written into the SQL as a number, not bound. With type 3 the
                // values read (3, ?, ?, ?), so the parameter numbers are the same in both
                // branches.
                sql = QStringLiteral("INSERT INTO \"%1\" (\"_entityType\", %2) VALUES(%3, %4);")
                          .arg(tableNameForEntity(entity), columns.join(QStringLiteral(", ")))
                          .arg(entity->entityTypeNumber())
                          .arg(marks.join(QStringLiteral(", ")));
            } else {
                sql = QStringLiteral("INSERT INTO \"%1\" (%2) VALUES(%3);")
                          .arg(tableNameForEntity(entity), columns.join(QStringLiteral(", ")),
                              marks.join(QStringLiteral(", ")));
            }
            insert.statement = std::make_unique<sqlite::Statement>(m_database, sql);
        }
        sqlite::Statement &st = *insert.statement;
        st.bindInt64(1, static_cast<qint64>(change.objectID.referenceObject()));
        for (int i = 0; i < insert.properties.size(); ++i) {
            // A property missing from change.values is passed on as an invalid QVariant, not
            // skipped, because the statement is reused and each record must set every parameter
            // anew.
            if (!bindProperty(
                    insert.properties[i], change.values.value(insert.properties[i]->name()), st, i + 2, error))
                return false;
        }
        const Error e = st.runAndReset();
        if (!e.isNull()) {
            setError(error, e);
            return false;
        }
    }
    return true;
}

// Writes only the properties named in each change, and collects the new node of each cached record
// in updated. m_nodeCache is only read here; executeSaveRequest merges updated into it after the
// commit.
bool EncryptedStore::handleUpdatedObjects(
    const SaveChangesRequest &request, QHash<ObjectID, QSNIncrementalStoreNode> &updated, Error *error)
{
    StatementCache statements(m_database);
    for (const SaveChange &change : request.updatedObjects) {
        const EntityDescription *entity = change.objectID.entity();
        // The iterator is used until the end of this pass, which relies on m_nodeCache staying
        // unmodified throughout the loop.
        const auto node = std::as_const(m_nodeCache).constFind(change.objectID);
        const bool cached = node != m_nodeCache.cend();
        const quint64 version = cached ? node->version() + 1 : 1;
        QStringList assignments;
        QList<const PropertyDescription *> properties;
        QList<QVariant> values;
        for (auto it = change.values.constBegin(); it != change.values.constEnd(); ++it) {
            const PropertyDescription *p = entity->property(it.key());
            // Keys the entity doesn't know are ignored, not treated as errors.
            if (!p)
                continue;
            if (p->isRelationship()) {
                const auto *r = static_cast<const RelationshipDescription *>(p);
                // A to-many relationship has no column in this row; the other side holds the
                // foreign key.
                if (r->isToMany())
                    continue;
                assignments << QStringLiteral("\"%1\"=?").arg(r->foreignKeyColumn());
            } else {
                assignments << QStringLiteral("\"%1\"=?").arg(p->name());
            }
            // assignments, properties and values grow together: entry i of each describes the same
            // column, which the binding and the merge below depend on.
            properties << p;
            values << it.value();
        }
        // With nothing to store, the UPDATE is skipped, as SET needs at least one column. A cached
        // record still gets its next version.
        if (!assignments.isEmpty()) {
            sqlite::Statement &st
                = statements.statement(QStringLiteral("UPDATE \"%1\" SET %2 WHERE ID=?;")
                                           .arg(tableNameForEntity(entity), assignments.join(QStringLiteral(", "))));
            for (int i = 0; i < properties.size(); ++i) {
                if (!bindProperty(properties[i], values[i], st, i + 1, error))
                    return false;
            }
            // The ID is the last parameter: with two changed properties, they take 1 and 2 and the
            // ID takes 3.
            st.bindInt64(
                static_cast<int>(properties.size()) + 1, static_cast<qint64>(change.objectID.referenceObject()));
            const Error e = st.runAndReset();
            if (!e.isNull()) {
                setError(error, e);
                return false;
            }
        }
        if (cached) {
            QVariantMap merged = node->values();
            for (int i = 0; i < properties.size(); ++i) {
                // A cleared property is removed from the node's values, so there it shows as a
                // missing key, not as a null entry.
                if (!values[i].isValid() || values[i].isNull())
                    merged.remove(properties[i]->name());
                else
                    merged.insert(properties[i]->name(), values[i]);
            }
            // Changes a copy, so the cached node keeps its old values and version if a later
            // statement fails.
            QSNIncrementalStoreNode written = *node;
            written.updateWithValues(merged, version);
            updated.insert(change.objectID, written);
        }
    }
    return true;
}

bool EncryptedStore::handleDeletedObjects(const SaveChangesRequest &request, Error *error)
{
    // Per table, the deleted rows as runs of consecutive IDs, each run one statement: the records of an item
    // cleared together were made together, so clearing them is a few statements, not one per record. Every ID
    // of a run is in the request, so a run deletes nothing else.
    std::map<QString, std::vector<qint64>> rowsByTable;
    for (const SaveChange &change : request.deletedObjects)
        rowsByTable[tableNameForEntity(change.objectID.entity())].push_back(
            static_cast<qint64>(change.objectID.referenceObject()));
    for (auto &[table, rows] : rowsByTable) {
        // Runs are found by comparing neighbours, so the IDs must be sorted and free of
        // duplicates. 7, 3, 5, 4, 5 becomes 3, 4, 5, 7 and gives two statements: BETWEEN 3 AND 5,
        // then BETWEEN 7 AND 7. A repeated 5 left in would break a run in two.
        std::sort(rows.begin(), rows.end());
        rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
        sqlite::Statement st(m_database, QStringLiteral("DELETE FROM \"%1\" WHERE ID BETWEEN ? AND ?;").arg(table));
        for (size_t first = 0; first < rows.size();) {
            size_t last = first;
            while (last + 1 < rows.size() && rows[last + 1] == rows[last] + 1)
                ++last;
            st.bindInt64(1, rows[first]);
            st.bindInt64(2, rows[last]);
            const Error e = st.runAndReset();
            if (!e.isNull()) {
                setError(error, e);
                return false;
            }
            // last is never below first, so each pass moves on by at least one ID and the loop
            // ends.
            first = last + 1;
        }
    }
    return true;
}

// Returns the IDs of the deleted rows, entry i belonging to owners[i], or nullopt on failure. An
// owner without rows gets an empty list, as does a repeated owner, whose rows went with its first
// entry.
std::optional<QList<QList<ObjectID>>> EncryptedStore::deleteRowsOfOwners(const QList<OwnedRows> &owners, Error *error)
{
    for (const OwnedRows &owned : owners) {
        const EntityDescription *entity = owned.inverse->entity();
        // Accepts only an entity outside any hierarchy whose sole relationship is a to-one. The
        // inverse then has a foreign key column to search by, each row found can be given an ID of
        // this very entity, and no other relationship of the rows is passed over. All owners are
        // checked before anything is deleted.
        if (owned.inverse->isToMany() || entity->superEntity() || !entity->subEntities().isEmpty()
            || entity->relationships().size() != 1) {
            setError(error,
                sqlite::makeError(SQLITE_MISUSE,
                    QStringLiteral("the rows of %1 cannot be deleted by their owner").arg(entity->name())));
            return std::nullopt;
        }
    }
    std::lock_guard lock(m_mutex);
    if (!m_database.isOpen()) {
        setError(error, sqlite::makeError(SQLITE_MISUSE, QStringLiteral("the store is closed")));
        return std::nullopt;
    }
    QList<QList<ObjectID>> deleted(owners.size());
    // Declared after the lock and before the transaction, so the old cache size comes back once
    // the transaction is over but while m_mutex is still held.
    const LargeChangeCache roomForTheChange(m_database);
    const bool ok = performInTransaction(
        [&](Error *e) {
            StatementCache statements(m_database);
            for (qsizetype i = 0; i < owners.size(); ++i) {
                const EntityDescription *entity = owners[i].inverse->entity();
                const QString table = tableNameForEntity(entity);
                const QString column = owners[i].inverse->foreignKeyColumn();
                const qint64 ownerRow = static_cast<qint64>(owners[i].owner.referenceObject());
                // The IDs first, for the caches that hold their rows; then the rows, by the owner's indexed column.
                sqlite::Statement &ids = statements.statement(
                    QStringLiteral("SELECT \"id\" FROM \"%1\" WHERE \"%2\"=?;").arg(table, column));
                ids.bindInt64(1, ownerRow);
                while (ids.step())
                    deleted[i] << newObjectIDForEntity(entity, static_cast<quint64>(ids.columnInt64(0)));
                // step() returning false may mean the end of the rows or an error; reset() tells
                // which. It also ends the read before rows are deleted from the same table.
                Error failed = ids.reset();
                if (failed.isNull()) {
                    sqlite::Statement &rows
                        = statements.statement(QStringLiteral("DELETE FROM \"%1\" WHERE \"%2\"=?;").arg(table, column));
                    rows.bindInt64(1, ownerRow);
                    failed = rows.runAndReset();
                }
                if (!failed.isNull()) {
                    setError(e, failed);
                    return false;
                }
            }
            return true;
        },
        error);
    if (!ok)
        return std::nullopt;
    // Reached only after success; on failure the IDs gathered so far are discarded and the cached
    // nodes stay.
    for (const QList<ObjectID> &rows : std::as_const(deleted)) {
        for (const ObjectID &id : rows)
            m_nodeCache.remove(id);
    }
    return deleted;
}
