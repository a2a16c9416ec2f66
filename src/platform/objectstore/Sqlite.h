#pragma once

#include "platform/core/Error.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <sqlcipher/sqlite3.h>

namespace platform::sqlite {

// The user-info key of SQLite errors holding SQLite's message text.
inline constexpr char kErrorMessageKey[] = "EncryptedStoreErrorMessage";

// An error in the SQLite error domain with `code` and `message`.
Error makeError(int code, const QString &message);

// The connection's last error, or a null Error when its last result code is SQLITE_OK.
Error lastError(sqlite3 *db);

// A text column's stored bytes as a string, as Statement::columnText() reads them.
QString textFromBytes(QByteArrayView text);

// One open connection; closed when destroyed. Every statement of a connection must be finalised before it
// closes, which Statement guarantees.
class Database
{
public:
    Database() = default;
    ~Database() { close(); }
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    // ReadWrite opens (creating when missing) the file at `path`. ReadOnly opens an existing file for reading on a
    // connection without SQLite's own lock: its owner lets one thread at a time use it. On failure the error is
    // returned and nothing stays open.
    enum class Mode { ReadWrite, ReadOnly };
    Error open(const QString &path, Mode mode = Mode::ReadWrite);
    void close();

    bool isOpen() const { return m_db != nullptr; }
    sqlite3 *handle() const { return m_db; }

    // Applies the passphrase and the cipher settings of our format before anything is read.
    Error key(QByteArrayView passphrase);

    // How long a statement waits for a lock another connection holds before it fails with SQLITE_BUSY.
    void setBusyTimeout(int milliseconds);

    // Runs one or more statements without results; answers the error of the first that fails.
    Error exec(const char *sql);

    // Writes every statement's text to the console before it is prepared.
    void setTrace(bool trace) { m_trace = trace; }
    bool trace() const { return m_trace; }

private:
    sqlite3 *m_db = nullptr;
    bool m_trace = false;
};

// One prepared statement, finalised when destroyed. Success of a run is judged by finalising, which reports the
// error of the last step; the error is taken at that moment so that a later rollback cannot replace it.
class Statement
{
public:
    Statement(const Database &db, const QString &sql);
    ~Statement();
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    bool isPrepared() const { return m_stmt != nullptr; }
    sqlite3_stmt *handle() const { return m_stmt; }

    // Parameters count from 1. A failed bind is remembered and makes finish() fail.
    void bindNull(int index);
    void bindInt64(int index, qint64 value);
    void bindDouble(int index, double value);
    void bindText(int index, const QString &text);
    void bindBlob(int index, const QByteArray &bytes);

    // Steps once: true when a row is ready. After false, finish() tells whether the statement completed.
    bool step();

    // Columns count from 0.
    int columnType(int column) const { return sqlite3_column_type(m_stmt, column); }
    qint64 columnInt64(int column) const { return sqlite3_column_int64(m_stmt, column); }
    double columnDouble(int column) const { return sqlite3_column_double(m_stmt, column); }
    QString columnText(int column) const;
    QByteArray columnBlob(int column) const;
    // A blob's bytes where SQLite holds them, valid until the statement steps, resets or finishes.
    QByteArrayView columnBlobView(int column) const
    {
        const void *data = sqlite3_column_blob(m_stmt, column);
        return QByteArrayView(static_cast<const char *>(data), data ? sqlite3_column_bytes(m_stmt, column) : 0);
    }

    // Finalises the statement; a null Error when it was prepared, bound and stepped without failure.
    Error finish();

    // Steps to the end and finishes.
    Error run();
    // Steps to the end, then makes the statement ready to be bound and run again (its parameters unbound); the
    // error of this run, or of the preparation.
    Error runAndReset();
    // Ends the current run where it stands and makes the statement ready to be bound and run again (its
    // parameters unbound); the error of this run, or of the preparation.
    Error reset();

private:
    sqlite3 *m_db;
    sqlite3_stmt *m_stmt = nullptr;
    Error m_error; // first failure of prepare, bind or step
    QString m_tracedText; // the statement's text when the connection traces, written again for every later run
    int m_runs = 0;
};

} // namespace platform::sqlite
