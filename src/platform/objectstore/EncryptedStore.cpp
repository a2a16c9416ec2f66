#include "EncryptedStore.h"

#include "platform/system/UserDefaults.h"

#include "ObjectStoreError.h"
#include "PersistentStoreCoordinator.h"
#include "SqlValue.h"
#include "platform/core/Console.h"
#include "platform/core/FileDescriptor.h"
#include "platform/crypto/CipherPrimitives.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QRegularExpression>
#include <QUuid>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace platform;

namespace {

std::atomic<EncryptedStore::CommitDurability> g_commitDurability { EncryptedStore::CommitDurability::Extra };

std::mutex &debugSourceMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::function<bool()> &debugSource()
{
    static std::function<bool()> source;
    return source;
}

// Read once per process, before the first statement.
bool sqlDebugEnabled()
{
    static std::once_flag token;
    static bool debug = false;
    std::call_once(token, [] {
        std::function<bool()> source;
        {
            std::lock_guard lock(debugSourceMutex());
            source = debugSource();
        }
        debug = source ? source()
                       : UserDefaults::standardUserDefaults().boolForKey(QStringLiteral("com.apple.CoreData.SQLDebug"));
    });
    return debug;
}

// SQLite calls REGEXP(pattern, text) for "text REGEXP pattern": the number of case-insensitive matches.
void dbsqliteRegExp(sqlite3_context *context, int argc, sqlite3_value **argv)
{
    if (argc != 2 || sqlite3_value_type(argv[0]) != SQLITE_TEXT || sqlite3_value_type(argv[1]) != SQLITE_TEXT) {
        sqlite3_result_int(context, 0);
        return;
    }
    auto *re = static_cast<QRegularExpression *>(sqlite3_get_auxdata(context, 0));
    if (!re) {
        const QString pattern = QString::fromUtf8(
            reinterpret_cast<const char *>(sqlite3_value_text(argv[0])), sqlite3_value_bytes(argv[0]));
        re = new QRegularExpression(pattern, QRegularExpression::CaseInsensitiveOption);
        sqlite3_set_auxdata(context, 0, re, [](void *p) { delete static_cast<QRegularExpression *>(p); });
        // SQLite may drop the data at once; fetch it back so we never use a deleted object.
        re = static_cast<QRegularExpression *>(sqlite3_get_auxdata(context, 0));
        if (!re) {
            sqlite3_result_int(context,
                SqlValue::regexpMatchCount(pattern,
                    QString::fromUtf8(
                        reinterpret_cast<const char *>(sqlite3_value_text(argv[1])), sqlite3_value_bytes(argv[1]))));
            return;
        }
    }
    if (!re->isValid()) {
        sqlite3_result_int(context, 0);
        return;
    }
    const QString text
        = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_value_text(argv[1])), sqlite3_value_bytes(argv[1]));
    int count = 0;
    auto it = re->globalMatch(text);
    while (it.hasNext()) {
        it.next();
        ++count;
    }
    sqlite3_result_int(context, count);
}

QByteArray archiveMetadata(const QVariantMap &metadata)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_4);
    out << metadata;
    return bytes;
}

bool unarchiveMetadata(const QByteArray &bytes, QVariantMap &metadata)
{
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_6_4);
    in >> metadata;
    return in.status() == QDataStream::Ok;
}

// Creates the missing folders of `folder` with mode 0700.
bool makePrivateFolders(const QString &folder)
{
    const QString absolute = QDir::cleanPath(QDir(folder).absolutePath());
    if (QFileInfo(absolute).isDir())
        return true;
    const QString parent = QFileInfo(absolute).path();
    if (parent != absolute && !makePrivateFolders(parent))
        return false;
    if (::mkdir(QFile::encodeName(absolute).constData(), 0700) != 0 && errno != EEXIST)
        return false;
    return QFileInfo(absolute).isDir();
}

