// Shared main of every test executable: a Qt application on the offscreen platform, and a fresh private
// HOME/XDG tree for every test so no test ever touches the real user's data or another test's files. After
// every test, process-wide state goes back to what a fresh process has, so a binary run as a whole behaves
// like each of its tests run alone.
#include "TestSupport.h"

#include "PrivateMounts.h"
#include "SourceRoot.h"

#include "platform/core/AppIdentity.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/ProcessShutdown.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "platform/system/UserDefaults.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace {

// A private HOME with the XDG folders below it. Only the process that made it removes it: a forked child
// that leaves through exit() runs this destructor too and must not take its parent's HOME away.
class PrivateHome
{
public:
    PrivateHome()
        : m_dir(QDir::tempPath() + "/nivello-test-XXXXXX")
        , m_owner(::getpid())
    { }
    ~PrivateHome()
    {
        if (::getpid() != m_owner)
            m_dir.setAutoRemove(false);
    }
    Q_DISABLE_COPY_MOVE(PrivateHome)

    QString path() const { return m_dir.path(); }

    void enter() const
    {
        const QString root = m_dir.path();
        const auto set = [&](const char *name, const QString &sub) {
            const QString path = sub.isEmpty() ? root : root + "/" + sub;
            QDir().mkpath(path);
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            ::setenv(name, QFile::encodeName(path).constData(), 1);
        };
        set("HOME", QString());
        set("XDG_CONFIG_HOME", ".config");
        set("XDG_DATA_HOME", ".local/share");
        set("XDG_CACHE_HOME", ".cache");
        set("XDG_STATE_HOME", ".local/state");
        set("XDG_RUNTIME_DIR", "runtime");
        // QSettings reads its folders once per process; point it at this HOME's.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, root + "/.config");
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, root + "/.config");
        platform::UserDefaults::resetStandardUserDefaultsForTesting();
    }

    // True when the folder is gone. Removal fails when something still writes into it.
    bool remove()
    {
        if (::getpid() != m_owner)
            return false;
        m_dir.remove();
        return !QFileInfo::exists(m_dir.path());
    }

private:
    QTemporaryDir m_dir;
    const pid_t m_owner;
};

// The HOME outside tests (start-up, discovery, exit), so that nothing the process writes then lands in the
// real HOME or in a shared folder of /tmp.
std::unique_ptr<PrivateHome> g_processHome;
std::unique_ptr<PrivateHome> g_home;
// Every test's HOME by test name, to find what work running past a test's end wrote there.
std::vector<std::pair<std::string, QString>> g_testHomes;

int g_testsStarted = 0;

class PrivateHomeListener : public ::testing::EmptyTestEventListener
{
    void OnTestStart(const ::testing::TestInfo &) override
    {
        g_home = std::make_unique<PrivateHome>();
        g_home->enter();
    }

    void OnTestEnd(const ::testing::TestInfo &test) override
    {
        // Saves the test left queued write into its HOME: they run before it goes.
        platform::PersistentStoreCoordinator::drainEveryContext();
        const std::string name = std::string(test.test_suite_name()) + "." + test.name();
        g_testHomes.emplace_back(name, g_home->path());
        if (!g_home->remove()) {
            // Work of the test still writes there (a queued save, say): named, then removed once it is done.
            std::fprintf(stderr, "%s: its HOME was still being written when the test ended\n", name.c_str());
            QDeadlineTimer deadline(5000);
            while (!g_home->remove() && !deadline.hasExpired())
                testsupport::spinEventLoop(std::chrono::milliseconds(20));
        }
        g_home.reset();
        if (g_processHome)
            g_processHome->enter();
    }
};

std::mutex &resetHooksMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::vector<std::function<void()>> &resetHooks()
{
    static std::vector<std::function<void()>> hooks;
    return hooks;
}

// The standard streams as the process started with them; a test may point them at a log file.
int g_savedStdout = -1;
int g_savedStderr = -1;

// The environment outside tests (TZ, TERM, LANG...); a test may change it for itself.
QHash<QByteArray, QByteArray> environmentNow()
{
    QHash<QByteArray, QByteArray> variables;
    for (char **entry = environ; *entry; ++entry) {
        const QByteArray pair(*entry);
        const qsizetype equals = pair.indexOf('=');
        if (equals > 0)
            variables.insert(pair.left(equals), pair.mid(equals + 1));
    }
    return variables;
}
QHash<QByteArray, QByteArray> g_environment;

