#pragma once

#include "FetchRequest.h"
#include "ObjectID.h"
#include "ObjectModel.h"
#include "QSNIncrementalStoreNode.h"
#include "SaveChangesRequest.h"
#include "Sqlite.h"
#include "platform/core/Error.h"
#include "platform/crypto/SecureBytes.h"

#include <QHash>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace platform {
class PersistentStoreCoordinator;
}

// The object layer's store: one SQLite database (SQLCipher), one table per root entity, keyed with a passphrase
// or, without one, a plain SQLite file. Opened once by `loadMetadata`; every operation runs under the store's own
// lock, so contexts on any thread and `changePassphrase` on its caller's thread are serialised.
//
// File format: AES-256-CBC pages of 1024 bytes, keys from PBKDF2-HMAC-SHA1 with 4000 iterations over a random
// 16-byte salt at the head of the file, no page HMAC. Table layout: 'id' integer primary key (the row number of
// the record's ObjectID), '_entityType' (FNV-1a number of the concrete entity, when the root has sub-entities),
// one untyped column per attribute and one "<relationship>_id" column per relationship; an index on each indexed
// attribute and each to-one relationship's column. The one-row table "meta" holds the store's metadata (a
// QDataStream of a QVariantMap).
class EncryptedStore
{
public:
    static constexpr char EncryptedStoreType[] = "EncryptedStore";
    static constexpr char EncryptedStorePassphraseKey[] = "EncryptedStorePassphrase";
    static constexpr char EncryptedStoreErrorMessageKey[] = "EncryptedStoreErrorMessage";
    static constexpr char EncryptedStoreErrorDomain[] = "EncryptedStoreErrorDomain";

    EncryptedStore(std::shared_ptr<const platform::ObjectModel> model, const QString &path, const QVariantMap &options);
    ~EncryptedStore();
    EncryptedStore(const EncryptedStore &) = delete;
    EncryptedStore &operator=(const EncryptedStore &) = delete;

    // A coordinator over `model` with one store at `databasePath`, keyed with `passphrase`, migrating
    // automatically; `options` are laid over the defaults. Nothing when the store cannot be added.
    static std::shared_ptr<platform::PersistentStoreCoordinator> makeStore(const QString &databasePath,
        const std::shared_ptr<const platform::ObjectModel> &model, const QString &passphrase);
    static std::shared_ptr<platform::PersistentStoreCoordinator> makeStore(const QString &databasePath,
        const std::shared_ptr<const platform::ObjectModel> &model, const QVariantMap &options,
        const QString &passphrase);

    // How a commit is made durable. Extra (the default): the journal's folder is flushed after its unlink, so no
    // power cut rolls back a save that has returned. Full leaves that unlink to the file system's own time; it is
    // there for the benchmark that measures what Extra costs. Process-wide, for connections opened afterwards.
    enum class CommitDurability { Full, Extra };
    static void setCommitDurability(CommitDurability durability);

    QString type() const { return QString::fromLatin1(EncryptedStoreType); }
    const QString &path() const { return m_path; }
    const QVariantMap &options() const { return m_options; }
    QVariantMap metadata() const;
    // The store identifier of the metadata; the host of every URI of the store's IDs.
    QString identifier() const;
    const std::shared_ptr<const platform::ObjectModel> &model() const { return m_model; }

    // Opens, keys and prepares the database (creating or migrating it). On failure nothing is left open and a
    // file that did not exist before is removed again. An existing file that is empty or not a regular file is
    // a damaged store (SQLITE_CORRUPT, SQLITE_CANTOPEN) and is left untouched: only a missing file starts a new
    // store.
    [[nodiscard]] bool loadMetadata(platform::Error *error = nullptr);
    bool isOpen() const;
    // Closes the connection and wipes the passphrase; later operations fail.
    void close();

    // Permanent IDs for `objectIDs` in the same order: temporary IDs get the next row number of their table.
    QList<platform::ObjectID> obtainPermanentIDsForObjects(const QList<platform::ObjectID> &objectIDs);

