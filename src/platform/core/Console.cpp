/*
 * Assembles the whole line in memory, then sends it to the standard error descriptor with plain
 * write calls, without stdio buffering.
 */
#include "platform/core/Console.h"

#include <QCoreApplication>
#include <QDateTime>

#include <cerrno>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

void consoleLine(const QString &message)
{
    QByteArray line = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toUtf8();
    line += ' ';
    line += program_invocation_short_name;
    // The process id is decimal, the thread id hexadecimal: thread 4660 prints as 1234.
    line += '[' + QByteArray::number(::getpid()) + ':' + QByteArray::number(::syscall(SYS_gettid), 16) + "] ";
    line += message.toUtf8();
    if (!line.endsWith('\n'))
        line += '\n';

    // Normally one pass; a short write resumes at the first unsent byte.
    const char *data = line.constData();
    qsizetype left = line.size();
    while (left > 0) {
        const ssize_t written = ::write(STDERR_FILENO, data, static_cast<size_t>(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            // Any other failure drops the rest, as there is nowhere left to report it.
            return;
        }
        data += written;
        left -= written;
    }
}

} // namespace platform
