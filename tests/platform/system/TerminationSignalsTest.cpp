// A termination signal taken over reaches the main thread's event loop, once per signal, and leaves the process
// running: the program ends itself from there.
#include "platform/system/TerminationSignals.h"
#include "TestSupport.h"

#include <QList>

#include <gtest/gtest.h>

#include <csignal>

namespace {

class TerminationSignalsTest : public ::testing::TestWithParam<int>
{
protected:
    void SetUp() override { ASSERT_TRUE(platform::TerminationSignals::sharedInstance().install()); }
    void TearDown() override { platform::TerminationSignals::sharedInstance().uninstallForTesting(); }
};

} // namespace

TEST_P(TerminationSignalsTest, EachSignalReachesTheEventLoopInsteadOfEndingTheProcess)
{
    const int signalNumber = GetParam();
    QList<int> received;
    platform::TerminationSignals &terminationSignals = platform::TerminationSignals::sharedInstance();
    const QMetaObject::Connection connection = QObject::connect(
        &terminationSignals, &platform::TerminationSignals::received, [&received](int number) { received << number; });

    // Twice: the second one, sent before the first is read, is told too and ends nothing either.
    ASSERT_EQ(::raise(signalNumber), 0);
    ASSERT_EQ(::raise(signalNumber), 0);
    EXPECT_TRUE(received.isEmpty()) << "told from inside the signal handler";
    EXPECT_TRUE(testsupport::waitFor([&received] { return received.size() == 2; }));
    EXPECT_EQ(received, (QList<int> { signalNumber, signalNumber }));
    QObject::disconnect(connection);
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminationSignalsTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
    [](const ::testing::TestParamInfo<int> &info) {
        return std::string(info.param == SIGTERM ? "Term" : info.param == SIGINT ? "Int" : "Hangup");
    });
