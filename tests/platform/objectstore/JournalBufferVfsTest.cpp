// The VFS that gathers the rollback journal's appends: commits, rollbacks, a full disk and a killed writer leave
// exactly the contents they leave without it, and a large change writes its journal in few calls.

#include "platform/objectstore/JournalBufferVfs.h"
#include "TestSupport.h"
#include "platform/objectstore/Sqlite.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QStringList>

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

using namespace platform;

namespace {

// Row i holds its number in 200 digits; the changes below write the negated number. 3000 rows fill about 650
// pages of 1024 bytes.
const char kFill[] = "CREATE TABLE t(i INTEGER PRIMARY KEY, v TEXT);"
                     "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
                     "INSERT INTO t SELECT i, printf('%0200d', i) FROM n;";

// Rows, sum of their numbers, rows holding their number, rows holding it negated; then the integrity check.
const char kSummary[] = "SELECT count(*), sum(i), sum(v = printf('%0200d', i)), sum(v = printf('%0200d', -i)) FROM t";
const char kOriginal[] = "3000|4501500|3000|0|ok";

void openKeyed(sqlite::Database &db, const QString &path)
{
    ASSERT_TRUE(db.open(path).isNull());
    ASSERT_TRUE(db.key("secret").isNull());
}

// A new encrypted database at `name` holding the 3000 rows.
QString makeStore(const QString &name)
{
    const QString path = testsupport::testHome() + "/journal/" + name;
    EXPECT_TRUE(QDir().mkpath(testsupport::testHome() + "/journal"));
    sqlite::Database db;
    openKeyed(db, path);
    EXPECT_TRUE(db.exec(kFill).isNull());
    return path;
}

QString summary(const sqlite::Database &db)
{
    QStringList columns;
    for (const char *sql : { kSummary, "PRAGMA integrity_check" }) {
        sqlite::Statement st(db, sql);
        while (st.step()) {
            for (int i = 0; i < sqlite3_column_count(st.handle()); ++i)
                columns << st.columnText(i);
        }
        const Error e = st.finish();
        EXPECT_TRUE(e.isNull()) << e.description().toStdString();
    }
    return columns.join('|');
}

QString summaryOnANewConnection(const QString &path)
{
    sqlite::Database db;
    openKeyed(db, path);
    return summary(db);
}

QByteArray fileDigest(const QString &path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

// Replaces the default VFS's pwrite64 for the object's life, through the system call table SQLite lets a program
// replace: counts the writes to journal files, fails them on request as a full disk does, and on request ends the
// process at a write to a database file (a writer killed in the middle of writing it).
class WriteHook
{
public:
    WriteHook()
    {
        s_vfs = sqlite3_vfs_find(sqlite::installJournalBufferVfs());
        s_pwrite = s_vfs ? reinterpret_cast<Pwrite>(s_vfs->xGetSystemCall(s_vfs, "pwrite64")) : nullptr;
        EXPECT_TRUE(s_pwrite) << "SQLite's unix VFS writes with pwrite64";
        if (s_pwrite)
            s_vfs->xSetSystemCall(s_vfs, "pwrite64", reinterpret_cast<sqlite3_syscall_ptr>(&pwrite));
        s_journalCalls = 0;
        s_journalBytes = 0;
        s_failFrom = 0;
        s_failOnce = false;
        s_databaseWrites = 0;
        s_exitAt = 0;
    }
    ~WriteHook()
    {
        if (s_pwrite)
            s_vfs->xSetSystemCall(s_vfs, "pwrite64", nullptr);
    }
    WriteHook(const WriteHook &) = delete;
    WriteHook &operator=(const WriteHook &) = delete;

    int journalCalls() const { return s_journalCalls; }
    qint64 journalBytes() const { return s_journalBytes; }
    // From the journal write numbered `call` (the first is 1) on, journal writes fail with ENOSPC: that one only,
    // or every one until diskHasRoom().
    void failJournalFrom(int call, bool once)
    {
        s_failFrom = call;
        s_failOnce = once;
    }
    void diskHasRoom() { s_failFrom = 0; }
    // The process ends through _exit(0) in place of its write numbered `write` to a database file.
    void exitAtDatabaseWrite(int write) { s_exitAt = write; }

private:
    using Pwrite = ssize_t (*)(int, const void *, size_t, off64_t);

    static std::string pathOf(int fd)
    {
        char target[PATH_MAX];
        const ssize_t size = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target);
        return size > 0 ? std::string(target, static_cast<size_t>(size)) : std::string();
    }

    static ssize_t pwrite(int fd, const void *data, size_t size, off64_t offset)
    {
        const std::string path = pathOf(fd);
        if (path.ends_with("-journal")) {
            const int call = ++s_journalCalls;
            if (s_failFrom > 0 && call >= s_failFrom && (!s_failOnce || call == s_failFrom)) {
                errno = ENOSPC;
                return -1;
            }
            s_journalBytes += static_cast<qint64>(size);
        } else if (path.ends_with(".db") && ++s_databaseWrites == s_exitAt) {
            ::_exit(0);
        }
        return s_pwrite(fd, data, size, offset);
    }

    static inline sqlite3_vfs *s_vfs = nullptr;
    static inline Pwrite s_pwrite = nullptr;
    static inline int s_journalCalls = 0;
    static inline qint64 s_journalBytes = 0;
    static inline int s_failFrom = 0;
    static inline bool s_failOnce = false;
    static inline int s_databaseWrites = 0;
    static inline int s_exitAt = 0;
};

} // namespace

