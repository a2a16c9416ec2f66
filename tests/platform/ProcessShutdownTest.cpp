#include "ShutdownProbeStore.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>

// Runs in a child process started by the test below: the test ends with write-through saves still queued.
TEST(ProcessShutdownChild, DISABLED_EndsWithSavesQueued)
{
    const QString path = qEnvironmentVariable("NIVELLO_PROBE_STORE");
    ASSERT_FALSE(path.isEmpty());
    const auto top = shutdownprobe::openStore(path);
    ASSERT_TRUE(top);
    shutdownprobe::queueWriteThroughSaves(top);
}

TEST(ProcessShutdown, AProcessThatEndsWithStoreSavesQueuedFinishesThemAndExitsCleanly)
{
    struct Child
    {
        const char *name;
        QString program;
        QStringList arguments; // the store path is appended for the probe, passed in the environment to the test
    };
    const Child children[] = {
        { "main() of the probe", QStringLiteral(NIVELLO_SHUTDOWN_PROBE), {} },
        { "a test of the shared test main", QCoreApplication::applicationFilePath(),
            { QStringLiteral("--gtest_also_run_disabled_tests"),
                QStringLiteral("--gtest_filter=ProcessShutdownChild.DISABLED_EndsWithSavesQueued") } },
    };
    constexpr int runs = 50;
    const QString folder = testsupport::testHome() + QStringLiteral("/stores");
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const Child &child : children) {
        SCOPED_TRACE(child.name);
        for (int run = 0; run < runs; ++run) {
            const QString path = folder + QStringLiteral("/%1-%2.db").arg(child.arguments.isEmpty()).arg(run);
            QProcess process;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("NIVELLO_PROBE_STORE"), path);
            process.setProcessEnvironment(environment);
            process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            process.setStandardOutputFile(QProcess::nullDevice());
            process.start(child.program, child.arguments.isEmpty() ? QStringList { path } : child.arguments);
            ASSERT_TRUE(process.waitForFinished(60000)) << "run " << run;
            ASSERT_EQ(process.exitStatus(), QProcess::NormalExit) << "run " << run << " crashed";
            ASSERT_EQ(process.exitCode(), 0) << "run " << run;
            ASSERT_EQ(shutdownprobe::storedRecords(path), shutdownprobe::kRecords) << "run " << run;
        }
    }
}