// Creates an empty database file readable by its owner only; SQLite then starts a new database in it, and its
// journal files inherit the mode.
Error createPrivateFile(const QString &path)
{
    if (!makePrivateFolders(QFileInfo(path).path()))
        return Error::fromErrno(errno, QFileInfo(path).path(), true);
    const FileDescriptor fd(::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd)
        return Error::fromErrno(errno, path, true);
    return Error();
}

// Whether a store file exists at `path`. Only a missing file may become a new store: an empty file or one that is
// not a regular file is a damaged store. Opened without blocking, so a FIFO cannot hang the opening.
Error inspectExistingFile(const QString &path, bool *exists)
{
    *exists = false;
    const FileDescriptor fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat info
    {
    };
    if (!fd) {
        if (errno == ENOENT)
            return Error();
        // Something is there that cannot be read; SQLite reports it in its own words.
        *exists = true;
        return Error();
    }
    *exists = true;
    if (::fstat(fd.get(), &info) != 0)
        return Error::fromErrno(errno, path, false);
    if (!S_ISREG(info.st_mode))
        return sqlite::makeError(SQLITE_CANTOPEN, QStringLiteral("The store file is not a regular file."));
    if (info.st_size == 0)
        return sqlite::makeError(SQLITE_CORRUPT, QStringLiteral("The store file is empty."));
    return Error();
}

std::atomic<int> busyTimeout { EncryptedStore::kBusyTimeoutMilliseconds };

} // namespace

EncryptedStore::EncryptedStore(
    std::shared_ptr<const ObjectModel> model, const QString &path, const QVariantMap &options)
    : m_model(std::move(model))
    , m_path(path)
    , m_options(options)
{
    // The passphrase lives on only in memory that is wiped.
    const QString key = QString::fromLatin1(EncryptedStorePassphraseKey);
    if (m_options.contains(key) && m_options.value(key).isValid()) {
        m_passphrase = crypto::passwordBytes(m_options.value(key).toString());
        m_hasPassphrase = true;
    }
    m_options.remove(key);
}

EncryptedStore::~EncryptedStore()
{
    close();
}

std::shared_ptr<PersistentStoreCoordinator> EncryptedStore::makeStore(
    const QString &databasePath, const std::shared_ptr<const ObjectModel> &model, const QString &passphrase)
{
    return makeStore(databasePath, model, QVariantMap(), passphrase);
}

std::shared_ptr<PersistentStoreCoordinator> EncryptedStore::makeStore(const QString &databasePath,
    const std::shared_ptr<const ObjectModel> &model, const QVariantMap &options, const QString &passphrase)
{
    if (!model)
        return nullptr;
    QVariantMap all { { QString::fromLatin1(kMigratePersistentStoresAutomaticallyOption), true },
        { QString::fromLatin1(kInferMappingModelAutomaticallyOption), true },
        { QString::fromLatin1(EncryptedStorePassphraseKey), passphrase } };
    for (auto it = options.constBegin(); it != options.constEnd(); ++it)
        all.insert(it.key(), it.value());
    auto coordinator = PersistentStoreCoordinator::create(model);
    if (!coordinator->addPersistentStore(QString::fromLatin1(EncryptedStoreType), QString(), databasePath, all))
        return nullptr;
    return coordinator;
}

void EncryptedStore::setSQLDebugSource(std::function<bool()> source)
{
    std::lock_guard lock(debugSourceMutex());
    debugSource() = std::move(source);
}

void EncryptedStore::setBusyTimeoutForTesting(int milliseconds)
{
    busyTimeout = milliseconds;
}

QVariantMap EncryptedStore::metadata() const
{
    std::lock_guard lock(m_mutex);
    return m_metadata;
}

QString EncryptedStore::identifier() const
{
    std::lock_guard bookkeeping(m_bookkeepingMutex);
    return m_identifier;
}

void EncryptedStore::setIdentifierFromMetadata()
{
    std::lock_guard bookkeeping(m_bookkeepingMutex);
    m_identifier = m_metadata.value(QString::fromLatin1(kStoreUUIDKey)).toString();
}

bool EncryptedStore::isOpen() const
{
    std::lock_guard lock(m_mutex);
    return m_database.isOpen();
}