    // The IDs matching a fetch request. With `prefetchValues` the records' values are read by the same statement
    // and cached for the contexts that register them.
    [[nodiscard]] std::optional<QList<platform::ObjectID>> executeFetchRequest(
        const platform::FetchRequest &request, platform::Error *error = nullptr, bool prefetchValues = false);
    // The IDs and values of the records matching a fetch request, read by one statement and cached nowhere.
    std::optional<QList<platform::ObjectSnapshot>> fetchSnapshots(
        const platform::FetchRequest &request, platform::Error *error = nullptr);
    // The IDs and the values of the request's propertiesToFetch() (which must name some) of the matching records,
    // by position, read by one statement and cached nowhere. The statement is kept prepared for the next read
    // of the same form, so reading a table page by page prepares it once. With `bytes`, binary and text values
    // are views of that buffer; with `spare`, the answer is made in its lists (see ObjectContext::fetchRowValues).
    std::optional<platform::ObjectRows> fetchRowValues(const platform::FetchRequest &request,
        platform::Error *error = nullptr, QByteArray *bytes = nullptr, platform::ObjectRows *spare = nullptr);
    [[nodiscard]] std::optional<qint64> countForFetchRequest(
        const platform::FetchRequest &request, platform::Error *error = nullptr);

    // A connection of its own to the store's file for reads beside the store's connection, so that a large read
    // can be split over threads: read-only, keyed like the store's, without SQLite's own lock (one thread at a
    // time uses it). Each read sees what was committed when it began. Closed when the reader goes; it keeps the
    // store (its model and identifier) alive meanwhile.
    class RowReader;
    // Nothing when the store is closed or the connection cannot be opened or keyed.
    static std::unique_ptr<RowReader> openRowReader(
        const std::shared_ptr<EncryptedStore> &store, platform::Error *error = nullptr);

    // Writes a save in one exclusive transaction; on failure nothing is written and the error is the failing
    // statement's.
    [[nodiscard]] bool executeSaveRequest(
        const platform::SaveChangesRequest &request, platform::Error *error = nullptr);
    // Deletes, in one transaction, for each owner every row whose to-one `inverse` names it (one statement per
    // owner, no record read), and answers the IDs deleted for each, in the owners' order; nothing is deleted for
    // any of them when any step fails. Refused for an entity that shares its table with others or has
    // relationships besides `inverse`, whose rules a row-by-row deletion would follow.
    struct OwnedRows
    {
        const platform::RelationshipDescription *inverse = nullptr;
        platform::ObjectID owner;
    };
    [[nodiscard]] std::optional<QList<QList<platform::ObjectID>>> deleteRowsOfOwners(
        const QList<OwnedRows> &owners, platform::Error *error = nullptr);

    // The row's values; cached for the contexts that register the record unless `keep` is false.
    std::optional<QSNIncrementalStoreNode> newValuesForObjectWithID(
        const platform::ObjectID &objectID, platform::Error *error = nullptr, bool keep = true);
    // A to-one relationship answers at most one ID (none: no related record); a to-many relationship its members.
    [[nodiscard]] std::optional<QList<platform::ObjectID>> newValueForRelationship(
        const platform::RelationshipDescription &relationship, const platform::ObjectID &objectID,
        platform::Error *error = nullptr);
    // The entity of the row behind `objectID`, read from '_entityType' when the ID's entity has sub-entities.
    [[nodiscard]] const platform::EntityDescription *entityForObjectID(
        const platform::ObjectID &objectID, platform::Error *error = nullptr);

    void managedObjectContextDidRegisterObjectsWithIDs(const QList<platform::ObjectID> &objectIDs);
    void managedObjectContextDidUnregisterObjectsWithIDs(const QList<platform::ObjectID> &objectIDs);

    // Re-keys the database. YES only when a second connection reads the schema with the new passphrase; when the
    // codec could not rewrite the file, the connection is reopened under the old passphrase and the answer is NO.
    bool changePassphrase(const QString &passphrase);

    // An ID of this store.
    platform::ObjectID newObjectIDForEntity(const platform::EntityDescription *entity, quint64 reference) const;

    static QString tableNameForEntity(const platform::EntityDescription *entity);
    static QString foreignKeyColumnForRelationship(const platform::RelationshipDescription *relationship);

    // Where the SQL trace switch "com.apple.CoreData.SQLDebug" is read from, once, before the first statement of
    // the process. By default the application's settings.
    static void setSQLDebugSource(std::function<bool()> source);

    // How long the store waits for a lock held by another connection (another process reading the file, say)
    // before an operation fails with SQLite's SQLITE_BUSY, never taken for a wrong passphrase.
    static constexpr int kBusyTimeoutMilliseconds = 5000;
    // Tests only: another timeout for the stores opened afterwards.
    static void setBusyTimeoutForTesting(int milliseconds);

