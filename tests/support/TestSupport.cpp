/*
 * Helpers that tests call to wait on the event loop, count file writes, run code in a child
 * process, mount file systems and start system tools. They report failure through their answers,
 * as a text, false or -1, and leave the verdict to the test. Mounting tests first need a private
 * namespace from privateMountsUnavailable; MountPoints then records what they mount. MountPoints,
 * FileWrites and ThreadingRuleBreaches release or put back on destruction what they hold.
 */
#include "TestSupport.h"

#include "PrivateMounts.h"

#include "platform/dispatch/MainQueue.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <sys/inotify.h>
#include <sys/wait.h>

#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace testsupport {

bool waitFor(const std::function<bool()> &condition, std::chrono::milliseconds timeout)
{
    QDeadlineTimer deadline(timeout);
    while (!condition()) {
        // The last look catches a condition that came true between the loop's check and the
        // deadline. A zero timeout therefore still tests the condition.
        if (deadline.hasExpired())
            return condition();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents();
        // Yields the processor, so that worker threads the condition depends on can get on.
        QThread::usleep(500);
    }
    return true;
}

void spinEventLoop(std::chrono::milliseconds duration)
{
    QDeadlineTimer deadline(duration);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(500);
    }
}

// Watches the folder rather than the file: a rename puts a new inode under the name, which a watch
// on the old file would not follow. When watching fails, count() stays at 0.
FileWrites::FileWrites(const QString &path)
    : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    , m_name(QFile::encodeName(QFileInfo(path).fileName()))
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (m_fd >= 0
        && ::inotify_add_watch(
               m_fd, QFile::encodeName(QFileInfo(path).absolutePath()).constData(), IN_CREATE | IN_MOVED_TO)
            < 0) {
        std::fprintf(stderr, "FileWrites: cannot watch the folder of %s: %s\n", qPrintable(path), std::strerror(errno));
    }
}

FileWrites::~FileWrites()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// Drains the queued events into a running total: two writes before the first call and one after it
// give 2, then 3. The descriptor is non-blocking, so an empty queue ends the loop instead of
// hanging it.
int FileWrites::count()
{
    alignas(struct inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t n = m_fd >= 0 ? ::read(m_fd, buffer, sizeof buffer) : -1;
        if (n <= 0)
            break;
        for (ssize_t at = 0; at < n;) {
            const auto *event = reinterpret_cast<const struct inotify_event *>(buffer + at);
            if (event->len > 0 && m_name == event->name)
                ++m_count;
            // Records vary in length: a 16-byte header with a name field of 16 bytes moves on by
            // 32. The field is padded with nulls, which the comparison above stops at.
            at += ssize_t(sizeof(struct inotify_event) + event->len);
        }
    }
    return m_count;
}

bool isRoot()
{
    return ::geteuid() == 0;
}

// Shared with the installed handler, which keeps it alive if a report is still running when the
// collector goes.
struct ThreadingRuleBreaches::State
{
    mutable std::mutex mutex;
    QStringList reported;
};

ThreadingRuleBreaches::ThreadingRuleBreaches()
    : m_state(std::make_shared<State>())
{
    // The handler replaced here returns on destruction, so nested collectors must end in reverse
    // order.
    m_previous = platform::setThreadingRuleHandler([state = m_state](const QString &breach) {
        std::lock_guard lock(state->mutex);
        state->reported << breach;
    });
}

ThreadingRuleBreaches::~ThreadingRuleBreaches()
{
    platform::setThreadingRuleHandler(std::move(m_previous));
}

QStringList ThreadingRuleBreaches::reported() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->reported;
}

int runInChild(const std::function<int()> &body)
{
    // Text still buffered at the fork would exist in both processes and could be printed twice.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        int status = 125;
        try {
            status = body();
        } catch (...) { }
        ::_exit(status);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    // Only the low 8 bits of the body's answer survive: 256 arrives as 0, and -1 as 255. A child
    // killed by a signal gives -1, as a failed fork does.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string enterPrivateMountNamespace()
{
    return privatemounts::enterPrivateNamespace();
}

std::string privateMountsUnavailable()
{
    if (!isRoot())
        return "mounting needs root";
    return enterPrivateMountNamespace();
}

MountPoints::~MountPoints()
{
    unmountAll();
}

std::string MountPoints::mountTmpfs(const QString &path, const char *source, const char *options)
{
    if (!QDir().mkpath(path))
        return "cannot make " + path.toStdString();
    if (::mount(source, QFile::encodeName(path).constData(), "tmpfs", 0, options) != 0)
        return "cannot mount a tmpfs at " + path.toStdString() + ": " + std::strerror(errno);
    // Listed only once mounted, so that unmountAll does not detach something else at that path
    // after a failure.
    m_paths << path;
    return std::string();
}

std::string MountPoints::bind(const QString &source, const QString &path)
{
    if (!QDir().mkpath(path))
        return "cannot make " + path.toStdString();
    if (::mount(QFile::encodeName(source).constData(), QFile::encodeName(path).constData(), nullptr, MS_BIND, nullptr)
        != 0)
        return "cannot bind " + source.toStdString() + " at " + path.toStdString() + ": " + std::strerror(errno);
    m_paths << path;
    return std::string();
}

void MountPoints::add(const QString &path)
{
    m_paths << path;
}

bool MountPoints::unmount(const QString &path, int flags)
{
    if (::umount2(QFile::encodeName(path).constData(), flags) != 0)
        return false;
    m_paths.removeAll(path);
    return true;
}

void MountPoints::unmountAll()
{
    // Goes backwards so that a mount made inside an earlier one is detached before it; MNT_DETACH
    // works even while files there are open.
    for (auto it = m_paths.crbegin(); it != m_paths.crend(); ++it)
        ::umount2(QFile::encodeName(*it).constData(), MNT_DETACH);
    m_paths.clear();
}

QString findTool(const QString &name)
{
    const QString path = QStandardPaths::findExecutable(name);
    return path.isEmpty() ? QStandardPaths::findExecutable(name, { "/usr/sbin", "/sbin" }) : path;
}

bool runTool(const QString &program, const QStringList &arguments, QString *output,
    const QProcessEnvironment &environment)
{
    // A missing tool answers false and leaves `output` untouched. After a timeout `output` gets
    // what was printed so far, and the QProcess destructor kills the tool.
    const QString executable = findTool(program);
    if (executable.isEmpty())
        return false;
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(executable, arguments);
    // Long enough for a mkfs or a mount on a loaded machine; it only bounds a tool that hangs.
    const bool ok
        = process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (output)
        *output = QString::fromLocal8Bit(process.readAll());
    return ok;
}

} // namespace testsupport