void EncryptedStore::dropPreparedStatements()
{
    m_rowValuesStatement.statement.reset();
    m_fetchStatement.statement.reset();
}

void EncryptedStore::close()
{
    std::lock_guard lock(m_mutex);
    dropPreparedStatements();
    m_database.close();
    m_passphrase.clear();
}

int EncryptedStore::cachedNodeCount() const
{
    std::lock_guard lock(m_mutex);
    dropReleasedNodesLocked();
    return static_cast<int>(m_nodeCache.size());
}

bool EncryptedStore::hasCachedNode(const ObjectID &objectID) const
{
    std::lock_guard lock(m_mutex);
    dropReleasedNodesLocked();
    return m_nodeCache.contains(objectID);
}

// ---- opening ----

bool EncryptedStore::loadMetadata(Error *error)
{
    std::lock_guard lock(m_mutex);
    if (m_database.isOpen())
        return true;
    bool existed = false;
    Error e = inspectExistingFile(m_path, &existed);
    if (!e.isNull()) {
        setError(error, e);
        return false;
    }
    if (!existed)
        e = createPrivateFile(m_path);
    bool ok = e.isNull() && openConnection(&e) && (existed || setNewFilePageSize(&e))
        && performInTransaction([this](Error *err) { return loadOrCreate(err); }, &e);
    if (!ok) {
        dropPreparedStatements();
        m_database.close();
        if (!existed) {
            QFile::remove(m_path);
            QFile::remove(m_path + QStringLiteral("-journal"));
        }
        setError(error, e);
        return false;
    }
    return true;
}

void EncryptedStore::setCommitDurability(CommitDurability durability)
{
    g_commitDurability.store(durability);
}

bool EncryptedStore::openConnection(Error *error)
{
    Error e = m_database.open(m_path);
    if (!e.isNull()) {
        setError(error, e);
        return false;
    }
    m_database.setTrace(sqlDebugEnabled());
    m_database.setBusyTimeout(busyTimeout);
    if (!configureDatabasePassphrase(error)) {
        dropPreparedStatements();
        m_database.close();
        return false;
    }
    // A commit ends with the unlink of its rollback journal; only once that unlink is on the disk can no power cut
    // roll the commit back, and the steps that rely on it (a hide's move into its holding folder, the erasure of
    // the plain copy, an unhide's removal of the vault copy) run once save() returns. EXTRA flushes the journal's
    // folder after the unlink (see platform/core/DurableSteps.h).
    const char *synchronous = g_commitDurability.load() == CommitDurability::Extra ? "PRAGMA synchronous = EXTRA;"
                                                                                   : "PRAGMA synchronous = FULL;";
    if (const Error pragma = m_database.exec(synchronous); !pragma.isNull()) {
        setError(error, pragma);
        dropPreparedStatements();
        m_database.close();
        return false;
    }
    const int rc = sqlite3_create_function(
        m_database.handle(), "REGEXP", 2, SQLITE_ANY, nullptr, dbsqliteRegExp, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        setError(error, sqlite::lastError(m_database.handle()));
        dropPreparedStatements();
        m_database.close();
        return false;
    }
    return true;
}

std::unique_ptr<EncryptedStore::RowReader> EncryptedStore::openRowReader(
    const std::shared_ptr<EncryptedStore> &store, Error *error)
{
    if (!store)
        return nullptr;
    std::unique_ptr<RowReader> reader(new RowReader(store));
    std::lock_guard lock(store->m_mutex); // the passphrase, and a store not closed meanwhile
    if (!store->m_database.isOpen()) {
        setError(error, sqlite::makeError(SQLITE_MISUSE, QStringLiteral("the store is closed")));
        return nullptr;
    }
    sqlite::Database &database = reader->m_database;
    Error e = database.open(store->m_path, sqlite::Database::Mode::ReadOnly);
    if (e.isNull()) {
        database.setTrace(sqlDebugEnabled());
        database.setBusyTimeout(busyTimeout);
        if (store->m_keyed)
            e = database.key(store->m_passphrase.view());
    }
    if (e.isNull()
        && sqlite3_create_function(
               database.handle(), "REGEXP", 2, SQLITE_ANY, nullptr, dbsqliteRegExp, nullptr, nullptr)
            != SQLITE_OK)
        e = sqlite::lastError(database.handle());
    if (!e.isNull()) {
        setError(error, e);
        return nullptr;
    }
    return reader;
}

