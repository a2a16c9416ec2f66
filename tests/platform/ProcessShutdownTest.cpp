/*
 * Checks that a process ending with store saves still queued completes them and exits with code 0.
 * The parent test launches children in batches: either the separate probe program, or this same
 * test binary running only the disabled test. Each child works on its own database file, and once
 * it has exited the parent compares what that file holds with the expected records. The disabled
 * test takes its path from an environment variable set by the parent, so it fails when run without
 * one.
 */
#include "ShutdownProbeStore.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>

#include <memory>
#include <vector>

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
        QStringList arguments; // the probe takes the store path first, the test has it in its environment
        int runs;
    };
    const Child children[] = {
        { "main() of the probe", QStringLiteral(NIVELLO_SHUTDOWN_PROBE), {}, 50 },
        // Its loop runs longer than the shutdown's wait, which starts only once the loop has ended.
        { "main() of the probe, after a loop longer than the wait", QStringLiteral(NIVELLO_SHUTDOWN_PROBE),
            { QStringLiteral("1500") }, 5 },
        { "a test of the shared test main", QCoreApplication::applicationFilePath(),
            { QStringLiteral("--gtest_also_run_disabled_tests"),
                QStringLiteral("--gtest_filter=ProcessShutdownChild.DISABLED_EndsWithSavesQueued") },
            20 },
    };
    // A batch starts exactly this many children, so each runs value above has to be a multiple of
    // it: 50, 5 and 20 give 10, 1 and 4 batches.
    constexpr int atOnce = 5;
    const QString folder = testsupport::testHome() + QStringLiteral("/stores");
    ASSERT_TRUE(QDir().mkpath(folder));
    int index = 0;
    for (const Child &child : children) {
        SCOPED_TRACE(child.name);
        const bool probe = child.program == QLatin1String(NIVELLO_SHUTDOWN_PROBE);
        // Goes into the file name, so that no two runs share a store: run 7 of the third child
        // uses 3-7.db.
        ++index;
        for (int first = 0; first < child.runs; first += atOnce) {
            std::vector<std::unique_ptr<QProcess>> processes;
            QStringList paths;
            for (int run = first; run < first + atOnce; ++run) {
                paths << folder + QStringLiteral("/%1-%2.db").arg(index).arg(run);
                QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
                environment.insert(QStringLiteral("NIVELLO_PROBE_STORE"), paths.back());
                auto &process = processes.emplace_back(std::make_unique<QProcess>());
                process->setProcessEnvironment(environment);
                process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
                process->setStandardOutputFile(QProcess::nullDevice());
                process->start(child.program, probe ? QStringList { paths.back() } + child.arguments : child.arguments);
            }
            for (int i = 0; i < atOnce; ++i) {
                QProcess &process = *processes[i];
                const int run = first + i;
                // The order matters: the exit code means something only after a normal exit, and
                // the store is read only once its writer is gone. A failed check returns from the
                // test, and the QProcess destructors then kill the children still running.
                ASSERT_TRUE(process.waitForFinished(60000)) << "run " << run;
                ASSERT_EQ(process.exitStatus(), QProcess::NormalExit) << "run " << run << " crashed";
                ASSERT_EQ(process.exitCode(), 0) << "run " << run;
                ASSERT_EQ(shutdownprobe::storedRecords(paths[i]), shutdownprobe::kRecords) << "run " << run;
            }
        }
    }
}