    // Test hooks.
    int cachedNodeCount() const;
    bool hasCachedNode(const platform::ObjectID &objectID) const;
    // Runs inside every save of every store once the store's lock is held, before the transaction begins, so a
    // test can hold a save there; none by default (an empty function removes it).
    static void setSaveObserverForTesting(std::function<void()> observer);

private:
    struct WhereClause
    {
        QString query;
        QVariantList bindings;
    };
    struct FetchSQL
    {
        const platform::EntityDescription *entity = nullptr;
        QString table;
        QString joins;
        WhereClause where;
        QString order;
        bool distinct = false;
    };

    platform::sqlite::Database m_database;

    // Opening and metadata.
    [[nodiscard]] bool configureDatabasePassphrase(platform::Error *error);
    // The page size of a store file being made (unkeyed only); before its first table.
    [[nodiscard]] bool setNewFilePageSize(platform::Error *error);
    [[nodiscard]] bool openConnection(platform::Error *error);
    [[nodiscard]] bool hasMetadataTable(bool *hasTable, platform::Error *error);
    [[nodiscard]] bool hasTable(bool *hasTable, const QString &name, platform::Error *error);
    [[nodiscard]] bool saveMetadata(platform::Error *error);
    [[nodiscard]] bool performInTransaction(
        const std::function<bool(platform::Error *)> &block, platform::Error *error);
    [[nodiscard]] bool loadOrCreate(platform::Error *error);
    void setIdentifierFromMetadata();
    [[nodiscard]] bool runStatement(const QString &sql, platform::Error *error);

    // Tables and migration.
    [[nodiscard]] bool initializeDatabaseWithModel(const platform::ObjectModel &model, platform::Error *error);
    [[nodiscard]] bool createTableForEntity(const platform::EntityDescription *entity, platform::Error *error);
    [[nodiscard]] bool createIndexesForEntity(const platform::EntityDescription *entity, platform::Error *error);
    void createMissingIndexes(const platform::ObjectModel &model);
    [[nodiscard]] bool dropTableNamed(const QString &name, platform::Error *error);
    bool migrateFromModel(
        const platform::ObjectModel &source, const platform::ObjectModel &destination, platform::Error *error);
    [[nodiscard]] bool alterTableForSourceEntity(const platform::EntityDescription *source,
        const platform::EntityDescription *destination, platform::Error *error);
    static QStringList columnNamesForEntity(const platform::EntityDescription *entity);
    static QList<const platform::PropertyDescription *> storedProperties(const platform::EntityDescription *entity);

    // Values.
    [[nodiscard]] bool bindProperty(const platform::PropertyDescription *property, const QVariant &value,
        platform::sqlite::Statement &statement, int index, platform::Error *error) const;
    QVariant valueForProperty(
        const platform::PropertyDescription *property, const platform::sqlite::Statement &statement, int index) const;

    // Saving.
    quint64 nextObjectIDInTable(const QString &table);
    [[nodiscard]] bool handleInsertedObjects(const platform::SaveChangesRequest &request, platform::Error *error);
    // Writes the updates; the new values of the cached records among them go to `updated`, for the cache once the
    // save commits.
    [[nodiscard]] bool handleUpdatedObjects(const platform::SaveChangesRequest &request,
        QHash<platform::ObjectID, QSNIncrementalStoreNode> &updated, platform::Error *error);
    [[nodiscard]] bool handleDeletedObjects(const platform::SaveChangesRequest &request, platform::Error *error);

    // Fetching.
    [[nodiscard]] bool buildFetch(const platform::FetchRequest &request, FetchSQL &sql, platform::Error *error);
    [[nodiscard]] bool joinClause(const platform::FetchRequest &request, FetchSQL &sql, platform::Error *error);
    [[nodiscard]] bool whereClause(const platform::FetchRequest &request, FetchSQL &sql, platform::Error *error);
    [[nodiscard]] bool recursiveWhereClause(
        const platform::Predicate &predicate, FetchSQL &sql, WhereClause &out, platform::Error *error);
    [[nodiscard]] bool keyPathOperand(
        const QString &keyPath, const FetchSQL &sql, QString &operand, platform::Error *error);
    [[nodiscard]] bool orderClause(const platform::FetchRequest &request, FetchSQL &sql, platform::Error *error);
    static QString joinedTableNameForComponents(const QStringList &components);
    // One SELECT for a fetch request: the IDs, and with `values` every record's stored values.
    std::optional<QList<platform::ObjectID>> fetchRows(
        const platform::FetchRequest &request, QList<QVariantMap> *values, platform::Error *error);
    // Finalises the statements kept for the next read; under m_mutex.
    void dropPreparedStatements();
    // Drops the cached values of released records still unregistered; with m_mutex held.
    void dropReleasedNodesLocked() const;
    static void bindWhereClause(const WhereClause &where, platform::sqlite::Statement &statement);