// Commits, rollbacks and a savepoint rolled back leave exactly their contents, on the connection and in the file,
// also when a small cache spills changed pages to the database file before the end (the journal is then synced
// in the middle of the transaction and played back from the file).
TEST(JournalBufferVfs, TransactionsLeaveExactlyTheirContents)
{
    const struct
    {
        const char *name;
        const char *script;
        const char *expected;
    } cases[] = {
        { "commit",
            "BEGIN; UPDATE t SET v = printf('%0200d', -i) WHERE i > 1000; DELETE FROM t WHERE i <= 500; COMMIT;",
            "2500|4376250|500|2000|ok" },
        { "commit, spilling",
            "PRAGMA cache_size = 10; BEGIN; UPDATE t SET v = printf('%0200d', -i) WHERE i > 1000; "
            "DELETE FROM t WHERE i <= 500; COMMIT;",
            "2500|4376250|500|2000|ok" },
        { "rollback", "BEGIN; UPDATE t SET v = printf('%0200d', -i); DELETE FROM t WHERE i % 3 = 0; ROLLBACK;",
            kOriginal },
        { "rollback, spilling",
            "PRAGMA cache_size = 10; BEGIN; UPDATE t SET v = printf('%0200d', -i); DELETE FROM t WHERE i % 3 = 0; "
            "ROLLBACK;",
            kOriginal },
        { "savepoint rolled back",
            "BEGIN; UPDATE t SET v = printf('%0200d', -i) WHERE i <= 1000; SAVEPOINT s; DELETE FROM t WHERE i > 1000; "
            "UPDATE t SET v = 'x'; ROLLBACK TO s; RELEASE s; COMMIT;",
            "3000|4501500|2000|1000|ok" },
        { "savepoint rolled back, spilling",
            "PRAGMA cache_size = 10; BEGIN; UPDATE t SET v = printf('%0200d', -i) WHERE i <= 1000; SAVEPOINT s; "
            "DELETE FROM t WHERE i > 1000; UPDATE t SET v = 'x'; ROLLBACK TO s; RELEASE s; COMMIT;",
            "3000|4501500|2000|1000|ok" },
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = makeStore(QStringLiteral("case%1.db").arg(n++));
        sqlite::Database db;
        openKeyed(db, path);
        const Error e = db.exec(c.script);
        EXPECT_TRUE(e.isNull()) << e.description().toStdString();
        EXPECT_EQ(summary(db), c.expected);
        db.close();
        EXPECT_FALSE(QFile::exists(path + "-journal"));
        EXPECT_EQ(summaryOnANewConnection(path), c.expected);
    }
}