void restoreEnvironment()
{
    const QHash<QByteArray, QByteArray> now = environmentNow();
    for (auto it = now.cbegin(); it != now.cend(); ++it) {
        if (!g_environment.contains(it.key()))
            ::unsetenv(it.key().constData());
    }
    for (auto it = g_environment.cbegin(); it != g_environment.cend(); ++it) {
        if (now.value(it.key()) != it.value() || !now.contains(it.key()))
            ::setenv(it.key().constData(), it.value().constData(), 1);
    }
    ::tzset();
}

// Puts process-wide state back after each test, before the test's HOME goes.
class ProcessStateListener : public ::testing::EmptyTestEventListener
{
    void OnTestStart(const ::testing::TestInfo &) override { ++g_testsStarted; }

    void OnTestEnd(const ::testing::TestInfo &) override
    {
        platform::Clock::reset();
        platform::reopenMainQueueForTesting();
        std::vector<std::function<void()>> hooks;
        {
            std::lock_guard lock(resetHooksMutex());
            hooks = resetHooks();
        }
        for (const auto &hook : hooks)
            hook();
        restoreEnvironment();
        std::fflush(stdout);
        std::fflush(stderr);
        if (g_savedStdout >= 0)
            ::dup2(g_savedStdout, STDOUT_FILENO);
        if (g_savedStderr >= 0)
            ::dup2(g_savedStderr, STDERR_FILENO);
    }
};

} // namespace

namespace testsupport {

QString testHome()
{
    return g_home ? g_home->path() : QString();
}

ResetHook::ResetHook(std::function<void()> reset)
{
    std::lock_guard lock(resetHooksMutex());
    resetHooks().push_back(std::move(reset));
}

bool runsInFreshProcess()
{
    if (g_testsStarted <= 1)
        return true;
    const auto *test = ::testing::UnitTest::GetInstance()->current_test_info();
    const QString filter = QString::fromUtf8(test->test_suite_name()) + "." + QString::fromUtf8(test->name());
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), { "--gtest_filter=" + filter });
    if (!child.waitForFinished(300000)) {
        child.kill();
        child.waitForFinished();
    }
    const QByteArray output = child.readAll();
    if (child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0 && output.contains("[  SKIPPED ] 1 test"))
        GTEST_MESSAGE_("skipped in a fresh process:\n", ::testing::TestPartResult::kSkip) << output.toStdString();
    else if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0
        || !output.contains("[  PASSED  ] 1 test"))
        ADD_FAILURE() << "in a fresh process:\n" << output.toStdString();
    return false;
}

} // namespace testsupport

int main(int argc, char **argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Tests run as root on the build machines, where Chromium refuses to start with its sandbox: any test that
    // shows the tutorial's pages needs it off, as the program turns it off for root before its application exists.
    ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    ::testing::InitGoogleTest(&argc, argv);
    // What a test sees of volumes must not depend on what else the machine has mounted: as root, while this is
    // the only thread, the process takes a mount namespace of its own without the machine's other volumes.
    (void)privatemounts::hideOtherMounts({ QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath(),
        QDir::currentPath(), QDir::tempPath(), QStringLiteral(NIVELLO_SOURCE_ROOT) });
    g_processHome = std::make_unique<PrivateHome>();
    g_processHome->enter();
    g_environment = environmentNow();
    g_savedStdout = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    g_savedStderr = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    int status = 0;
    {
        QApplication app(argc, argv);
        platform::applyApplicationIdentity();
        auto &listeners = ::testing::UnitTest::GetInstance()->listeners();
        listeners.Append(new PrivateHomeListener);
        // Appended last, so its end-of-test step runs first, while the test's HOME still exists.
        listeners.Append(new ProcessStateListener);
        // A breach of the main thread's waiting rules fails the test that makes it.
        platform::setThreadingRuleHandler(
            [](const QString &breach) { ADD_FAILURE() << "Threading rule broken: " << breach.toStdString(); });
        status = RUN_ALL_TESTS();
        platform::setThreadingRuleHandler(nullptr);
        status = platform::shutdownProcess(status);
    }
    // A test HOME that exists now was written to after it had been removed: the test left work running, and
    // that work would leave the folder behind.
    for (const auto &[test, path] : g_testHomes) {
        if (QFileInfo::exists(path)) {
            std::fprintf(
                stderr, "%s left %s behind: its work went on after the test ended\n", test.c_str(), qPrintable(path));
            QDir(path).removeRecursively();
            status = 1;
        }
    }
    g_processHome->remove();
    return status;
}
