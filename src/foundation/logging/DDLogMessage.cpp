/*
 * Captures a record's text, time, thread and queue while still on the calling thread, since a
 * logger reading it later may run on another one. The accessors here derive text from those stored
 * values on each call.
 */
#include "DDLogMessage.h"

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/SerialQueue.h"

#include <QThread>

#include <cstring>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
quint32 currentThreadID()
{
    // A system call per record would cost more than the rest of the record; a thread keeps its identifier.
    thread_local const quint32 id = static_cast<quint32>(::syscall(SYS_gettid));
    return id;
}
} // namespace

DDLogMessage::DDLogMessage(const QString &logMsg, int level, int flag, int context, const char *file,
    const char *function, int lineNumber, const QVariant &tag, int options)
    : m_logLevel(level)
    , m_logFlag(flag)
    , m_logContext(context)
    , m_logMsg(logMsg)
    , m_timestamp(platform::Clock::now())
    , m_file(file)
    , m_function(function)
    , m_lineNumber(lineNumber)
    , m_machThreadID(currentThreadID())
    , m_queueLabel(platform::SerialQueue::currentLabel().toUtf8())
    , m_threadName(QThread::currentThread()->objectName())
    , m_tag(tag)
    , m_options(options)
{
    // Without the option the pointer is borrowed and must outlive the record. The copy's pointer
    // stays valid because the record can be neither copied nor moved and the array is not changed
    // again. A null name stays null.
    if ((options & DDLogMessageCopyFile) && file) {
        m_ownedFile = QByteArray(file);
        m_file = m_ownedFile.constData();
    }
    if ((options & DDLogMessageCopyFunction) && function) {
        m_ownedFunction = QByteArray(function);
        m_function = m_ownedFunction.constData();
    }
}

QString DDLogMessage::threadID() const
{
    return QString::number(m_machThreadID, 16);
}

QString DDLogMessage::fileName() const
{
    return DDExtractFileNameWithoutExtension(m_file, false);
}

QString DDLogMessage::methodName() const
{
    return m_function ? QString::fromUtf8(m_function) : QString();
}

QString DDExtractFileNameWithoutExtension(const char *filePath, bool)
{
    if (!filePath)
        return QString();
    const char *name = std::strrchr(filePath, '/');
    name = name ? name + 1 : filePath;
    // Searching from the name on ignores dots in folders: "/a.b/Makefile" gives "Makefile",
    // "/src/Main.view.cpp" gives "Main.view".
    const char *dot = std::strrchr(name, '.');
    const size_t length = dot ? static_cast<size_t>(dot - name) : std::strlen(name);
    return QString::fromUtf8(name, static_cast<qsizetype>(length));
}
