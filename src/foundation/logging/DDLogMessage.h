#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QVariant>

// Option bits of a record: own copies of `file` and `function` instead of borrowing the caller's text.
enum DDLogMessageOptions : int {
    DDLogMessageCopyFile = 1,
    DDLogMessageCopyFunction = 2,
};

// One log record: made on the caller's thread, immutable afterwards, read by the hub and every logger.
class DDLogMessage
{
public:
    // Fills every field; timestamp, thread and queue fields describe the calling thread at this moment.
    DDLogMessage(const QString &logMsg, int level, int flag, int context, const char *file, const char *function,
        int lineNumber, const QVariant &tag, int options);

    int logLevel() const { return m_logLevel; }
    int logFlag() const { return m_logFlag; }
    int logContext() const { return m_logContext; }
    const QString &logMsg() const { return m_logMsg; }
    const QDateTime &timestamp() const { return m_timestamp; }
    const char *file() const { return m_file; }
    const char *function() const { return m_function; }
    int lineNumber() const { return m_lineNumber; }
    quint32 machThreadID() const { return m_machThreadID; }
    // Label of the serial queue the caller ran on; null when it ran on none or on an unlabelled one.
    const char *queueLabel() const { return m_queueLabel.isEmpty() ? nullptr : m_queueLabel.constData(); }
    const QString &threadName() const { return m_threadName; }
    const QVariant &tag() const { return m_tag; }
    int options() const { return m_options; }

    // The kernel thread identifier as lower-case hexadecimal text.
    QString threadID() const;
    // The source file's name without folder and extension.
    QString fileName() const;
    // `function` as text; null when absent.
    QString methodName() const;

    Q_DISABLE_COPY_MOVE(DDLogMessage)

private:
    int m_logLevel;
    int m_logFlag;
    int m_logContext;
    QString m_logMsg;
    QDateTime m_timestamp;
    const char *m_file;
    const char *m_function;
    int m_lineNumber;
    quint32 m_machThreadID;
    QByteArray m_queueLabel;
    QString m_threadName;
    QVariant m_tag;
    int m_options;
    QByteArray m_ownedFile;
    QByteArray m_ownedFunction;
};

// The text after the last "/" of `filePath` up to its last ".", decoded as UTF-8; null for a null path.
// `copy` is accepted for callers that distinguish borrowed text; the result always owns its characters.
QString DDExtractFileNameWithoutExtension(const char *filePath, bool copy);
