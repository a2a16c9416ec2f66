/*
 * Wraps an encrypted SQLite connection and its prepared statements, turning result codes into
 * Error values. A connection is opened, then keyed, then used; Statement borrows its handle, so
 * the connection must outlive the statement. Within a statement the first failure of prepare, bind
 * or step is kept in m_error, which stops further stepping, and the caller learns of it from
 * finish(), run(), runAndReset() or reset(). Text is written as WTF-8 by bindText() and read back
 * through textFromBytes().
 */
#include "Sqlite.h"

#include "JournalBufferVfs.h"
#include "ObjectStoreError.h"
#include "platform/core/Console.h"
#include "platform/core/FileSystemRepresentation.h"

#include <algorithm>

namespace platform::sqlite {

// The message goes in under two keys, so that both code looking for SQLite's text and code showing
// a general description find it.
Error makeError(int code, const QString &message)
{
    Error e;
    e.domain = QString::fromLatin1(kSQLiteErrorDomain);
    e.code = code;
    e.userInfo.insert(QString::fromLatin1(kErrorMessageKey), message);
    e.userInfo.insert(QString::fromLatin1(Error::kDescriptionKey), message);
    return e;
}

Error lastError(sqlite3 *db)
{
    if (!db)
        return makeError(SQLITE_MISUSE, QStringLiteral("no open database"));
    const int code = sqlite3_errcode(db);
    if (code == SQLITE_OK)
        return Error();
    return makeError(code, QString::fromUtf8(sqlite3_errmsg(db)));
}

Error Database::open(const QString &path, Mode mode)
{
    // Reopening drops the earlier connection first, even when the new open then fails.
    close();
    sqlite3 *db = nullptr;
    // The journal's writes are gathered into few system calls; without that VFS (null name) the default one serves.
    // A reading connection goes through the same VFS, so the file's locks are shared with the writer's as usual.
    const int flags = mode == Mode::ReadWrite ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX
                                              : SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX;
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &db, flags, installJournalBufferVfs());
    if (rc != SQLITE_OK) {
        // SQLite can hand back a handle even when opening fails. It holds the detailed message, so
        // the text is copied before the handle is closed; without a handle the general text for
        // the code has to do.
        const Error e = db ? makeError(rc, QString::fromUtf8(sqlite3_errmsg(db)))
                           : makeError(rc, QString::fromUtf8(sqlite3_errstr(rc)));
        sqlite3_close(db);
        return e;
    }
    m_db = db;
    return Error();
}

void Database::close()
{
    if (!m_db)
        return;
    // Statements are finalised by their owners before this point, so close cannot be refused as busy.
    const int rc = sqlite3_close(m_db);
    if (rc != SQLITE_OK)
        consoleLog("SQLite close failed: %d %s", rc, sqlite3_errmsg(m_db));
    m_db = nullptr;
}

// The timeout belongs to the open connection: a call before open() has no effect, and it must be
// set again after reopening.
void Database::setBusyTimeout(int milliseconds)
{
    if (m_db)
        sqlite3_busy_timeout(m_db, milliseconds);
}

Error Database::key(QByteArrayView passphrase)
{
    if (!m_db)
        return makeError(SQLITE_MISUSE, QStringLiteral("no open database"));
    if (passphrase.isEmpty())
        return makeError(SQLITE_ERROR, QStringLiteral("an empty passphrase cannot key a database"));
    // Success here does not prove the passphrase right: SQLCipher derives the key later, so a
    // wrong one shows as an error when the file is first read.
    const int rc = sqlite3_key(m_db, passphrase.constData(), static_cast<int>(passphrase.size()));
    if (rc != SQLITE_OK)
        return makeError(rc, QString::fromUtf8(sqlite3_errmsg(m_db)));
    // The format of our encrypted files: 4000 PBKDF2 iterations, no page HMAC, 1024-byte pages. Set on this
    // connection only, right after keying and before the first read.
    return exec("PRAGMA kdf_iter = 4000; PRAGMA cipher_use_hmac = OFF; PRAGMA cipher_page_size = 1024;");
}

Error Database::exec(const char *sql)
{
    if (!m_db)
        return makeError(SQLITE_MISUSE, QStringLiteral("no open database"));
    char *message = nullptr;
    // Execution stops at the first failing statement, and earlier ones keep their effect unless
    // the SQL runs in a transaction. SQLite allocates the message, so it is copied into the Error
    // before being freed.
    const int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, &message);
    if (rc == SQLITE_OK) {
        sqlite3_free(message);
        return Error();
    }
    const Error e = makeError(rc, QString::fromUtf8(message ? message : sqlite3_errmsg(m_db)));
    sqlite3_free(message);
    return e;
}

// A failed preparation is not thrown but stored: isPrepared() is then false, binds do nothing,
// step() returns false and finish() returns the error. One statement per object: the tail pointer
// is not requested, so SQL after the first statement is not run.
Statement::Statement(const Database &db, const QString &sql)
    : m_db(db.handle())
{
    if (db.trace()) {
        consoleLog("SQL DEBUG: %@", sql);
        m_tracedText = sql;
    }
    if (!m_db) {
        m_error = makeError(SQLITE_MISUSE, QStringLiteral("no open database"));
        return;
    }
    const QByteArray text = sql.toUtf8();
    const int rc = sqlite3_prepare_v2(m_db, text.constData(), static_cast<int>(text.size()), &m_stmt, nullptr);
    if (rc != SQLITE_OK) {
        m_error = makeError(rc, QString::fromUtf8(sqlite3_errmsg(m_db)));
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
    } else if (!m_stmt) {
        // SQLite reports success but gives no statement for text holding just blanks or comments.
        // Recording an error keeps that from passing as a completed run.
        m_error = makeError(SQLITE_MISUSE, QStringLiteral("empty statement"));
    }
}