bool EncryptedStore::setNewFilePageSize(Error *error)
{
    // Unkeyed stores (the vault index) hold records of a few kilobytes (an item with its picture): in pages of 4 KiB
    // each takes a page of its own, in 16 KiB five share one. It takes effect with the first table, outside a
    // transaction; a store made before keeps the size it has. Keyed stores have theirs from the cipher settings.
    return m_keyed || runStatement(QStringLiteral("PRAGMA page_size = 16384;"), error);
}

bool EncryptedStore::configureDatabasePassphrase(Error *error)
{
    if (!m_hasPassphrase) {
        m_keyed = false;
        return true;
    }
    const Error e = m_database.key(m_passphrase.view());
    if (!e.isNull()) {
        setError(error, e);
        return false;
    }
    m_keyed = true;
    return true;
}

bool EncryptedStore::loadOrCreate(Error *error)
{
    bool exists = false;
    if (!hasMetadataTable(&exists, error))
        return false;
    if (!exists) {
        if (!runStatement(QStringLiteral("CREATE TABLE \"meta\"(plist);"), error))
            return false;
        if (!initializeDatabaseWithModel(*m_model, error))
            return false;
        m_metadata
            = { { QString::fromLatin1(kStoreUUIDKey), QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() },
                  { QString::fromLatin1(kStoreTypeKey), QString::fromLatin1(EncryptedStoreType) },
                  // Recorded from the start so that a later model version can find the one the file was written with.
                  { QString::fromLatin1(kStoreModelVersionHashesKey), m_model->entityVersionHashesByName() } };
        if (!saveMetadata(error))
            return false;
        setIdentifierFromMetadata();
        return true;
    }

    sqlite::Statement select(m_database, QStringLiteral("SELECT plist FROM \"meta\" LIMIT 1;"));
    QByteArray bytes;
    const bool hasRow = select.step();
    if (hasRow)
        bytes = select.columnBlob(0);
    const Error e = select.finish();
    if (!e.isNull()) {
        setError(error, e);
        return false;
    }
    QVariantMap metadata;
    if (!hasRow || !unarchiveMetadata(bytes, metadata)) {
        setError(error, sqlite::makeError(SQLITE_CORRUPT, QStringLiteral("the store metadata cannot be read")));
        return false;
    }
    m_metadata = metadata;
    setIdentifierFromMetadata();

    if (!m_options.value(QString::fromLatin1(kMigratePersistentStoresAutomaticallyOption)).toBool()
        || !m_options.value(QString::fromLatin1(kInferMappingModelAutomaticallyOption)).toBool())
        return true;
    const QVariantMap stored = m_metadata.value(QString::fromLatin1(kStoreModelVersionHashesKey)).toMap();
    // Metadata without hashes is taken to be of the current model.
    if (stored.isEmpty() || stored == m_model->entityVersionHashesByName()) {
        createMissingIndexes(*m_model);
        return true;
    }
    const auto source = ObjectModel::modelMatchingVersionHashes(stored);
    if (!source) {
        setError(error,
            Error::make(ObjectStoreErrorCode::IncompatibleModel,
                QStringLiteral(
                    "The model used to open the store is incompatible with the one used to create the store.")));
        return false;
    }
    if (!migrateFromModel(*source, *m_model, error))
        return false;
    QVariantMap migrated = m_metadata;
    migrated.insert(QString::fromLatin1(kStoreModelVersionHashesKey), m_model->entityVersionHashesByName());
    m_metadata = migrated;
    return saveMetadata(error);
}

bool EncryptedStore::hasMetadataTable(bool *hasTable, Error *error)
{
    return this->hasTable(hasTable, QStringLiteral("meta"), error);
}