    mutable std::recursive_mutex m_mutex;
    std::shared_ptr<const platform::ObjectModel> m_model;
    QString m_path;
    QVariantMap m_options; // without the passphrase, which is kept only in m_passphrase
    QVariantMap m_metadata;
    QString m_identifier;
    platform::SecureBytes m_passphrase; // the passphrase in force, UTF-8; wiped when the store closes
    bool m_hasPassphrase = false;
    bool m_keyed = false;

    // Guards the identifier, the row numbers handed out and the registration counts, so that inserting and
    // registering records never waits for a statement or a commit. Taken after m_mutex, never before it.
    mutable std::mutex m_bookkeepingMutex;
    QHash<QString, quint64> m_objectIDCache;
    QHash<platform::ObjectID, unsigned> m_objectCountCache;
    // Records no context holds any more whose cached values were not dropped at once, as a statement or commit
    // held the store's lock: dropped by the next holder of that lock (under the bookkeeping lock).
    mutable QList<platform::ObjectID> m_releasedNodes;
    mutable QHash<platform::ObjectID, QSNIncrementalStoreNode> m_nodeCache; // under m_mutex
    // A read's last statement, kept for the next read of the same text (a table read page by page, the records of
    // each item of a request); reset after each run so it holds no lock on the file.
    struct KeptStatement
    {
        std::unique_ptr<platform::sqlite::Statement> statement;
        QString text;
        // The kept statement when `sql` is its text, else a new one prepared and kept in its place.
        platform::sqlite::Statement &prepare(const platform::sqlite::Database &database, const QString &sql);
    };
    // fetchRowValues()' and fetchRows()' statements, under m_mutex; finalised before the connection closes or is
    // re-keyed (dropPreparedStatements()).
    KeptStatement m_rowValuesStatement;
    KeptStatement m_fetchStatement;
    // Where fetchRowValues() put each binary or text value in its buffer, under m_mutex: kept with its capacity, so a
    // read page after page writes into memory it has used already.
    struct PlacedValue
    {
        qsizetype value;
        qsizetype offset;
        qsizetype size;
    };
    std::vector<PlacedValue> m_placedValues;
    // fetchRowValues() on `database` with its kept statement and its list of placed values, for IDs of the store
    // `identifier`: under m_mutex for the store's connection, by a RowReader for its own.
    std::optional<platform::ObjectRows> readRowValues(const platform::sqlite::Database &database, KeptStatement &kept,
        std::vector<PlacedValue> &placed, const QString &identifier, const platform::FetchRequest &request,
        platform::Error *error, QByteArray *bytes, platform::ObjectRows *spare);
};

class EncryptedStore::RowReader
{
public:
    ~RowReader();
    RowReader(const RowReader &) = delete;
    RowReader &operator=(const RowReader &) = delete;
    // As EncryptedStore::fetchRowValues, on this connection.
    std::optional<platform::ObjectRows> fetchRowValues(const platform::FetchRequest &request,
        platform::Error *error = nullptr, QByteArray *bytes = nullptr, platform::ObjectRows *spare = nullptr);
    // The IDs of the first and the last record (by row number) of the entity's table; nothing when the table is
    // empty or cannot be read.
    std::optional<std::pair<platform::ObjectID, platform::ObjectID>> rowRange(
        const QString &entityName, platform::Error *error = nullptr);
    // The ID of row `reference` of the entity's table, whether or not the row exists (a bound for a predicate).
    platform::ObjectID objectID(const QString &entityName, quint64 reference) const;

private:
    friend class EncryptedStore;
    explicit RowReader(std::shared_ptr<EncryptedStore> store);
    std::shared_ptr<EncryptedStore> m_store;
    QString m_identifier;
    platform::sqlite::Database m_database;
    KeptStatement m_statement;
    std::vector<PlacedValue> m_placed;
};
