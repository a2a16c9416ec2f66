/*
 * Exercises an encrypted SQLite object store end to end and then checks its file from outside. A
 * typical test opens a context over a path and passphrase, inserts and saves objects, closes the
 * store, and inspects what is left through a separate SQLite connection, the sqlcipher shell in
 * its own process, OpenSSL, or the bytes and modes of the file. Reopening the same path then shows
 * what a second run would find, and equal digests before and after show that nothing was written.
 * Lock tests shorten the busy timeout through a static call, which they make before opening the
 * store so that a refusal comes quickly.
 */
#include "ObjectStoreTestModels.h"
#include "platform/objectstore/JournalBufferVfs.h"
#include "platform/objectstore/ObjectStoreError.h"
#include "platform/objectstore/Sqlite.h"
#include "platform/system/UserDefaults.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryFile>
#include <QUuid>

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

using namespace platform;
using namespace objectstoretest;

namespace {

// Rows of `sql` on a connection of our own, columns joined by '|'.
QStringList rawQuery(const QString &path, const QString &passphrase, const QString &sql)
{
    // This connection is separate from the store's, so it sees only what has been committed and
    // none of the values the store holds in memory. Tests also use it to change rows without the
    // store knowing.
    sqlite::Database db;
    EXPECT_TRUE(db.open(path).isNull());
    // Null and empty differ here: a null passphrase leaves the connection unkeyed for a plain
    // file, while any other value is handed to key(). Keying has to come before the first
    // statement, because SQLCipher needs the key to read page one.
    if (!passphrase.isNull()) {
        EXPECT_TRUE(db.key(passphrase.toUtf8()).isNull());
    }
    sqlite::Statement st(db, sql);
    QStringList rows;
    while (st.step()) {
        QStringList columns;
        for (int i = 0; i < sqlite3_column_count(st.handle()); ++i)
            columns << st.columnText(i);
        rows << columns.join(QLatin1Char('|'));
    }
    // step() answering false ends the loop on a failure as well as after the last row, so the
    // error is taken from finish(). Without this check a broken query would look like an empty
    // result.
    const Error e = st.finish();
    EXPECT_TRUE(e.isNull()) << e.description().toStdString();
    return rows;
}

// Column names of a table, sorted.
QStringList columnsOf(const QString &path, const QString &table)
{
    QStringList names;
    for (const QString &row :
        rawQuery(path, QStringLiteral("secret"), QStringLiteral("PRAGMA table_info('%1')").arg(table)))
        names << row.section(QLatin1Char('|'), 1, 1);
    names.sort();
    return names;
}

// Hashes the raw file, not its decrypted content. SQLCipher encrypts a page under a fresh IV each
// time it writes it, so even rewriting identical rows changes the digest; equal digests therefore
// mean that no page was written.
QByteArray fileDigest(const QString &path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

// Runs the sqlcipher shell on `path` with `script` on its standard input; answers stdout + stderr.
QString sqlcipherShell(const QString &path, const QString &script)
{
    QProcess shell;
    // The shell reports SQL errors on stderr while rows go to stdout. Merging the two lets callers
    // look for either in one string.
    shell.setProcessChannelMode(QProcess::MergedChannels);
    shell.start(QStringLiteral("sqlcipher"), { path });
    EXPECT_TRUE(shell.waitForStarted());
    shell.write(script.toUtf8());
    // Closing the input gives the shell its end of file, on which it exits. Left open, the shell
    // would wait for more SQL and waitForFinished() would run into its ten seconds.
    shell.closeWriteChannel();
    EXPECT_TRUE(shell.waitForFinished(10000));
    return QString::fromUtf8(shell.readAll());
}

// Gives the shell the key and the cipher settings the store's files use; they must match or page
// one does not decrypt. The key comes first and the settings follow before any statement reads the
// file. The passphrase is put between single quotes as it is, so it must not contain one.
QString keyScript(const QString &passphrase)
{
    return QStringLiteral("PRAGMA key = '%1';\nPRAGMA kdf_iter = 4000;\nPRAGMA cipher_use_hmac = OFF;\n"
                          "PRAGMA cipher_page_size = 1024;\n")
        .arg(passphrase);
}

// The note is only inserted, not saved: callers save the context themselves, which lets them
// decide which notes share one transaction.
std::shared_ptr<ManagedObject> insertNote(const std::shared_ptr<ObjectContext> &context, const QString &title)
{
    auto note = context->insertNewObject(QStringLiteral("NVNoteManagedObject"));
    EXPECT_TRUE(note);
    note->setValue(QStringLiteral("title"), title);
    return note;
}

// Sorting makes the result independent of the order in which a fetch answers, so expected lists in
// the tests are written alphabetically and not in order of insertion.
QStringList titles(const QList<std::shared_ptr<ManagedObject>> &objects)
{
    QStringList list;
    for (const auto &o : objects)
        list << o->value(QStringLiteral("title")).toString();
    list.sort();
    return list;
}

} // namespace

TEST(EncryptedStore, NewFileGetsMetaAndOneTablePerRootEntityWithPrivateModes)
{
    // Neither folder of "new/deeper" is made by the test, so opening has to create them before the
    // file; their mode is checked at the end.
    const QString path = databasePath(QStringLiteral("new/deeper/store.db"));
    auto context = openContext(hierarchyModel(), path);
    ASSERT_TRUE(context);

    // SQLite orders names by byte value, so capitals come before small letters and "meta" is last.
    // The exact list also shows that no further table is created, for instance one for a
    // sub-entity.
    EXPECT_EQ(rawQuery(path, QStringLiteral("secret"),
                  QStringLiteral("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name")),
        QStringList({ QStringLiteral("A"), QStringLiteral("Owner"), QStringLiteral("meta") }));
    // Attributes of the whole hierarchy share the root's table, _entityType tells the rows apart,
    // and the to-one relationship r becomes the column r_id. The underscore sorts before small
    // letters, which puts _entityType first.
    EXPECT_EQ(columnsOf(path, QStringLiteral("A")),
        QStringList({ QStringLiteral("_entityType"), QStringLiteral("id"), QStringLiteral("r_id"), QStringLiteral("x"),
            QStringLiteral("y"), QStringLiteral("z") }));
    EXPECT_EQ(rawQuery(path, QStringLiteral("secret"), QStringLiteral("SELECT count(*) FROM meta")),
        QStringList { QStringLiteral("1") });

    const QVariantMap metadata = storeOf(context)->metadata();
    EXPECT_EQ(metadata.value(QString::fromLatin1(kStoreTypeKey)).toString(), QStringLiteral("EncryptedStore"));
    EXPECT_FALSE(QUuid(metadata.value(QString::fromLatin1(kStoreUUIDKey)).toString()).isNull());

    // Qt reports owner and current user as separate bits, so both pairs are expected when the test
    // owns the file. Group and other bits must be absent. The stat() calls below check the same
    // through the plain mode bits.
    EXPECT_EQ(QFileInfo(path).permissions() & 0x7777,
        QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    struct stat st
    {
    };
    // The folder needs 0700 and not 0600, since without the execute bit its owner could not reach
    // the file inside.
    ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(path).path()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(EncryptedStore, ReopeningWithTheSamePassphraseChangesNothing)
{
    const QString path = databasePath();
    QString identifier;
    {
        auto context = openContext(notesModel(), path);
        ASSERT_TRUE(context);
        insertNote(context, QStringLiteral("kept"));
        ASSERT_TRUE(context->save());
        identifier = storeOf(context)->identifier();
        // The store is closed before the digest is taken, so the bytes hashed are those at rest
        // and a later difference can only come from the second opening.
        closeStore(context);
    }
    const QByteArray before = fileDigest(path);
    auto context = openContext(notesModel(), path);
    ASSERT_TRUE(context);
    EXPECT_EQ(storeOf(context)->identifier(), identifier);
    EXPECT_EQ(titles(fetchAll(context, QStringLiteral("NVNoteManagedObject"))), QStringList { QStringLiteral("kept") });
    // Digesting after the close covers the whole second session: opening, reading the identifier,
    // fetching and closing. Any of these starting a write that commits would change the bytes.
    closeStore(context);
    EXPECT_EQ(fileDigest(path), before);
}

TEST(EncryptedStore, WrongPassphraseFailsWithSQLitesErrorAndLeavesTheFileAlone)
{
    const QString path = databasePath();
    {
        auto context = openContext(notesModel(), path);
        ASSERT_TRUE(context);
        insertNote(context, QStringLiteral("a"));
        ASSERT_TRUE(context->save());
        closeStore(context);
    }
    const QByteArray before = fileDigest(path);
    Error error;
    // A wrong key is not noticed when it is set but when page one is first read and does not
    // decrypt to a database header. SQLite then answers SQLITE_NOTADB, which the store passes on
    // in its own error.
    EXPECT_FALSE(openContext(notesModel(), path, QStringLiteral("wrong"), &error));
    EXPECT_EQ(error.domain, QString::fromLatin1(kSQLiteErrorDomain));
    EXPECT_EQ(error.code, SQLITE_NOTADB);
    EXPECT_FALSE(
        error.userInfo.value(QString::fromLatin1(EncryptedStore::EncryptedStoreErrorMessageKey)).toString().isEmpty());
    // Without any passphrase the encrypted file is no database either.
    EXPECT_FALSE(openContext(notesModel(), path, QString(), &error));
    EXPECT_EQ(error.code, SQLITE_NOTADB);
    EXPECT_EQ(fileDigest(path), before);
}

TEST(EncryptedStore, EmptyPassphraseCannotKeyAndCreatesNothing)
{
    const QString path = databasePath();
    Error error;
    // An empty passphrase is not a null one: null asks for a plain store, while "" asks for
    // encryption with nothing to derive a key from. That must fail before a file exists, or the
    // failure would leave an unusable file behind.
    EXPECT_FALSE(openContext(notesModel(), path, QStringLiteral(""), &error));
    EXPECT_FALSE(error.isNull());
    EXPECT_FALSE(QFileInfo::exists(path));
}

TEST(EncryptedStore, SqlcipherShellReadsOurFileWithThePassphraseOnly)
{
    const QString path = databasePath();
    {
        auto context = openContext(notesModel(), path, QStringLiteral("pass word"));
        ASSERT_TRUE(context);
        insertNote(context, QStringLiteral("first note"));
        insertNote(context, QStringLiteral("second note"));
        ASSERT_TRUE(context->save());
        closeStore(context);
    }
    const QString good = sqlcipherShell(path,
        keyScript(QStringLiteral("pass word"))
            + QStringLiteral("SELECT title FROM NVNoteManagedObject ORDER BY id;\n"));
    // The shell prints one row per line, so this single substring checks both titles, their order
    // by id and that nothing stands between them.
    EXPECT_TRUE(good.contains(QStringLiteral("first note\nsecond note"))) << good.toStdString();

    const QString bad = sqlcipherShell(
        path, keyScript(QStringLiteral("other")) + QStringLiteral("SELECT title FROM NVNoteManagedObject;\n"));
    EXPECT_FALSE(bad.contains(QStringLiteral("first note")));
    // The absence of the titles alone would also hold if the shell had failed to start or to find
    // the table. The message pins the reason to the key.
    EXPECT_TRUE(bad.contains(QStringLiteral("file is encrypted or is not a database"))) << bad.toStdString();
}

TEST(EncryptedStore, PageOneDecryptsWithOpenSSLAlone)
{
    const QString path = databasePath();
    {
        auto context = openContext(notesModel(), path, QStringLiteral("secret"));
        ASSERT_TRUE(context);
        closeStore(context);
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray page = file.read(1024);
    ASSERT_EQ(page.size(), 1024);
    // In an encrypted file the first 16 bytes hold the salt in place of the SQLite magic string,
    // which is why the key can be derived from the file and the passphrase alone.
    EXPECT_NE(page.left(16), QByteArray("SQLite format 3\0", 16));

    // PBKDF2-HMAC-SHA1 over the salt (the first 16 bytes), 4000 iterations; AES-256-CBC over bytes 16..1007 with the
    // IV in the last 16 bytes (the page's reserved space, no HMAC).
    unsigned char key[32];
    ASSERT_EQ(PKCS5_PBKDF2_HMAC_SHA1(
                  "secret", 6, reinterpret_cast<const unsigned char *>(page.constData()), 16, 4000, sizeof key, key),
        1);
    // A page is 1024 bytes: 16 of salt, 992 encrypted, 16 of IV, so the IV starts at 16 + 992 =
    // 1008. Only page one gives up its first bytes to the salt.
    const auto *iv = reinterpret_cast<const unsigned char *>(page.constData() + 1008);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    ASSERT_EQ(EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, iv), 1);
    // 992 bytes are exactly 62 AES blocks and carry no padding. With padding left on, OpenSSL
    // would hold back the last block for the final call, and the length below would be 976.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    unsigned char plain[992];
    int length = 0;
    ASSERT_EQ(
        EVP_DecryptUpdate(ctx, plain, &length, reinterpret_cast<const unsigned char *>(page.constData() + 16), 992), 1);
    EVP_CIPHER_CTX_free(ctx);
    ASSERT_EQ(length, 992);
    // The SQLite header from byte 16 on: page size 1024, file format 1/1, 16 reserved bytes, payload fractions.
    const unsigned char expected[] = { 0x04, 0x00, 1, 1, 16, 64, 32, 32 };
    EXPECT_EQ(
        QByteArray(reinterpret_cast<const char *>(plain), 8), QByteArray(reinterpret_cast<const char *>(expected), 8));
}

TEST(EncryptedStore, WithoutPassphraseTheStoreIsPlainSQLite)
{
    const QString path = databasePath(QStringLiteral("tabula"));
    {
        auto context = openContext(notesModel(), path, QString());
        ASSERT_TRUE(context);
        insertNote(context, QStringLiteral("plain"));
        ASSERT_TRUE(context->save());
        // A plain store has no key to replace, so the change is refused and the file stays plain,
        // as the magic string read below confirms.
        EXPECT_FALSE(storeOf(context)->changePassphrase(QStringLiteral("any")));
        closeStore(context);
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.read(16), QByteArray("SQLite format 3\0", 16));
    const QString out = sqlcipherShell(path, QStringLiteral("SELECT title FROM NVNoteManagedObject;\n"));
    EXPECT_TRUE(out.contains(QStringLiteral("plain"))) << out.toStdString();
}

TEST(EncryptedStore, NoSecondSQLiteLibraryIsMapped)
{
    // The store is opened first so that whatever libraries it needs are mapped by the time the map
    // is read. Two SQLite copies in one process would not share their bookkeeping of POSIX locks,
    // and a file closed by one could drop the locks held by the other.
    auto context = openContext(notesModel(), databasePath());
    ASSERT_TRUE(context);
    QFile maps(QStringLiteral("/proc/self/maps"));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    const QByteArray text = maps.readAll();
    EXPECT_TRUE(text.contains("libsqlcipher"));
    EXPECT_FALSE(text.contains("libsqlite3"));
}

// ---- values ----

struct ValueCase
{
    const char *name;
    const char *key;
    // The value as set and the value as read back are kept apart because the store widens types:
    // the integer cases come back as qint64 and a float as double.
    QVariant value;
    QVariant expected; // as read back; invalid means "no value"
    // The quoted form shows the storage class as well as the value: 0 is an integer, 0.0 a real,
    // '' an empty text, X'..' a blob and NULL nothing at all. A null pointer skips this check
    // where the stored encoding is not laid down.
    const char *stored; // quote() of the column
};

// GoogleTest finds this by the type of its argument and prints the case name on a failure;
// otherwise it would dump the bytes of the struct.
void PrintTo(const ValueCase &c, std::ostream *os)
{
    *os << c.name;
}

class EncryptedStoreValues : public ::testing::TestWithParam<ValueCase>
{
};

TEST_P(EncryptedStoreValues, RoundTripThroughTheFile)
{
    const ValueCase c = GetParam();
    const QString path = databasePath();
    ObjectID id;
    {
        auto context = openContext(allTypesModel(), path);
        ASSERT_TRUE(context);
        auto record = context->insertNewObject(QStringLiteral("Record"));
        ASSERT_TRUE(record->setValue(QString::fromLatin1(c.key), c.value));
        Error error;
        ASSERT_TRUE(context->save(&error)) << error.description().toStdString();
        id = record->objectID();
        // Closing the store in between makes the second context read the value from the file and
        // not from anything the first one kept in memory.
        closeStore(context);
    }
    if (c.stored) {
        // The attribute name is also the column name. It stands in double quotes as an identifier,
        // so quote() receives the column's content.
        EXPECT_EQ(rawQuery(path, QStringLiteral("secret"),
                      QStringLiteral("SELECT quote(\"%1\") FROM Record").arg(QString::fromLatin1(c.key))),
            QStringList { QString::fromUtf8(c.stored) });
    }
    auto context = openContext(allTypesModel(), path);
    ASSERT_TRUE(context);
    // The ID travels as its URI and is resolved by the new coordinator, so the case also covers
    // finding a record again from a stored reference.
    auto record = context->existingObjectWithID(
        context->persistentStoreCoordinator()->managedObjectIDForURIRepresentation(id.URIRepresentation()));
    ASSERT_TRUE(record);
    const QVariant read = record->value(QString::fromLatin1(c.key));
    EXPECT_EQ(read.isValid(), c.expected.isValid());
    if (c.expected.isValid()) {
        // QVariant compares numbers across types, so an int and a qint64 of the same value would
        // count as equal. The type is compared separately to catch that.
        EXPECT_EQ(read.metaType(), c.expected.metaType());
        EXPECT_EQ(read, c.expected);
    }
}

// Cases sit at edges where a conversion would show. -32768 and 2147483647 are the ends of 16 and
// 32 bits. -9007199254740993 is -(2^53 + 1), which a double cannot hold, so it fails if the value
// passes through one. Dates are stored as seconds in a real: 1500 ms becomes 1.5 and the epoch
// 0.0, which must not be taken for no value. An empty string must stay apart from null. Test names
// may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Types, EncryptedStoreValues,
    ::testing::Values(ValueCase { "Int16", "i16", QVariant(-32768), QVariant::fromValue<qint64>(-32768), "-32768" },
        ValueCase { "Int32", "i32", QVariant(2147483647), QVariant::fromValue<qint64>(2147483647), "2147483647" },
        ValueCase { "Int64", "i64", QVariant::fromValue<qint64>(-9007199254740993LL),
            QVariant::fromValue<qint64>(-9007199254740993LL), "-9007199254740993" },
        ValueCase { "Double", "dbl", QVariant(0.1), QVariant(0.1), "0.1" },
        ValueCase { "Float", "flt", QVariant(1.5f), QVariant(1.5), "1.5" },
        ValueCase {
            "String", "str", QVariant(QStringLiteral("Grüße ✓")), QVariant(QStringLiteral("Grüße ✓")), "'Grüße ✓'" },
        ValueCase { "EmptyStringIsNotNull", "str", QVariant(QString(QLatin1String(""))),
            QVariant(QString(QLatin1String(""))), "''" },
        ValueCase { "BooleanTrueIsOne", "flag", QVariant(true), QVariant(true), "1" },
        ValueCase { "BooleanFalseIsZero", "flag", QVariant(false), QVariant(false), "0" },
        ValueCase { "DateAtEpochIsZero", "date", QVariant(QDateTime::fromMSecsSinceEpoch(0, Qt::UTC)),
            QVariant(QDateTime::fromMSecsSinceEpoch(0, Qt::UTC)), "0.0" },
        ValueCase { "DateWithFraction", "date", QVariant(QDateTime::fromMSecsSinceEpoch(1500, Qt::UTC)),
            QVariant(QDateTime::fromMSecsSinceEpoch(1500, Qt::UTC)), "1.5" },
        ValueCase { "Binary", "data", QVariant(QByteArray("\x00\x01\xff", 3)), QVariant(QByteArray("\x00\x01\xff", 3)),
            "X'0001FF'" },
        ValueCase { "Transformable", "archived", QVariant(QVariantMap { { QStringLiteral("k"), 7 } }),
            QVariant(QVariantMap { { QStringLiteral("k"), 7 } }), nullptr },
        ValueCase { "NothingIsNull", "str", QVariant(), QVariant(), "NULL" }),
    [](const ::testing::TestParamInfo<ValueCase> &info) { return std::string(info.param.name); });

TEST(EncryptedStore, EmptyTransformableBlobReadsAsNoValue)
{
    const QString path = databasePath();
    {
        auto context = openContext(allTypesModel(), path);
        ASSERT_TRUE(context);
        // Only i16 is set, so the row exists with archived still NULL. The context holds the
        // inserted object until the save, although the test keeps no pointer to it.
        context->insertNewObject(QStringLiteral("Record"))->setValue(QStringLiteral("i16"), 1);
        ASSERT_TRUE(context->save());
        closeStore(context);
    }
    // An empty blob is not NULL in SQLite, so the reader meets a value with no bytes to unpack. It
    // has to treat that as no value and not as a failed record.
    rawQuery(path, QStringLiteral("secret"), QStringLiteral("UPDATE Record SET archived = X''"));
    auto context = openContext(allTypesModel(), path);
    const auto records = fetchAll(context, QStringLiteral("Record"));
    ASSERT_EQ(records.size(), 1);
    EXPECT_FALSE(records.first()->value(QStringLiteral("archived")).isValid());
}

TEST(EncryptedStore, AValueThatCannotBeStoredFailsTheWholeSave)
{
    const QString path = databasePath();
    auto context = openContext(allTypesModel(), path);
    ASSERT_TRUE(context);
    // This record is valid on its own. It is there to show that a save is all or nothing: it must
    // not reach the table while the other one fails.
    context->insertNewObject(QStringLiteral("Record"))->setValue(QStringLiteral("str"), QStringLiteral("fine"));
    auto bad = context->insertNewObject(QStringLiteral("Record"));
    // The largest 16-bit value is 32767. setValue() takes 40000 here without a check by the test;
    // it is the save that refuses it with SQLITE_MISMATCH.
    bad->setValue(QStringLiteral("i16"), 40000); // beyond 16 bits

    Error error;
    EXPECT_FALSE(context->save(&error));
    EXPECT_EQ(error.domain, QString::fromLatin1(kSQLiteErrorDomain));
    EXPECT_EQ(error.code, SQLITE_MISMATCH);
    // The changes stay pending after a refusal, so correcting the one value is enough: the next
    // save writes both records, and the count goes from 0 to 2.
    EXPECT_TRUE(context->hasChanges());
    EXPECT_EQ(rawQuery(path, QStringLiteral("secret"), QStringLiteral("SELECT count(*) FROM Record")),
        QStringList { QStringLiteral("0") });

    bad->setValue(QStringLiteral("i16"), 400);
    ASSERT_TRUE(context->save(&error)) << error.description().toStdString();
    EXPECT_EQ(rawQuery(path, QStringLiteral("secret"), QStringLiteral("SELECT count(*) FROM Record")),
        QStringList { QStringLiteral("2") });

    // A string where a date belongs is refused the same way.
    bad->setValue(QStringLiteral("date"), QStringLiteral("yesterday"));
    EXPECT_FALSE(context->save(&error));
    EXPECT_EQ(error.code, SQLITE_MISMATCH);
}

// ---- deleting ----

// The records of one owner, deleted together, leave the table in a few statements (runs of consecutive IDs). Records
// of another owner made between them stay, and a deletion the database refuses part-way leaves every row and every
// record as it was.
TEST(EncryptedStore, DeletingAnOwnersRecordsRemovesExactlyThoseRowsOrNoneAtAll)
{
    const QString path = databasePath();
    auto context = openContext(hierarchyModel(), path);
    ASSERT_TRUE(context);
    auto mine = context->insertNewObject(QStringLiteral("Owner"));
    auto theirs = context->insertNewObject(QStringLiteral("Owner"));
    // Mine in three runs of IDs, theirs in the gaps and after.
    QList<std::shared_ptr<ManagedObject>> myRecords;
    QStringList theirNames;
    for (int i = 0; i < 40; ++i) {
        // Mine are 0 to 9, 15 and 20 to 29, which makes 10 + 1 + 10 = 21 records. Theirs are 10 to
        // 14, 16 to 19 and 30 to 39, which makes 19. A deletion by range that reached across a gap
        // would take some of theirs.
        const bool isMine = i < 10 || i == 15 || (i >= 20 && i < 30);
        auto record = context->insertNewObject(QStringLiteral("A"));
        record->setValue(QStringLiteral("x"), QStringLiteral("record %1").arg(i));
        record->setRelatedObject(QStringLiteral("r"), isMine ? mine : theirs);
        if (isMine)
            myRecords << record;
        else
            theirNames << QStringLiteral("record %1").arg(i);
    }
    ASSERT_TRUE(context->save());
    // Ordering by ID gives the records in order of insertion, since IDs grow, so the result can be
    // compared directly with theirNames.
    const auto rows = [&path](const QString &where) {
        return rawQuery(
            path, QStringLiteral("secret"), QStringLiteral("SELECT x FROM A WHERE %1 ORDER BY ID").arg(where));
    };
    const QString mineWhere = QStringLiteral("r_id = %1").arg(mine->objectID().referenceObject());
    const QString theirsWhere = QStringLiteral("r_id = %1").arg(theirs->objectID().referenceObject());
    ASSERT_EQ(rows(mineWhere).size(), 21);

    // The last of my records cannot be deleted: the whole save is refused and nothing is gone.
    rawQuery(path, QStringLiteral("secret"),
        QStringLiteral("CREATE TRIGGER keep BEFORE DELETE ON A WHEN old.x = 'record 29' BEGIN SELECT RAISE(ABORT, "
                       "'kept'); END"));
    // Record 29 is the last of the third run, so deletions of the earlier runs can already have
    // succeeded when the trigger fires. RAISE(ABORT) undoes only the statement it stops, so the
    // earlier ones come back only if the store rolls back the whole transaction.
    for (const auto &record : std::as_const(myRecords))
        context->deleteObject(record);
    Error error;
    EXPECT_FALSE(context->save(&error));
    EXPECT_EQ(rows(mineWhere).size(), 21);
    EXPECT_EQ(rows(theirsWhere), theirNames);
    // The deletions are still pending, which is why the save after dropping the trigger needs no
    // second round of deleteObject().
    EXPECT_TRUE(context->hasChanges());

    rawQuery(path, QStringLiteral("secret"), QStringLiteral("DROP TRIGGER keep"));
    ASSERT_TRUE(context->save(&error)) << error.description().toStdString();
    EXPECT_EQ(rows(mineWhere), QStringList());
    EXPECT_EQ(rows(theirsWhere), theirNames);
    // Deleting the records must not reach their owner: both Owner rows remain, including the one
    // whose records are all gone.
    EXPECT_EQ(rawQuery(path, QStringLiteral("secret"), QStringLiteral("SELECT count(*) FROM Owner")),
        QStringList { QStringLiteral("2") });

    // Reopened, the store agrees.
    closeStore(context);
    auto reopened = openContext(hierarchyModel(), path);
    ASSERT_TRUE(reopened);
    EXPECT_EQ(fetchAll(reopened, QStringLiteral("A")).size(), theirNames.size());
}

// ---- row IDs ----

TEST(EncryptedStore, RowIDsGrowWithinAProcessAndRestartAboveTheHighestStored)
{
    const QString path = databasePath();
    const auto row = [](const std::shared_ptr<ManagedObject> &o) { return o->objectID().referenceObject(); };
    {
        auto context = openContext(notesModel(), path);
        ASSERT_TRUE(context);
        auto first = insertNote(context, QStringLiteral("1"));
        ASSERT_TRUE(context->save());
        auto second = insertNote(context, QStringLiteral("2"));
        ASSERT_TRUE(context->save());
        // The IDs run 1, 2, then 3 after the deletion of 2, because the counter in memory does not
        // go back. Once 3 is deleted too and the store is reopened, the highest stored ID is 1, so
        // the next one is 2.
        EXPECT_EQ(row(first), 1u);
        EXPECT_EQ(row(second), 2u);
        context->deleteObject(second);
        ASSERT_TRUE(context->save());
        EXPECT_EQ(row(insertNote(context, QStringLiteral("3"))), 3u); // not handed out again in this process
        ASSERT_TRUE(context->save());
        // The third note was inserted without keeping a pointer, so its object is fetched through
        // an ID built from its entity and row number.
        context->deleteObject(context->objectWithID(
            storeOf(context)->newObjectIDForEntity(notesModel()->entity(QStringLiteral("NVNoteManagedObject")), 3)));
        ASSERT_TRUE(context->save());
        closeStore(context);
    }
    auto context = openContext(notesModel(), path);
    ASSERT_TRUE(context);
    // The ID is read before any save: it is assigned at insertion, from the highest row found in
    // the file.
    EXPECT_EQ(row(insertNote(context, QStringLiteral("again"))), 2u);
}

// ---- migration ----

namespace {

std::shared_ptr<const ObjectModel> notesVersion(int version)
{
    // Notes are looked up by title; the index must survive the rebuild.
    QList<AttributeDefinition> note { { QStringLiteral("title"), AttributeType::String, QString(), true } };
    QList<EntityDefinition> entities;
    // Version 1 has body; any other has pinned in its place, which changes the columns of Note and
    // forces a rebuild of its table. Version 2 also adds the table Tag, and version 3 the entity
    // Unregistered, whose model no test here registers.
    if (version == 1) {
        note << AttributeDefinition { QStringLiteral("body"), AttributeType::String };
    } else {
        note << AttributeDefinition { QStringLiteral("pinned"), AttributeType::Boolean };
    }
    entities << EntityDefinition { QStringLiteral("Note"), note,
        { { QStringLiteral("group"), QStringLiteral("Group"), QStringLiteral("notes") } } };
    entities << EntityDefinition { QStringLiteral("Group"), { { QStringLiteral("name"), AttributeType::String } },
        { { QStringLiteral("notes"), QStringLiteral("Note"), QStringLiteral("group"), true } } };
    if (version == 2)
        entities << EntityDefinition { QStringLiteral("Tag"), { { QStringLiteral("label"), AttributeType::String } } };
    if (version == 3)
        entities << EntityDefinition { QStringLiteral("Unregistered"), {} };
    return ObjectModel::create(QStringLiteral("Notes"), entities);
}

} // namespace

TEST(EncryptedStore, MigrationRebuildsChangedTablesAndKeepsIDsAndRelationships)
{
    const auto v1 = notesVersion(1);
    const auto v2 = notesVersion(2);
    // The file records which model it was written with, and the store looks that model up among
    // the registered versions to migrate from it. Only the old one needs registering; the new one
    // is passed to openContext().
    ObjectModel::registerVersion(v1);
    const QString path = databasePath();
    QUrl noteURI, groupURI;
    {
        auto context = openContext(v1, path);
        ASSERT_TRUE(context);
        auto group = context->insertNewObject(QStringLiteral("Group"));
        group->setValue(QStringLiteral("name"), QStringLiteral("Work"));
        // These notes have no values and no group. They check that rows full of nulls survive the
        // rebuild, and they bring the table to the four notes counted at the end.
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(context->insertNewObject(QStringLiteral("Note")));
        auto note = context->insertNewObject(QStringLiteral("Note"));
        note->setValue(QStringLiteral("title"), QStringLiteral("kept"));
        note->setValue(QStringLiteral("body"), QStringLiteral("dropped"));
        note->setRelatedObject(QStringLiteral("group"), group);
        ASSERT_TRUE(context->save());
        noteURI = note->objectID().URIRepresentation();
        groupURI = group->objectID().URIRepresentation();
        closeStore(context);
    }

    auto context = openContext(v2, path);
    ASSERT_TRUE(context);
    auto coordinator = context->persistentStoreCoordinator();
    auto note = context->existingObjectWithID(coordinator->managedObjectIDForURIRepresentation(noteURI));
    ASSERT_TRUE(note);
    EXPECT_EQ(note->value(QStringLiteral("title")).toString(), QStringLiteral("kept"));
    // The column is new, so old rows have no value in it. It must read as no value and not as
    // false.
    EXPECT_FALSE(note->value(QStringLiteral("pinned")).isValid());
    auto group = note->relatedObject(QStringLiteral("group"));
    ASSERT_TRUE(group);
    // The relationship is stored as the group's row ID, so it survives only if the rebuild copies
    // the IDs unchanged. Both URIs, taken before the migration, must still lead to the same
    // records.
    EXPECT_EQ(group->objectID().URIRepresentation(), groupURI);
    EXPECT_EQ(group->relatedObjects(QStringLiteral("notes")), QList<std::shared_ptr<ManagedObject>> { note });
    note->setValue(QStringLiteral("pinned"), true);
    context->insertNewObject(QStringLiteral("Tag"))->setValue(QStringLiteral("label"), QStringLiteral("new"));
    ASSERT_TRUE(context->save());
    // The hashes in the file have to be those of the new model once the migration is done. A store
    // left with the old hashes would be migrated again at each opening.
    EXPECT_EQ(storeOf(context)->metadata().value(QString::fromLatin1(kStoreModelVersionHashesKey)).toMap(),
        v2->entityVersionHashesByName());
    closeStore(context);

    EXPECT_EQ(columnsOf(path, QStringLiteral("Note")),
        QStringList(
            { QStringLiteral("group_id"), QStringLiteral("id"), QStringLiteral("pinned"), QStringLiteral("title") }));
    // SQLite drops a table's indexes together with the table, so a rebuild has to create them
    // anew: one for the to-one column and one for the attribute marked as indexed.
    EXPECT_EQ(
        rawQuery(path, QStringLiteral("secret"),
            QStringLiteral("SELECT name FROM sqlite_master WHERE type='index' AND tbl_name='Note' ORDER BY name")),
        QStringList({ QStringLiteral("Note_group_id_index"), QStringLiteral("Note_title_index") }));
    // In LIKE an underscore matches any one character, so both are escaped to mean themselves. No
    // table or index whose name starts with _T_ may be left after the migration.
    EXPECT_EQ(rawQuery(path, QStringLiteral("secret"),
                  QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name LIKE '\\_T\\_%' ESCAPE '\\'")),
        QStringList { QStringLiteral("0") });

    // Opening again with the same model migrates nothing more.
    const QByteArray before = fileDigest(path);
    auto again = openContext(v2, path);
    ASSERT_TRUE(again);
    EXPECT_EQ(fetchAll(again, QStringLiteral("Note")).size(), 4);
    closeStore(again);
    EXPECT_EQ(fileDigest(path), before);
}

TEST(EncryptedStore, RebuildingATableKeepsTheEntityTypeOfSubEntityRows)
{
    // Both versions have B as a sub-entity of A, so rows of B live in A's table. Adding w to A
    // changes that table and makes it be rebuilt with the rows of B inside.
    const auto version = [](bool withW) {
        QList<AttributeDefinition> a { { QStringLiteral("x"), AttributeType::String } };
        if (withW)
            a << AttributeDefinition { QStringLiteral("w"), AttributeType::Integer64 };
        return ObjectModel::create(QStringLiteral("Shapes"),
            { { QStringLiteral("A"), a },
                { QStringLiteral("B"), { { QStringLiteral("z"), AttributeType::String } }, {}, QStringLiteral("A") } });
    };
    const auto v1 = version(false);
    ObjectModel::registerVersion(v1);
    const QString path = databasePath();
    {
        auto context = openContext(v1, path);
        ASSERT_TRUE(context);
        context->insertNewObject(QStringLiteral("A"))->setValue(QStringLiteral("x"), QStringLiteral("a"));
        auto b = context->insertNewObject(QStringLiteral("B"));
        b->setValue(QStringLiteral("x"), QStringLiteral("b"));
        b->setValue(QStringLiteral("z"), QStringLiteral("zed"));
        ASSERT_TRUE(context->save());
        closeStore(context);
    }
    auto context = openContext(version(true), path);
    ASSERT_TRUE(context);
    // A fetch of B selects by the entity type stored in the row. Had the rebuild lost it, this
    // would find nothing or answer the record as an A.
    const auto bs = fetchAll(context, QStringLiteral("B"));
    ASSERT_EQ(bs.size(), 1);
    EXPECT_EQ(bs.first()->entity()->name(), QStringLiteral("B"));
    EXPECT_EQ(bs.first()->value(QStringLiteral("z")).toString(), QStringLiteral("zed"));
    // Fetching A includes its sub-entities, so the expected two are the plain A and the B.
    EXPECT_EQ(fetchAll(context, QStringLiteral("A")).size(), 2);
}

TEST(EncryptedStore, AStoreOfAnUnknownModelVersionDoesNotOpen)
{
    const QString path = databasePath();
    {
        // Creating a store needs no registered model, only migrating from one does. The file
        // therefore carries version 3 while nobody can say later how its tables were laid out.
        auto context = openContext(notesVersion(3), path);
        ASSERT_TRUE(context);
        closeStore(context);
    }
    const QByteArray before = fileDigest(path);
    Error error;
    // The failure has to come before the first write: the digest taken above must still match, so
    // that a program that knows the version can open the file afterwards.
    EXPECT_FALSE(openContext(notesVersion(2), path, QStringLiteral("secret"), &error));
    EXPECT_EQ(error.code, ObjectStoreErrorCode::IncompatibleModel);
    EXPECT_EQ(fileDigest(path), before);

    // Without automatic migration the model is not compared.
    auto coordinator = PersistentStoreCoordinator::create(notesVersion(2));
    // The coordinator is used directly because the options here hold the passphrase alone, while
    // openContext() also asks for automatic migration.
    EXPECT_TRUE(coordinator->addPersistentStore(QString::fromLatin1(EncryptedStore::EncryptedStoreType), QString(),
        path, { { QString::fromLatin1(EncryptedStore::EncryptedStorePassphraseKey), QStringLiteral("secret") } }));
}

// ---- passphrase changes ----

TEST(EncryptedStore, ChangedPassphraseOpensTheFileAndTheOldOneNoLonger)
{
    const QString path = databasePath();
    {
        auto context = openContext(notesModel(), path, QStringLiteral("old"));
        ASSERT_TRUE(context);
        insertNote(context, QStringLiteral("survives"));
        ASSERT_TRUE(context->save());
        // A null passphrase would mean turning the store into a plain one. That is refused and
        // leaves the old key in place for the real change on the next line.
        EXPECT_FALSE(storeOf(context)->changePassphrase(QString()));
        EXPECT_TRUE(storeOf(context)->changePassphrase(QStringLiteral("new")));
        // Saving after the change shows that the open connection goes on with the new key. Had it
        // still written pages under the old one, the reopened file could not be read in full.
        insertNote(context, QStringLiteral("after"));
        ASSERT_TRUE(context->save());
        closeStore(context);
    }
    EXPECT_FALSE(openContext(notesModel(), path, QStringLiteral("old")));
    auto context = openContext(notesModel(), path, QStringLiteral("new"));
    ASSERT_TRUE(context);
    EXPECT_EQ(titles(fetchAll(context, QStringLiteral("NVNoteManagedObject"))),
        QStringList({ QStringLiteral("after"), QStringLiteral("survives") }));
}

TEST(EncryptedStore, RekeyIsRefusedWhileAnotherConnectionHoldsALockAndTheFileStaysUsable)
{
    EncryptedStore::setBusyTimeoutForTesting(100);
    const QString path = databasePath();
    {
        auto context = openContext(notesModel(), path, QStringLiteral("old"));
        ASSERT_TRUE(context);
        insertNote(context, QStringLiteral("before"));
        ASSERT_TRUE(context->save());

        sqlite::Database other;
        ASSERT_TRUE(other.open(path).isNull());
        ASSERT_TRUE(other.key("old").isNull());
        // BEGIN IMMEDIATE takes the write lock without changing anything. Changing the passphrase
        // rewrites every page and needs that lock, so it is refused after the 100 ms timeout.
        ASSERT_TRUE(other.exec("BEGIN IMMEDIATE;").isNull());
        EXPECT_FALSE(storeOf(context)->changePassphrase(QStringLiteral("new")));
        ASSERT_TRUE(other.exec("COMMIT;").isNull());
        other.close();

        // After the refusal the connection has to be back on the old key. Had it kept the new one,
        // this save would mix pages of two keys in one file.
        insertNote(context, QStringLiteral("after"));
        Error error;
        ASSERT_TRUE(context->save(&error)) << error.description().toStdString();
        closeStore(context);
    }
    EXPECT_FALSE(openContext(notesModel(), path, QStringLiteral("new")));
    auto context = openContext(notesModel(), path, QStringLiteral("old"));
    ASSERT_TRUE(context);
    EXPECT_EQ(titles(fetchAll(context, QStringLiteral("NVNoteManagedObject"))),
        QStringList({ QStringLiteral("after"), QStringLiteral("before") }));
    // integrity_check walks the whole database, so it also touches pages the fetch did not need
    // and would find one written under another key.
    EXPECT_EQ(rawQuery(path, QStringLiteral("old"), QStringLiteral("PRAGMA integrity_check")),
        QStringList { QStringLiteral("ok") });
}

// A read's statement is kept for the next read of the same form: kept, it must hold nothing on the file, and a read
// of the same form later sees what was written meanwhile.
TEST(EncryptedStore, AReadKeptForTheNextHoldsNoLockAndSeesLaterWrites)
{
    EncryptedStore::setBusyTimeoutForTesting(100);
    const QString path = databasePath();
    auto context = openContext(notesModel(), path);
    ASSERT_TRUE(context);
    insertNote(context, QStringLiteral("first"));
    ASSERT_TRUE(context->save());
    // The first round prepares the statement and the second uses the kept one, so the lock check
    // below follows a reuse and not just a first run.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(
            titles(fetchAll(context, QStringLiteral("NVNoteManagedObject"))), QStringList { QStringLiteral("first") });

    sqlite::Database other;
    ASSERT_TRUE(other.open(path).isNull());
    ASSERT_TRUE(other.key("secret").isNull());
    // BEGIN EXCLUSIVE fails as long as another connection holds even a shared lock, and a
    // statement that was stepped but not reset keeps one. Success proves that the kept statement
    // is at rest.
    const Error locked = other.exec("BEGIN EXCLUSIVE;");
    EXPECT_TRUE(locked.isNull()) << locked.description().toStdString();
    ASSERT_TRUE(other.exec("COMMIT;").isNull());
    other.close();

    insertNote(context, QStringLiteral("second"));
    Error error;
    ASSERT_TRUE(context->save(&error)) << error.description().toStdString();
    EXPECT_EQ(titles(fetchAll(context, QStringLiteral("NVNoteManagedObject"))),
        QStringList({ QStringLiteral("first"), QStringLiteral("second") }));
    // One form with other values bound answers for those values.
    for (const QString &title : { QStringLiteral("second"), QStringLiteral("first"), QStringLiteral("none") }) {
        // All three rounds use the same text and differ only in the bound title, so a binding left
        // from the round before would answer with the wrong note. The last title matches nothing
        // and must give an empty list.
        const auto found = fetchAll(context, QStringLiteral("NVNoteManagedObject"),
            Predicate::withFormat(QStringLiteral("title == %@"), { title }));
        EXPECT_EQ(titles(found), title == QLatin1String("none") ? QStringList() : QStringList { title });
    }
    closeStore(context);
}

// ---- indexes, damaged files, other connections ----

TEST(EncryptedStore, ToOneColumnsAreIndexedAndAStoreWithoutTheIndexesGainsThem)
{
    const QString path = databasePath();
    const QString indexes = QStringLiteral("SELECT name FROM sqlite_master WHERE type='index' ORDER BY name");
    const QStringList expected { QStringLiteral("NVNoteManagedObject_category_id_index") };
    ObjectID groupID;
    {
        auto context = openContext(notesModel(), path);
        ASSERT_TRUE(context);
        auto group = context->insertNewObject(QStringLiteral("NVNoteCategoryManagedObject"));
        // The ID is taken before the save and still names the group after the store is reopened,
        // so it is final from insertion on.
        groupID = group->objectID();
        for (int i = 0; i < 3; ++i)
            insertNote(context, QStringLiteral("note %1").arg(i))->setRelatedObject(QStringLiteral("category"), group);
        ASSERT_TRUE(context->save());
        closeStore(context);
    }
    EXPECT_EQ(rawQuery(path, QStringLiteral("secret"), indexes), expected);

    // A store written before the indexes existed.
    rawQuery(path, QStringLiteral("secret"), QStringLiteral("DROP INDEX NVNoteManagedObject_category_id_index"));
    // Makes sure the index is really gone; otherwise the last check would pass without the store
    // having created anything.
    ASSERT_TRUE(rawQuery(path, QStringLiteral("secret"), indexes).isEmpty());
    auto context = openContext(notesModel(), path);
    ASSERT_TRUE(context);
    // The reverse side of a to-one relationship is answered by searching category_id, the column
    // the index covers. The model is unchanged, so the index has to come back without a migration.
    EXPECT_EQ(context->existingObjectWithID(groupID)->relatedObjects(QStringLiteral("items")).size(), 3);
    closeStore(context);
    EXPECT_EQ(rawQuery(path, QStringLiteral("secret"), indexes), expected);
}

namespace {

// One irregular file at the store's path together with the SQLite code that opening it must give.
struct DamagedFileCase
{
    const char *name;
    QString passphrase; // null: an unkeyed index like "tabula"
    bool fifo; // a FIFO instead of an empty file
    int code;
};

void PrintTo(const DamagedFileCase &c, std::ostream *os)
{
    *os << c.name;
}

class EncryptedStoreDamagedFile : public ::testing::TestWithParam<DamagedFileCase>
{
};

} // namespace

// Only a missing file starts a new store: an empty or irregular file at the place is reported and left as it is.
TEST_P(EncryptedStoreDamagedFile, IsReportedAndLeftUntouched)
{
    const DamagedFileCase &c = GetParam();
    const QString path = databasePath(QStringLiteral("tabula"));
    // The store never gets as far as preparing the place here, so the test makes the folder itself
    // before it puts the file there.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    if (c.fifo) {
        // An ordinary open of a FIFO for reading blocks until someone writes to it. The store has
        // to notice the file type instead of waiting, and the FIFO must still be one afterwards.
        ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    Error error;
    // SQLite itself takes a file of zero bytes for a valid new database, so the refusal has to
    // come from the store. Otherwise a file cut to nothing would silently become an empty store.
    EXPECT_FALSE(openContext(notesModel(), path, c.passphrase, &error));
    EXPECT_EQ(error.domain, QString::fromLatin1(kSQLiteErrorDomain));
    EXPECT_EQ(error.code, c.code);
    struct stat st
    {
    };
    // lstat() looks at the entry itself and does not open it, which would block on the FIFO. The
    // size of 0 shows that no header was written.
    ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(S_ISFIFO(st.st_mode), c.fifo);
    EXPECT_EQ(st.st_size, 0);
    // QDir lists a FIFO only with the System filter. The single entry shows that no journal or
    // other helper file was left beside it.
    EXPECT_EQ(QDir(QFileInfo(path).path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
        QStringList { QStringLiteral("tabula") });
}

INSTANTIATE_TEST_SUITE_P(Files, EncryptedStoreDamagedFile,
    ::testing::Values(DamagedFileCase { "EmptyIndex", QString(), false, SQLITE_CORRUPT },
        DamagedFileCase { "EmptyKeyedStore", QStringLiteral("secret"), false, SQLITE_CORRUPT },
        DamagedFileCase { "FifoIndex", QString(), true, SQLITE_CANTOPEN }),
    [](const ::testing::TestParamInfo<DamagedFileCase> &info) { return std::string(info.param.name); });

namespace {

// Starts the sqlcipher shell in another process, reading the file inside a transaction; answers once the shell
// holds its read lock. With `releaseAfter` the shell ends the transaction by itself after that many seconds;
// without, it waits for "COMMIT;" on its standard input.
bool holdReadTransaction(QProcess &shell, const QString &path, const QString &passphrase, int releaseAfter = 0)
{
    // BEGIN alone takes no lock in SQLite; the read that follows takes the shared lock, and the
    // open transaction keeps it. The word "holding" comes out with that read, so seeing it means
    // the lock is held.
    const QString script = (passphrase.isNull() ? QString() : keyScript(passphrase))
        + QStringLiteral("BEGIN;\nSELECT 'holding', count(*) FROM meta;\n");
    if (releaseAfter > 0) {
        // Path, script and delay are passed as $0, $1 and $2, so the shell does not interpret
        // quotes or line breaks in them. The pause sits inside the pipe: sqlcipher waits for input
        // with its transaction open until COMMIT and the end of input arrive.
        shell.start(QStringLiteral("sh"),
            { QStringLiteral("-c"),
                QStringLiteral("(printf '%s' \"$1\"; sleep \"$2\"; echo 'COMMIT;') | sqlcipher \"$0\""), path, script,
                QString::number(releaseAfter) });
    } else {
        shell.start(QStringLiteral("sqlcipher"), { path });
        shell.write(script.toUtf8());
    }
    if (!shell.waitForStarted())
        return false;
    QByteArray out;
    // Output can arrive in pieces, so it is collected until the word is complete. A shell that
    // ends or stays silent for ten seconds makes the wait fail, and the caller gets false.
    while (!out.contains("holding") && shell.waitForReadyRead(10000))
        out += shell.readAllStandardOutput();
    return out.contains("holding");
}

class EncryptedStoreBusy : public ::testing::TestWithParam<QString>
{
};

} // namespace

// A reader in another process: the opening waits for it, and a reader that stays past the timeout is reported as
// SQLITE_BUSY, never as a wrong passphrase or a damaged file.
TEST_P(EncryptedStoreBusy, OpeningWaitsForAReaderInAnotherProcessAndThenReportsBusy)
{
    const QString passphrase = GetParam();
    const QString path = databasePath();
    {
        auto context = openContext(notesModel(), path, passphrase);
        ASSERT_TRUE(context);
        insertNote(context, QStringLiteral("kept"));
        ASSERT_TRUE(context->save());
        closeStore(context);
    }

    {
        EncryptedStore::setBusyTimeoutForTesting(300);
        QProcess reader;
        // The reader has no release time, so it outlasts the 300 ms for certain and the refusal
        // does not depend on how fast the machine is.
        ASSERT_TRUE(holdReadTransaction(reader, path, passphrase));
        Error error;
        EXPECT_FALSE(openContext(notesModel(), path, passphrase, &error));
        EXPECT_EQ(error.domain, QString::fromLatin1(kSQLiteErrorDomain));
        EXPECT_EQ(error.code, SQLITE_BUSY);
        // The reader is let go and waited for before the second part, so that its lock cannot add
        // to that of the next reader.
        reader.write("COMMIT;\n");
        reader.closeWriteChannel();
        EXPECT_TRUE(reader.waitForFinished(10000));
    }

    // A reader that finishes within the timeout only delays the opening.
    EncryptedStore::setBusyTimeoutForTesting(30000);
    QProcess reader;
    // This reader commits by itself after one second, far within the 30 seconds allowed. The
    // opening runs in this thread and blocks, so the test could not send the COMMIT at that time.
    ASSERT_TRUE(holdReadTransaction(reader, path, passphrase, 1));
    Error error;
    auto context = openContext(notesModel(), path, passphrase, &error);
    ASSERT_TRUE(context) << error.description().toStdString();
    EXPECT_EQ(titles(fetchAll(context, QStringLiteral("NVNoteManagedObject"))), QStringList { QStringLiteral("kept") });
    closeStore(context);
    EXPECT_TRUE(reader.waitForFinished(10000));
}

INSTANTIATE_TEST_SUITE_P(Stores, EncryptedStoreBusy, ::testing::Values(QString(), QStringLiteral("secret")),
    [](const ::testing::TestParamInfo<QString> &info) {
        return std::string(info.param.isNull() ? "Index" : "KeyedStore");
    });

TEST(EncryptedStore, ThePassphraseIsNotKeptAmongTheOptions)
{
    auto context = openContext(notesModel(), databasePath(), QStringLiteral("secret"));
    ASSERT_TRUE(context);
    // The options stay readable for as long as the store lives, so the passphrase must be taken
    // out of them while the others remain.
    EXPECT_FALSE(
        storeOf(context)->options().contains(QString::fromLatin1(EncryptedStore::EncryptedStorePassphraseKey)));
    EXPECT_TRUE(
        storeOf(context)->options().value(QString::fromLatin1(kMigratePersistentStoresAutomaticallyOption)).toBool());
    closeStore(context);
}

// ---- caches and trace ----

TEST(EncryptedStore, ARecordsCachedValuesLiveWhileAContextHoldsIt)
{
    const QString path = databasePath();
    auto context = openContext(notesModel(), path);
    ASSERT_TRUE(context);
    const ObjectID id = insertNote(context, QStringLiteral("cached"))->objectID();
    ASSERT_TRUE(context->save());
    // Taken while a context is still there, because the store is asked once more after the last
    // context has been reset.
    auto store = storeOf(context);

    auto reader = ObjectContext::create();
    reader->setPersistentStoreCoordinator(context->persistentStoreCoordinator());
    EXPECT_EQ(reader->existingObjectWithID(id)->value(QStringLiteral("title")).toString(), QStringLiteral("cached"));
    EXPECT_TRUE(store->hasCachedNode(id));
    // Changed behind the store's back: a cached record is answered from memory, a dropped one read again.
    rawQuery(path, QStringLiteral("secret"), QStringLiteral("UPDATE NVNoteManagedObject SET title = 'changed'"));
    // A new context has no object of its own for this record, so its answer comes from the store:
    // from the cached values while another context holds the record, from the file otherwise. The
    // file says "changed" by now, so "cached" proves the first.
    auto second = ObjectContext::create();
    second->setPersistentStoreCoordinator(context->persistentStoreCoordinator());
    EXPECT_EQ(second->existingObjectWithID(id)->value(QStringLiteral("title")).toString(), QStringLiteral("cached"));

    second.reset();
    reader.reset();
    context.reset(); // the last context holding the record
    // With no context left, nothing needs the values any more. Keeping them would let the cache
    // grow with each record ever read and hide later changes of the file.
    EXPECT_FALSE(store->hasCachedNode(id));
}

// The cached values of a record follow a save that commits, and only such a save: a save refused for the file's lock
// leaves the values the file still holds. (Changed behind the store's back, the file tells a cached record from one
// read again.)
TEST(EncryptedStore, ACachedRecordFollowsOnlyASaveThatCommits)
{
    const QString path = databasePath();
    EncryptedStore::setBusyTimeoutForTesting(200);
    auto context = openContext(notesModel(), path);
    // The default returns as soon as the store is open, so this test leaves no short timeout
    // behind.
    EncryptedStore::setBusyTimeoutForTesting(EncryptedStore::kBusyTimeoutMilliseconds);
    ASSERT_TRUE(context);
    const auto note = insertNote(context, QStringLiteral("first"));
    ASSERT_TRUE(context->save());
    const ObjectID id = note->objectID();
    auto reader = ObjectContext::create();
    reader->setPersistentStoreCoordinator(context->persistentStoreCoordinator());
    // This context keeps the record in the store's cache for the rest of the test. Without a
    // holder the values could be dropped, and each read would go to the file.
    ASSERT_TRUE(reader->existingObjectWithID(id));
    ASSERT_TRUE(storeOf(context)->hasCachedNode(id));
    // A new context each time rules out an object that already has its title loaded, so only the
    // store's cache or the file can answer.
    const auto titleReadAfresh = [&] {
        auto fresh = ObjectContext::create();
        fresh->setPersistentStoreCoordinator(context->persistentStoreCoordinator());
        return fresh->existingObjectWithID(id)->value(QStringLiteral("title")).toString();
    };

    note->setValue(QStringLiteral("title"), QStringLiteral("second"));
    ASSERT_TRUE(context->save());
    rawQuery(path, QStringLiteral("secret"), QStringLiteral("UPDATE NVNoteManagedObject SET title = 'behind'"));
    // The three possible answers tell the cases apart: "first" would be a cache that missed the
    // save, "behind" a cache dropped and filled again from the file, and "second" a cache updated
    // by the commit.
    EXPECT_EQ(titleReadAfresh(), QStringLiteral("second"));

    note->setValue(QStringLiteral("title"), QStringLiteral("third"));
    {
        sqlite::Database writer; // holds the file's write lock: the save is refused
        ASSERT_TRUE(writer.open(path).isNull());
        ASSERT_TRUE(writer.key("secret").isNull());
        ASSERT_TRUE(writer.exec("BEGIN IMMEDIATE;").isNull());
        Error error;
        EXPECT_FALSE(context->save(&error));
        EXPECT_EQ(error.code, SQLITE_BUSY);
        EXPECT_TRUE(writer.exec("COMMIT;").isNull());
    }
    // "third" here would mean that the refused save had already changed the cache, and "behind"
    // that it had thrown the values away. Only a cache left untouched answers "second".
    EXPECT_EQ(titleReadAfresh(), QStringLiteral("second"));
}

TEST(EncryptedStore, SQLTraceWritesEveryStatementWhenSwitchedOnBeforeTheFirst)
{
    if (!testsupport::runsInFreshProcess()) // the switch is read once per process
        return;
    // The switch is set before any store is opened, because its value is read once and a later
    // change would have no effect.
    UserDefaults::standardUserDefaults().setBool(true, QStringLiteral("com.apple.CoreData.SQLDebug"));
    QTemporaryFile capture;
    ASSERT_TRUE(capture.open());
    // Text still buffered in stderr is written out before the descriptor is exchanged, so that it
    // does not land in the capture. The duplicate kept in saved is what brings the real stderr
    // back.
    fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(capture.handle(), STDERR_FILENO);
    {
        auto context = openContext(notesModel(), databasePath());
        insertNote(context, QStringLiteral("traced"));
        EXPECT_TRUE(context->save());
    }
    // Flushed again before stderr is restored; otherwise buffered trace lines would go to the
    // terminal and be missing from the capture.
    fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    // The duplicated descriptor shares its file position with the temporary file, so after the
    // writes it stands at the end and reading has to start over.
    capture.seek(0);
    const QString text = QString::fromUtf8(capture.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("SQL DEBUG: BEGIN EXCLUSIVE;"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("SQL DEBUG: INSERT INTO \"NVNoteManagedObject\""))) << text.toStdString();
}

namespace {

// Journals the store deleted, and whether each deletion flushed its folder, seen through the journal VFS.
struct JournalDeletions
{
    // The members are static because xDelete is a plain C function pointer with no room for a
    // context of its own. The list is therefore shared by all rounds and has to be cleared before
    // each.
    static inline std::vector<std::pair<std::string, int>> seen;
    // The replaced function, which record() calls for the actual deletion. It has to be set before
    // record() is installed, or the first deletion would call a null pointer.
    static inline int (*real)(sqlite3_vfs *, const char *, int) = nullptr;
    static int record(sqlite3_vfs *vfs, const char *name, int syncDirectory)
    {
        seen.emplace_back(name, syncDirectory);
        return real(vfs, name, syncDirectory);
    }
};

} // namespace

// A save returns only once no power cut can roll it back: the rollback journal's unlink is on the disk (its folder
// flushed) before the caller goes on to a step that relies on the commit. Keyed stores (notes) and plain ones (the
// vault index) alike.
TEST(EncryptedStore, ASavesJournalIsDeletedWithItsFolderFlushed)
{
    sqlite3_vfs *vfs = sqlite3_vfs_find(sqlite::installJournalBufferVfs());
    ASSERT_TRUE(vfs);
    for (const QString &passphrase : { QStringLiteral("secret"), QString() }) {
        SCOPED_TRACE(passphrase.toStdString());
        // Each round gets its own file, durable-1.db for the keyed store and durable-0.db for the
        // plain one, so the second does not open what the first left behind.
        const QString path = databasePath(QStringLiteral("durable-%1.db").arg(passphrase.isNull() ? 0 : 1));
        auto context = openContext(notesModel(), path, passphrase);
        ASSERT_TRUE(context);
        JournalDeletions::seen.clear();
        JournalDeletions::real = vfs->xDelete;
        // Installed only after the store is open, so deletions from creating the file are not
        // counted and the list holds those of this one save.
        vfs->xDelete = JournalDeletions::record;
        insertNote(context, QStringLiteral("durable"));
        const bool saved = context->save();
        // The original function goes back before the result is checked: a failing ASSERT leaves
        // the test at once and would otherwise leave the hook in a VFS that later tests use too.
        vfs->xDelete = JournalDeletions::real;
        ASSERT_TRUE(saved);
        const std::string journal = QFile::encodeName(path).toStdString() + "-journal";
        // With an empty list the loop below would check nothing and pass, for example if the
        // journal were truncated instead of deleted.
        ASSERT_FALSE(JournalDeletions::seen.empty());
        for (const auto &[name, syncDirectory] : JournalDeletions::seen) {
            EXPECT_EQ(name, journal);
            // The third argument of xDelete asks for the folder to be synced after the unlink.
            // With 0 the removal could be lost in a power cut, and a journal that came back would
            // undo the commit at the next opening.
            EXPECT_NE(syncDirectory, 0) << name;
        }
        closeStore(context);
    }
}
