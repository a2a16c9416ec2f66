#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

namespace testsupport {

// The private HOME of the running test; XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME and
// XDG_RUNTIME_DIR all live below it. Created fresh for every test and removed after it; a test binary fails
// when a test's HOME exists again at its end (work of the test went on writing after the test ended).
QString testHome();

// Puts back one piece of process-wide state (installed loggers, a hook, a singleton, a cache) after every
// test, so that tests sharing a process (a test binary run as a whole) each start from what a fresh process
// has. Define one at namespace scope beside the library whose state it is (tests/support/*Resets.cpp):
//     const testsupport::ResetHook loggers([] { DDLog::removeAllLoggers(); DDLog::flushLog(); });
// Hooks run after the test's own tear-down, while its HOME still exists, after the platform's own resets
// (clock, standard user defaults, main queue, standard streams).
class ResetHook
{
public:
    explicit ResetHook(std::function<void()> reset);
    ResetHook(const ResetHook &) = delete;
    ResetHook &operator=(const ResetHook &) = delete;
};

// Runs `body` in a forked child and answers its exit status (0-255), or -1 when the child could not be
// started or did not exit on its own. The child always leaves through _exit(): it runs no destructors or exit
// handlers, so it never removes its parent's HOME; whatever it makes belongs below testHome(). A body that
// throws exits with 125.
int runInChild(const std::function<int()> &body);

// For a behaviour that happens once per process (a setting read before the first statement, say). True when
// the running test is the first of its process: the caller goes on with the test. Otherwise the test runs
// again alone in a new process of this binary, its outcome becomes this test's, and the answer is false:
//     if (!testsupport::runsInFreshProcess())
//         return;
bool runsInFreshProcess();

// Serves the main thread's event loop until `condition` holds or `timeout` passes.
// Returns the condition's last value. The default is long because it only bounds a failure: a sanitizer build on
// two loaded cores can take many seconds for what a quiet machine does at once.
bool waitFor(const std::function<bool()> &condition, std::chrono::milliseconds timeout = std::chrono::seconds(60));

// Serves the main thread's event loop for `duration`.
void spinEventLoop(std::chrono::milliseconds duration);

// A system tool's path: on PATH, else in /usr/sbin or /sbin (where mkfs and losetup live); empty when missing.
QString findTool(const QString &name);

// Runs a system tool (found as findTool does) and waits for it; true when it exits with 0. Its output, standard
// and error merged, goes to `output` when given.
bool runTool(const QString &program, const QStringList &arguments, QString *output = nullptr,
    const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());

// True when the process may use root-only facilities (mount namespaces, chown to others).
bool isRoot();

// Moves the calling thread into a mount namespace of its own whose mounts do not propagate, so a test may mount
// and unmount freely. Answers why that was impossible (a text for GTEST_SKIP), empty on success.
std::string enterPrivateMountNamespace();

// Why the calling thread cannot mount freely: not root, or no mount namespace of its own (a text for
// GTEST_SKIP). Empty when it now has a private one.
std::string privateMountsUnavailable();

// The mounts a test made. unmountAll(), also on destruction, detaches those still listed, the last made first.
class MountPoints
{
public:
    MountPoints() = default;
    ~MountPoints();
    MountPoints(const MountPoints &) = delete;
    MountPoints &operator=(const MountPoints &) = delete;

    // A tmpfs called `source` with `options` at `path`, the folder made first. The failure's text, empty on
    // success.
    std::string mountTmpfs(const QString &path, const char *source, const char *options);
    // `source` bound at `path`, the folder made first. The failure's text, empty on success.
    std::string bind(const QString &source, const QString &path);
    // A mount made by other means (the mount tool), detached with the others.
    void add(const QString &path);
    // Unmounts `path` with umount2's `flags`; false with errno set when that failed, `path` then staying listed.
    bool unmount(const QString &path, int flags = 0);
    void unmountAll();

private:
    QStringList m_paths;
};

// Counts the times a file is written whole from now on, as QSettings and QSaveFile write it: made anew or
// renamed over, seen by inotify on its folder (made when missing). Opening and closing it, which QSettings does
// to read it too, is no write.
class FileWrites
{
public:
    explicit FileWrites(const QString &path);
    ~FileWrites();
    FileWrites(const FileWrites &) = delete;
    FileWrites &operator=(const FileWrites &) = delete;

    // The writes seen since this counter was made.
    int count();

private:
    int m_fd = -1;
    QByteArray m_name;
    int m_count = 0;
};

// Collects the breaches of the main thread's waiting rules reported while it lives, instead of failing the
// test; for tests that make one on purpose.
class ThreadingRuleBreaches
{
public:
    ThreadingRuleBreaches();
    ~ThreadingRuleBreaches();
    ThreadingRuleBreaches(const ThreadingRuleBreaches &) = delete;
    ThreadingRuleBreaches &operator=(const ThreadingRuleBreaches &) = delete;

    QStringList reported() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
    std::function<void(const QString &)> m_previous;
};

} // namespace testsupport

// Readable values in GoogleTest failure messages.
inline void PrintTo(const QString &value, std::ostream *os)
{
    *os << '"' << value.toStdString() << '"';
}
inline void PrintTo(const QByteArray &value, std::ostream *os)
{
    *os << "QByteArray(" << value.size() << " bytes: " << value.left(64).toHex().toStdString()
        << (value.size() > 64 ? "...)" : ")");
}
inline void PrintTo(const QStringList &value, std::ostream *os)
{
    *os << '[' << value.join(", ").toStdString() << ']';
}
inline void PrintTo(const QUrl &value, std::ostream *os)
{
    *os << value.toString().toStdString();
}