bool EncryptedStore::hasTable(bool *hasTable, const QString &name, Error *error)
{
    sqlite::Statement st(
        m_database, QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name=?;"));
    st.bindText(1, name);
    const bool hasRow = st.step();
    const qint64 count = hasRow ? st.columnInt64(0) : 0;
    const Error e = st.finish();
    if (!hasRow || !e.isNull()) {
        setError(error, e.isNull() ? sqlite::lastError(m_database.handle()) : e);
        return false;
    }
    *hasTable = count > 0;
    return true;
}

bool EncryptedStore::saveMetadata(Error *error)
{
    if (!runStatement(QStringLiteral("DELETE FROM \"meta\";"), error))
        return false;
    sqlite::Statement insert(m_database, QStringLiteral("INSERT INTO \"meta\" (plist) VALUES(?);"));
    insert.bindBlob(1, archiveMetadata(m_metadata));
    const Error e = insert.run();
    if (!e.isNull()) {
        setError(error, e);
        return false;
    }
    return true;
}

bool EncryptedStore::runStatement(const QString &sql, Error *error)
{
    sqlite::Statement st(m_database, sql);
    const Error e = st.run();
    if (!e.isNull()) {
        setError(error, e);
        return false;
    }
    return true;
}

bool EncryptedStore::performInTransaction(const std::function<bool(Error *)> &block, Error *error)
{
    Error e;
    if (!runStatement(QStringLiteral("BEGIN EXCLUSIVE;"), &e)) {
        setError(error, e);
        return false;
    }
    bool ok = block(&e);
    if (ok && !runStatement(QStringLiteral("COMMIT;"), &e))
        ok = false;
    if (!ok) {
        // The error of the failing statement stands; the rollback's own outcome does not replace it.
        Error ignored;
        (void)runStatement(QStringLiteral("ROLLBACK;"), &ignored);
        setError(error, e);
    }
    return ok;
}

// ---- re-keying ----

bool EncryptedStore::changePassphrase(const QString &passphrase)
{
    std::lock_guard lock(m_mutex);
    dropPreparedStatements(); // nothing prepared stays across a re-key
    const SecureBytes bytes = crypto::passwordBytes(passphrase);
    if (!m_database.isOpen() || !m_keyed || bytes.isEmpty())
        return false;
    const SecureBytes old = m_passphrase;
    if (sqlite3_rekey(m_database.handle(), bytes.constData(), static_cast<int>(bytes.size())) == SQLITE_OK) {
        // The codec answers OK even when its rewrite could not commit, so a second connection must read the
        // file with the new passphrase before the change counts.
        sqlite::Database check;
        bool verified = check.open(m_path).isNull();
        check.setBusyTimeout(busyTimeout);
        verified = verified && check.key(bytes.view()).isNull();
        if (verified) {
            sqlite::Statement st(check, QStringLiteral("SELECT COUNT(*) FROM sqlite_master;"));
            verified = st.run().isNull();
        }
        check.close();
        if (verified) {
            m_passphrase = bytes;
            return true;
        }
    }
    // A failed rewrite leaves the connection encrypting with the new key while the file holds the old one; start
    // it afresh under the old passphrase so that later writes stay readable.
    dropPreparedStatements();
    m_database.close();
    m_passphrase = old;
    Error ignored;
    if (!openConnection(&ignored))
        consoleLog("EncryptedStore: the database could not be reopened after a failed re-key: %@", ignored);
    return false;
}

// ---- IDs and registration ----

ObjectID EncryptedStore::newObjectIDForEntity(const EntityDescription *entity, quint64 reference) const
{
    return ObjectID(entity->shared(), identifier(), reference);
}

QString EncryptedStore::tableNameForEntity(const EntityDescription *entity)
{
    return entity->rootEntity()->name();
}

QString EncryptedStore::foreignKeyColumnForRelationship(const RelationshipDescription *relationship)
{
    return relationship->foreignKeyColumn();
}

QList<ObjectID> EncryptedStore::obtainPermanentIDsForObjects(const QList<ObjectID> &objectIDs)
{
    QList<ObjectID> ids;
    ids.reserve(objectIDs.size());
    for (const ObjectID &id : objectIDs) {
        if (!id.isTemporary()) {
            ids << id;
            continue;
        }
        const quint64 reference = nextObjectIDInTable(tableNameForEntity(id.entity()));
        ids << newObjectIDForEntity(id.entity(), reference);
    }
    return ids;
}

// Row numbers are handed out under the bookkeeping lock; only the first of a table reads the database, so an
// insertion does not wait for a save in progress (whose commit may wait for the disk).
quint64 EncryptedStore::nextObjectIDInTable(const QString &table)
{
    {
        std::lock_guard bookkeeping(m_bookkeepingMutex);
        if (const auto it = m_objectIDCache.find(table); it != m_objectIDCache.end())
            return ++it.value();
    }
    std::lock_guard lock(m_mutex);
    quint64 maximum = 0;
    sqlite::Statement st(m_database, QStringLiteral("SELECT MAX(ID) FROM \"%1\";").arg(table));
    if (st.step() && st.columnType(0) != SQLITE_NULL)
        maximum = static_cast<quint64>(st.columnInt64(0));
    if (!st.finish().isNull())
        maximum = 0;
    std::lock_guard bookkeeping(m_bookkeepingMutex);
    auto it = m_objectIDCache.find(table);
    if (it == m_objectIDCache.end())
        it = m_objectIDCache.insert(table, maximum);
    return ++it.value();
}

void EncryptedStore::managedObjectContextDidRegisterObjectsWithIDs(const QList<ObjectID> &objectIDs)
{
    std::lock_guard bookkeeping(m_bookkeepingMutex);
    for (const ObjectID &id : objectIDs)
        ++m_objectCountCache[id];
}

void EncryptedStore::managedObjectContextDidUnregisterObjectsWithIDs(const QList<ObjectID> &objectIDs)
{
    // A context lets records go while it saves or reads (under its own lock): the counts change under the
    // bookkeeping lock, and the cached values of records nobody holds now are dropped here only when no statement
    // or commit holds the store (which may be waiting for the disk), else by the next holder of the store's lock.
    QList<ObjectID> released;
    {
        std::lock_guard bookkeeping(m_bookkeepingMutex);
        for (const ObjectID &id : objectIDs) {
            auto it = m_objectCountCache.find(id);
            if (it == m_objectCountCache.end())
                continue;
            if (it.value() <= 1) {
                m_objectCountCache.erase(it);
                released << id;
            } else {
                --it.value();
            }
        }
        if (released.isEmpty())
            return;
        m_releasedNodes << released;
    }
    std::unique_lock lock(m_mutex, std::try_to_lock);
    if (lock.owns_lock())
        dropReleasedNodesLocked();
}

void EncryptedStore::dropReleasedNodesLocked() const
{
    std::lock_guard bookkeeping(m_bookkeepingMutex);
    // A record registered again since keeps its values: they are still the stored ones.
    for (const ObjectID &id : std::as_const(m_releasedNodes)) {
        if (!m_objectCountCache.contains(id))
            m_nodeCache.remove(id);
    }
    m_releasedNodes.clear();
}

// ---- reading ----

std::optional<QSNIncrementalStoreNode> EncryptedStore::newValuesForObjectWithID(
    const ObjectID &objectID, Error *error, bool keep)
{
    std::lock_guard lock(m_mutex);
    dropReleasedNodesLocked();
    if (const auto it = m_nodeCache.constFind(objectID); it != m_nodeCache.constEnd())
        return *it;
    const EntityDescription *entity = objectID.entity();
    const QList<const PropertyDescription *> properties = storedProperties(entity);
    QStringList columns;
    for (const PropertyDescription *p : properties) {
        columns << QLatin1Char('"')
                + (p->isRelationship() ? static_cast<const RelationshipDescription *>(p)->foreignKeyColumn()
                                       : p->name())
                + QLatin1Char('"');
    }
    if (columns.isEmpty())
        columns << QStringLiteral("ID");
    sqlite::Statement st(m_database,
        QStringLiteral("SELECT %1 FROM \"%2\" WHERE ID=?;")
            .arg(columns.join(QStringLiteral(", ")), tableNameForEntity(entity)));
    st.bindInt64(1, static_cast<qint64>(objectID.referenceObject()));
    QVariantMap values;
    const bool hasRow = st.step();
    if (hasRow) {
        for (int i = 0; i < properties.size(); ++i) {
            const QVariant value = valueForProperty(properties[i], st, i);
            if (value.isValid())
                values.insert(properties[i]->name(), value);
        }
    }
    const Error e = st.finish();
    if (!e.isNull() || !hasRow) {
        setError(error,
            e.isNull() ? Error::make(ObjectStoreErrorCode::ObjectNotFound,
                QStringLiteral("The record %1 does not exist.").arg(objectID.description()))
                       : e);
        return std::nullopt;
    }
    QSNIncrementalStoreNode node(objectID, values, 1);
    if (keep)
        m_nodeCache.insert(objectID, node);
    return node;
}

std::optional<QList<ObjectID>> EncryptedStore::newValueForRelationship(
    const RelationshipDescription &relationship, const ObjectID &objectID, Error *error)
{
    std::lock_guard lock(m_mutex);
    const EntityDescription *destination = relationship.destinationEntity();
    const bool typed = !destination->rootEntity()->subEntities().isEmpty();
    QString sql;
    bool readsTypes = false;
    if (!relationship.isToMany()) {
        sql = QStringLiteral("SELECT \"%1\" FROM \"%2\" WHERE ID=?")
                  .arg(relationship.foreignKeyColumn(), tableNameForEntity(objectID.entity()));
    } else {
        readsTypes = typed;
        sql = QStringLiteral("SELECT ID%1 FROM \"%2\" WHERE \"%3\"=?")
                  .arg(typed ? QStringLiteral(", \"_entityType\"") : QString(), tableNameForEntity(destination),
                      relationship.inverseRelationship()->foreignKeyColumn());
    }
    sqlite::Statement st(m_database, sql);
    st.bindInt64(1, static_cast<qint64>(objectID.referenceObject()));
    QList<ObjectID> ids;
    while (st.step()) {
        if (st.columnType(0) == SQLITE_NULL)
            continue;
        const EntityDescription *entity = destination;
        if (readsTypes && st.columnType(1) != SQLITE_NULL) {
            if (const auto *concrete = m_model->entityForTypeNumber(static_cast<quint32>(st.columnInt64(1))))
                entity = concrete;
        }
        ids << newObjectIDForEntity(entity, static_cast<quint64>(st.columnInt64(0)));
    }
    const Error e = st.finish();
    if (!e.isNull()) {
        setError(error, e);
        return std::nullopt;
    }
    if (!relationship.isToMany() && ids.size() > 1)
        ids = { ids.last() };
    return ids;
}

const EntityDescription *EncryptedStore::entityForObjectID(const ObjectID &objectID, Error *error)
{
    const EntityDescription *entity = objectID.entity();
    if (!entity || entity->rootEntity()->subEntities().isEmpty())
        return entity;
    std::lock_guard lock(m_mutex);
    sqlite::Statement st(
        m_database, QStringLiteral("SELECT \"_entityType\" FROM \"%1\" WHERE ID=?;").arg(tableNameForEntity(entity)));
    st.bindInt64(1, static_cast<qint64>(objectID.referenceObject()));
    const bool hasRow = st.step();
    const EntityDescription *concrete = entity->rootEntity();
    if (hasRow && st.columnType(0) != SQLITE_NULL) {
        if (const auto *e = m_model->entityForTypeNumber(static_cast<quint32>(st.columnInt64(0))))
            concrete = e;
    }
    const Error e = st.finish();
    if (!e.isNull() || !hasRow) {
        setError(error,
            e.isNull() ? Error::make(ObjectStoreErrorCode::ObjectNotFound,
                QStringLiteral("The record %1 does not exist.").arg(objectID.description()))
                       : e);
        return nullptr;
    }
    return concrete;
}
