// Shared main of every test executable: a Qt application on the offscreen platform, and a fresh private
// HOME/XDG tree for every test so no test ever touches the real user's data or another test's files.
#include "TestSupport.h"

#include "platform/core/AppIdentity.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/ProcessShutdown.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace {

std::unique_ptr<QTemporaryDir> g_home;

class PrivateHomeListener : public ::testing::EmptyTestEventListener
{
    void OnTestStart(const ::testing::TestInfo &) override
    {
        g_home = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/nivello-test-XXXXXX");
        const QString root = g_home->path();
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
    }

    void OnTestEnd(const ::testing::TestInfo &) override
    {
        // Saves the test left queued write into its HOME: they run before it goes.
        platform::PersistentStoreCoordinator::drainEveryContext();
        g_home.reset();
    }
};

} // namespace

namespace testsupport {
QString testHome()
{
    return g_home ? g_home->path() : QString();
}
} // namespace testsupport

int main(int argc, char **argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    platform::applyApplicationIdentity();
    ::testing::UnitTest::GetInstance()->listeners().Append(new PrivateHomeListener);
    // A breach of the main thread's waiting rules fails the test that makes it.
    platform::setThreadingRuleHandler(
        [](const QString &breach) { ADD_FAILURE() << "Threading rule broken: " << breach.toStdString(); });
    const int result = RUN_ALL_TESTS();
    platform::setThreadingRuleHandler(nullptr);
    return platform::shutdownProcess(result);
}
