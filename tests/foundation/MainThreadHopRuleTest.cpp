// The code that the main thread may block on (a logger's delivery, an object-store context block) must not
// hop to the main thread synchronously: such a hop is reported.
#include "LogTestSupport.h"
#include "TestSupport.h"
#include "foundation/logging/DDLog.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/objectstore/ObjectContext.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

using namespace std::chrono_literals;

namespace {

// One place from which the hop is tried. `name` is both the suffix of the generated test name and
// the text that PrintTo shows when a case fails.
struct HopCase
{
    const char *name;
    // Runs `hop` where the case says, from a thread other than the main thread.
    std::function<void(const std::function<void()> &hop)> runHop;
};

void PrintTo(const HopCase &c, std::ostream *os)
{
    *os << c.name;
}

class MainThreadHopRule : public ::testing::TestWithParam<HopCase>
{
};

} // namespace

TEST_P(MainThreadHopRule, ASyncHopFromCodeTheMainThreadMayWaitForIsReported)
{
    testsupport::ThreadingRuleBreaches breaches;
    // Becomes true only after the synchronous call has returned true, so the wait below also
    // proves that a reported hop is still carried out. The wait is needed because `performBlock`
    // may return before its block has run.
    std::atomic<bool> hopped { false };
    GetParam().runHop([&] { hopped = platform::runOnMainQueueSync([] {}); });
    ASSERT_TRUE(testsupport::waitFor([&] { return hopped.load(); }));
    ASSERT_EQ(breaches.reported().size(), 1);
    EXPECT_TRUE(breaches.reported().front().startsWith("runOnMainQueueSync"));
}

INSTANTIATE_TEST_SUITE_P(Places, MainThreadHopRule,
    ::testing::Values(HopCase { "LoggerDelivery",
                          [](const std::function<void()> &hop) {
                              auto logger = std::make_shared<logtest::RecordingLogger>();
                              logger->onMessage = [hop](const DDLogMessage &) { hop(); };
                              DDLog::addLogger(logger);
                              std::thread([] { DDLogInfo("one record"); }).join();
                              // RecordingLogger stores the text after `onMessage` has returned, so
                              // one stored text means the hop inside the delivery is over and the
                              // logger can be removed.
                              ASSERT_TRUE(testsupport::waitFor([&] { return logger->texts().size() == 1; }));
                              DDLog::removeLogger(logger);
                          } },
        HopCase { "ContextBlock",
            [](const std::function<void()> &hop) {
                const auto context = platform::ObjectContext::create("context");
                context->performBlock(hop);
            } },
        HopCase { "ContextBlockWaitedFor",
            [](const std::function<void()> &hop) {
                const auto context = platform::ObjectContext::create("context");
                std::atomic<bool> returned { false };
                // `performBlockAndWait` blocks its caller until the hop is done, and the hop needs
                // the main thread. Calling it here directly would deadlock, so a worker makes the
                // call while the main thread stays in `waitFor`; joining before `returned` is set
                // would block the main thread in the same way.
                std::thread worker([&] {
                    context->performBlockAndWait(hop);
                    returned = true;
                });
                EXPECT_TRUE(testsupport::waitFor([&] { return returned.load(); }));
                worker.join();
            } }),
    [](const ::testing::TestParamInfo<HopCase> &info) { return std::string(info.param.name); });