Statement::~Statement()
{
    if (m_stmt)
        sqlite3_finalize(m_stmt);
}

// The return leaves the bind method that uses the macro. A later failure does not replace an
// earlier one, so the reported error is the one that came first.
#define NIVELLO_BIND(call)                                                                                             \
    do {                                                                                                               \
        if (!m_stmt)                                                                                                   \
            return;                                                                                                    \
        const int rc = (call);                                                                                         \
        if (rc != SQLITE_OK && m_error.isNull())                                                                       \
            m_error = makeError(rc, QString::fromUtf8(sqlite3_errmsg(m_db)));                                          \
    } while (false)

void Statement::bindNull(int index)
{
    NIVELLO_BIND(sqlite3_bind_null(m_stmt, index));
}

void Statement::bindInt64(int index, qint64 value)
{
    NIVELLO_BIND(sqlite3_bind_int64(m_stmt, index, value));
}

void Statement::bindDouble(int index, double value)
{
    NIVELLO_BIND(sqlite3_bind_double(m_stmt, index, value));
}

void Statement::bindText(int index, const QString &text)
{
    // WTF-8, so a string with a lone surrogate (a scrambled name) comes back exactly.
    const QByteArray bytes = wtf8FromString(text);
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call; the local array is gone when
    // this method returns, before the statement steps.
    NIVELLO_BIND(sqlite3_bind_text64(
        m_stmt, index, bytes.constData(), static_cast<sqlite3_uint64>(bytes.size()), SQLITE_TRANSIENT, SQLITE_UTF8));
}

void Statement::bindBlob(int index, const QByteArray &bytes)
{
    // An empty QByteArray may have no data pointer; SQLite would then store NULL instead of an empty blob.
    static const char empty = 0;
    NIVELLO_BIND(sqlite3_bind_blob64(m_stmt, index, bytes.isEmpty() ? &empty : bytes.constData(),
        static_cast<sqlite3_uint64>(bytes.size()), SQLITE_TRANSIENT));
}

#undef NIVELLO_BIND

// False means either the end or a failure, and m_error tells them apart. A failed bind blocks
// stepping, so the statement does not run with a parameter missing. Do not call this again after
// the normal end: sqlite3_step would start the statement over.
bool Statement::step()
{
    if (!m_stmt || !m_error.isNull())
        return false;
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc != SQLITE_DONE)
        m_error = makeError(rc, QString::fromUtf8(sqlite3_errmsg(m_db)));
    return false;
}

QString textFromBytes(QByteArrayView text)
{
    // ASCII reads the same in every form: the common case skips the WTF-8 decoder.
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return QString::fromLatin1(text.data(), text.size());
    // Bytes that the WTF-8 decoder rejects are read as UTF-8, with replacement characters for the
    // invalid parts.
    return stringFromWtf8(text).value_or(QString::fromUtf8(text.data(), text.size()));
}

QString Statement::columnText(int column) const
{
    // The text must be fetched before its size, since fetching may convert the value and the size
    // has to be that of the converted form.
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
    const int size = sqlite3_column_bytes(m_stmt, column);
    if (!text)
        return QString(QLatin1String(""));
    return textFromBytes(QByteArrayView(text, size));
}

QByteArray Statement::columnBlob(int column) const
{
    const void *data = sqlite3_column_blob(m_stmt, column);
    const int size = sqlite3_column_bytes(m_stmt, column);
    // The bytes are copied, as SQLite's pointer does not survive the next step. SQLite also gives
    // a null pointer for a blob of length zero, so that case takes the second branch.
    return data ? QByteArray(static_cast<const char *>(data), size) : QByteArray("");
}

Error Statement::finish()
{
    if (!m_stmt)
        return m_error.isNull() ? makeError(SQLITE_MISUSE, QStringLiteral("statement already finished")) : m_error;
    // Finalising repeats the last step's error, so the one already stored takes precedence.
    // Clearing m_stmt keeps the destructor from finalising twice and makes a second finish()
    // return the stored error, or a misuse error if there was none.
    const int rc = sqlite3_finalize(m_stmt);
    m_stmt = nullptr;
    if (!m_error.isNull())
        return m_error;
    if (rc != SQLITE_OK)
        m_error = makeError(rc, QString::fromUtf8(sqlite3_errmsg(m_db)));
    return m_error;
}

Error Statement::run()
{
    while (step()) { }
    return finish();
}

Error Statement::runAndReset()
{
    if (!m_stmt)
        return m_error.isNull() ? makeError(SQLITE_MISUSE, QStringLiteral("statement already finished")) : m_error;
    // The constructor has already logged the text for the first run, so three runs give three
    // lines.
    if (m_runs++ > 0 && !m_tracedText.isEmpty())
        consoleLog("SQL DEBUG: %@", m_tracedText);
    while (step()) { }
    // The error is saved and then cleared below; left in m_error, it would make step() refuse the
    // next run.
    const Error error = m_error;
    sqlite3_reset(m_stmt); // answers the last step's error again, which is taken already
    sqlite3_clear_bindings(m_stmt);
    m_error = Error();
    return error;
}

// Unlike runAndReset() this does not step to the end, so it suits a caller that stops reading
// after the rows it needs.
Error Statement::reset()
{
    if (!m_stmt)
        return m_error.isNull() ? makeError(SQLITE_MISUSE, QStringLiteral("statement already finished")) : m_error;
    const Error error = m_error;
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
    m_error = Error();
    return error;
}

} // namespace platform::sqlite
