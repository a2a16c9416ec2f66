/*
 * Holds a duplicate of the terminal's descriptor in an atomic and an end callback in a static, so
 * that a failed start is logged first, then written to the terminal, then ended.
 */
#include "shell/StartupTerminal.h"

#include "foundation/logging/DDLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace startupterminal {

namespace {
std::atomic<int> g_terminal { -1 };

std::function<void()> &fatalFailureEnd()
{
    static std::function<void()> end;
    return end;
}
} // namespace

void setFatalFailureEnd(std::function<void()> end)
{
    fatalFailureEnd() = std::move(end);
}

void keepDescriptorForTesting(int descriptor)
{
    const int previous = g_terminal.exchange(descriptor);
    if (previous >= 0)
        ::close(previous);
}

void keep()
{
    // If fcntl fails, its -1 is stored and means no terminal; close-on-exec keeps the duplicate
    // out of programs started later.
    keepDescriptorForTesting(::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0));
}

void reportFatalFailure(const QString &reason)
{
    const QString line = QStringLiteral("Nivello cannot start: %1").arg(reason);
    DDLogError("%@", line);
    if (const int terminal = g_terminal.load(); terminal >= 0) {
        const QByteArray bytes = line.toLocal8Bit() + '\n';
        qsizetype written = 0;
        // A write may take only part of the line, so the next one resumes behind the bytes already
        // out.
        while (written < bytes.size()) {
            const ssize_t n = ::write(terminal, bytes.constData() + written, size_t(bytes.size() - written));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            written += n;
        }
    }
    // A copy is called, so the callback may install another end while it runs.
    if (const std::function<void()> end = fatalFailureEnd())
        end();
}

} // namespace startupterminal
