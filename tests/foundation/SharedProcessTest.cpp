// Tests that share a process (a test binary run as a whole) see none of each other's process-wide state.
#include "LogTestSupport.h"
#include "TestSupport.h"

#include "foundation/KTLocalizationHelper.h"
#include "foundation/logging/DDLog.h"
#include "platform/dispatch/Clock.h"

#include <QCoreApplication>
#include <QProcess>

#include <gtest/gtest.h>

#include <atomic>

namespace {

std::atomic<int> g_deliveries { 0 };

} // namespace

// The two halves of the case below, run in this order in one process; disabled, so they run only there.
TEST(SharedProcessProbe, DISABLED_1_InstallsALoggerAndChangesTheClockAndLanguage)
{
    auto logger = std::make_shared<logtest::RecordingLogger>();
    logger->onMessage = [](const DDLogMessage &) { ++g_deliveries; };
    DDLog::addLogger(logger);
    platform::Clock::setForTesting([] { return QDateTime::fromSecsSinceEpoch(0, Qt::UTC); });
    KTLocalizationHelper::sharedInstance().setCurrentLanguage(9);
    DDLogError("delivered at once");
    EXPECT_EQ(g_deliveries, 1);
}

TEST(SharedProcessProbe, DISABLED_2_StartsAsAFreshProcessWould)
{
    g_deliveries = 0;
    DDLogError("no logger of the previous test may see this");
    EXPECT_EQ(g_deliveries, 0);
    EXPECT_GT(platform::Clock::now().date().year(), 2000);
    EXPECT_EQ(KTLocalizationHelper::sharedInstance().currentLanguage(), KTLocalizationHelper().currentLanguage());
}

TEST(SharedProcess, ATestsLoggersClockAndLanguageEndWithTheTest)
{
    QProcess run;
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(QCoreApplication::applicationFilePath(),
        { "--gtest_also_run_disabled_tests", "--gtest_filter=SharedProcessProbe.*" });
    ASSERT_TRUE(run.waitForFinished(60000));
    const QByteArray output = run.readAll();
    EXPECT_EQ(run.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(run.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 2 tests")) << output.toStdString();
}