// A writer killed in the middle of writing changed pages to the database file, whether spilling them from a small
// cache inside the transaction or committing, leaves a hot journal; the next connection plays it back and finds
// the old contents. Every record of those pages, and the header that counts them, must be on disk before them.
TEST(JournalBufferVfs, AWriterKilledWhileWritingTheDatabaseLeavesAJournalThatRestoresIt)
{
    const struct
    {
        const char *name;
        const char *script;
        int killedAtWrite;
    } cases[] = {
        { "spilling", "PRAGMA cache_size = 10; BEGIN; UPDATE t SET v = printf('%0200d', -i); COMMIT;", 20 },
        { "committing", "BEGIN; UPDATE t SET v = printf('%0200d', -i); COMMIT;", 100 },
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = makeStore(QStringLiteral("killed%1.db").arg(n++));
        const QByteArray before = fileDigest(path);

        const int status = testsupport::runInChild([&] {
            WriteHook hook;
            hook.exitAtDatabaseWrite(c.killedAtWrite);
            sqlite::Database db;
            if (!db.open(path).isNull() || !db.key("secret").isNull())
                return 1;
            return db.exec(c.script).isNull() ? 2 : 3; // not killed
        });
        ASSERT_EQ(status, 0) << "the writer was not killed at its write to the database file";
        ASSERT_TRUE(QFile::exists(path + "-journal"));
        ASSERT_NE(fileDigest(path), before) << "no changed page reached the database file";

        EXPECT_EQ(summaryOnANewConnection(path), kOriginal);
        EXPECT_FALSE(QFile::exists(path + "-journal"));
    }
}

// A journal write that fails as on a full disk fails the change with SQLITE_FULL, and the transaction leaves
// nothing, on the connection and in the file: also when the failing write holds records SQLite was told were
// written, and when every later write fails too until the disk has room again. Then a change succeeds.
TEST(JournalBufferVfs, AJournalWriteFailingOnAFullDiskFailsTheChangeAndLeavesTheOldContents)
{
    const struct
    {
        const char *name;
        bool once;
    } cases[] = { { "one failing write", true }, { "failing until the disk has room", false } };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = makeStore(QStringLiteral("full%1.db").arg(n++));
        WriteHook hook;
        sqlite::Database db;
        openKeyed(db, path);
        // The journal's third write: two buffers of records are in the file, and more records follow.
        hook.failJournalFrom(3, c.once);
        const Error e = db.exec("BEGIN; UPDATE t SET v = printf('%0200d', -i); COMMIT;");
        EXPECT_EQ(e.code, SQLITE_FULL) << e.description().toStdString();
        hook.diskHasRoom();

        EXPECT_EQ(summary(db), kOriginal);
        EXPECT_EQ(summaryOnANewConnection(path), kOriginal);
        EXPECT_TRUE(db.exec("BEGIN; UPDATE t SET v = printf('%0200d', -i); COMMIT;").isNull());
        db.close();
        EXPECT_EQ(summaryOnANewConnection(path), "3000|4501500|0|3000|ok");
    }
}

// SQLite writes a journal record (page number, page, checksum) as three writes; gathered, a large delete writes
// its journal in pieces of many records.
TEST(JournalBufferVfs, ALargeDeleteWritesItsJournalInFewCalls)
{
    const QString path = makeStore("delete.db");
    WriteHook hook;
    {
        sqlite::Database db;
        openKeyed(db, path);
        EXPECT_TRUE(db.exec("BEGIN; DELETE FROM t; COMMIT;").isNull());
    }
    const qint64 records = hook.journalBytes() / (1024 + 8);
    ASSERT_GT(records, 500);
    EXPECT_LE(hook.journalCalls(), records / 20) << hook.journalCalls() << " writes for " << records << " records";
    EXPECT_EQ(summaryOnANewConnection(path), "0||||ok");
}

// Writes anywhere in a journal, inside the gathered run, before it, past its end leaving a gap, or larger than the
// buffer, read back, size and reach the file exactly as written.
TEST(JournalBufferVfs, AJournalHoldsEveryWriteWhereItWasWritten)
{
    sqlite3_vfs *vfs = sqlite3_vfs_find(sqlite::installJournalBufferVfs());
    ASSERT_TRUE(vfs);
    struct Write
    {
        qint64 offset;
        int size;
        char byte;
    };
    std::vector<Write> records; // 100 journal records of a 1024-byte page: more than the buffer holds
    for (int i = 0; i < 100; ++i) {
        const qint64 at = 512 + i * 1032;
        records.insert(records.end(), { { at, 4, 'p' }, { at + 4, 1024, char('a' + i % 26) }, { at + 1028, 4, 'c' } });
    }
    const struct
    {
        const char *name;
        std::vector<Write> writes;
    } cases[] = {
        { "records after a header",
            [&] {
                std::vector<Write> w { { 0, 28, 'h' }, { 28, 484, '\0' } };
                w.insert(w.end(), records.begin(), records.end());
                w.push_back({ 8, 4, 'n' }); // the record count, written into the header at the end
                return w;
            }() },
        { "inside the run", { { 0, 100, 'a' }, { 10, 5, 'b' }, { 100, 20, 'c' } } },
        { "before the run", { { 100, 50, 'a' }, { 20, 10, 'b' }, { 150, 10, 'c' } } },
        { "past the run's end, leaving a gap", { { 0, 10, 'a' }, { 20, 10, 'b' }, { 30, 10, 'c' } } },
        { "larger than the buffer", { { 0, 10, 'a' }, { 10, 70000, 'b' }, { 70010, 10, 'c' }, { 5, 10, 'd' } } },
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString database = testsupport::testHome() + QStringLiteral("/journal/direct%1.db").arg(n++);
        ASSERT_TRUE(QDir().mkpath(testsupport::testHome() + "/journal"));
        QFile databaseFile(database); // the journal's file takes the database file's permissions
        ASSERT_TRUE(databaseFile.open(QIODevice::WriteOnly));
        const QByteArray name = (database + "-journal").toUtf8();

        auto *file = static_cast<sqlite3_file *>(sqlite3_malloc(vfs->szOsFile));
        ASSERT_TRUE(file);
        std::memset(file, 0, static_cast<size_t>(vfs->szOsFile));
        int outFlags = 0;
        ASSERT_EQ(vfs->xOpen(vfs, name.constData(), file,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MAIN_JOURNAL, &outFlags),
            SQLITE_OK);

        QByteArray expected;
        for (const Write &w : c.writes) {
            const QByteArray bytes(w.size, w.byte);
            EXPECT_EQ(file->pMethods->xWrite(file, bytes.constData(), w.size, w.offset), SQLITE_OK);
            if (expected.size() < w.offset + w.size)
                expected.append(QByteArray(w.offset + w.size - expected.size(), '\0'));
            expected.replace(w.offset, w.size, bytes);
        }
        sqlite3_int64 size = 0;
        EXPECT_EQ(file->pMethods->xFileSize(file, &size), SQLITE_OK);
        EXPECT_EQ(size, expected.size());
        QByteArray read(expected.size(), 'x');
        EXPECT_EQ(file->pMethods->xRead(file, read.data(), static_cast<int>(read.size()), 0), SQLITE_OK);
        EXPECT_TRUE(read == expected);
        EXPECT_EQ(file->pMethods->xClose(file), SQLITE_OK);
        sqlite3_free(file);

        QFile written(QString::fromUtf8(name));
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        EXPECT_TRUE(written.readAll() == expected);
    }
}
