#include "platform/dispatch/QueueTimer.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainQueue.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

#include <unistd.h>

using namespace platform;
using namespace std::chrono_literals;

namespace {

// Holds a serial queue busy until release(), so that fires pile up behind it.
class BlockedQueue
{
public:
    explicit BlockedQueue(const SerialQueue &queue)
        : m_queue(queue)
    {
        m_queue.async([this] { m_gate.wait(); });
    }
    ~BlockedQueue() { release(); }

    void release()
    {
        if (!m_released.exchange(true))
            m_gate.count_down();
        m_queue.sync([] {}); // everything queued so far has run
    }

private:
    SerialQueue m_queue;
    std::latch m_gate { 1 };
    std::atomic<bool> m_released { false };
};

void letFiresComeDue()
{
    // Fires are due at once; this gives the timer thread the chance to hand them over before the test goes on.
    std::this_thread::sleep_for(20ms);
}

} // namespace

TEST(QueueTimer, OneShotFiresOnceOnItsQueue)
{
    SerialQueue queue("timer");
    std::atomic<int> fired { 0 };
    std::atomic<bool> onQueue { false };
    QueueTimer timer(queue, [&] {
        onQueue = queue.isCurrent();
        ++fired;
    });
    timer.schedule(1ms);
    ASSERT_TRUE(testsupport::waitFor([&] { return fired == 1; }));
    EXPECT_TRUE(onQueue);
    letFiresComeDue();
    queue.sync([] {});
    EXPECT_EQ(fired, 1);
}

TEST(QueueTimer, RepeatingFiresUntilCancelledFromItsOwnHandler)
{
    SerialQueue queue("repeat");
    std::atomic<int> fired { 0 };
    std::unique_ptr<QueueTimer> timer;
    timer = std::make_unique<QueueTimer>(queue, [&] {
        if (++fired == 3)
            timer->cancel();
    });
    timer->schedule(0ms, 1ms);
    ASSERT_TRUE(testsupport::waitFor([&] { return fired >= 3; }));
    letFiresComeDue();
    queue.sync([] {});
    EXPECT_EQ(fired, 3);
    EXPECT_TRUE(timer->isCancelled());
}

TEST(QueueTimer, ACancelledTimerNeverRunsAFireThatWasAlreadyDue)
{
    SerialQueue queue("due");
    std::atomic<int> fired { 0 };
    BlockedQueue blocked(queue);
    QueueTimer timer(queue, [&] { ++fired; });
    timer.schedule(0ms, 1ms);
    letFiresComeDue(); // a fire waits behind the blocker now
    timer.cancel();
    blocked.release();
    letFiresComeDue();
    queue.sync([] {});
    EXPECT_EQ(fired, 0);
}

TEST(QueueTimer, ReArmingReplacesTheEarlierSchedule)
{
    SerialQueue queue("rearm");
    std::atomic<int> fired { 0 };
    QueueTimer timer(queue, [&] { ++fired; });

    timer.schedule(1h);
    timer.schedule(0ms); // sooner
    ASSERT_TRUE(testsupport::waitFor([&] { return fired == 1; }));

    BlockedQueue blocked(queue);
    timer.schedule(0ms, 1ms);
    letFiresComeDue();
    timer.schedule(1h); // the fire waiting behind the blocker belongs to the old schedule
    blocked.release();
    letFiresComeDue();
    queue.sync([] {});
    EXPECT_EQ(fired, 1);
}

TEST(QueueTimer, AFireThatComesDueWhileSuspendedRunsOnResume)
{
    SerialQueue queue("suspend");
    std::atomic<int> fired { 0 };
    QueueTimer timer(queue, [&] { ++fired; });
    timer.suspend();
    timer.schedule(0ms);
    letFiresComeDue();
    queue.sync([] {});
    EXPECT_EQ(fired, 0);

    timer.resume();
    ASSERT_TRUE(testsupport::waitFor([&] { return fired == 1; }));
    letFiresComeDue();
    queue.sync([] {});
    EXPECT_EQ(fired, 1);
}

TEST(QueueTimer, MainThreadTimerRunsItsHandlerOnTheMainThread)
{
    bool onMain = false;
    int fired = 0;
    QueueTimer timer(QueueTarget::mainQueue(), [&] {
        onMain = isMainThread();
        ++fired;
    });
    timer.schedule(1ms);
    ASSERT_TRUE(testsupport::waitFor([&] { return fired == 1; }));
    EXPECT_TRUE(onMain);
}

TEST(QueueTimer, WallClockTimesAreMeasuredAgainstTheReplaceableClock)
{
    const QDateTime realNow = QDateTime::currentDateTimeUtc();
    Clock::setForTesting([realNow] { return realNow.addDays(-365); });
    SerialQueue queue("wall");
    std::atomic<int> fired { 0 };
    QueueTimer timer(queue, [&] { ++fired; });

    timer.scheduleAt(realNow.addDays(-1)); // past by the system clock, far ahead by the engine's clock
    letFiresComeDue();
    queue.sync([] {});
    EXPECT_EQ(fired, 0);

    timer.scheduleAt(realNow.addDays(-400)); // past by the engine's clock: fires at once
    EXPECT_TRUE(testsupport::waitFor([&] { return fired == 1; }));
    Clock::reset();
}

TEST(QueueTimer, NoHandlerRunsOrStartsOnceCancelOrReArmingHasReturned)
{
    // The handler's owner goes right after cancel(), as in a destructor; re-arming far ahead must not let a
    // fire of the old schedule through either. Four threads each run timers that fire every few microseconds.
    struct Owner
    {
        std::atomic<int> fires { 0 };
        std::atomic<bool> returned { false }; // cancel() or schedule() has returned
    };
    ConcurrentQueue queue("fast timers", 8);
    std::atomic<int> lateStarts { 0 }, runningOnAfterReturn { 0 };
    const auto rounds = [&](bool rearm) {
        for (int round = 0; round < 1000; ++round) {
            auto owner = std::make_unique<Owner>();
            QueueTimer timer(queue, [&, owner = owner.get()] {
                if (owner->returned)
                    ++lateStarts;
                ++owner->fires;
                const auto busyUntil = std::chrono::steady_clock::now() + 20us;
                while (std::chrono::steady_clock::now() < busyUntil) { }
                if (owner->returned)
                    ++runningOnAfterReturn;
            });
            timer.schedule(0ns, 5us);
            while (owner->fires.load() < 2)
                std::this_thread::yield();
            if (rearm)
                timer.schedule(1h);
            else
                timer.cancel();
            owner->returned = true;
            std::this_thread::sleep_for(50us); // room for a late handler to show itself
            owner.reset();
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(rounds, t % 2 == 1);
    for (auto &thread : threads)
        thread.join();
    queue.waitUntilIdle();
    EXPECT_EQ(lateStarts, 0);
    EXPECT_EQ(runningOnAfterReturn, 0);
}

TEST(QueueTimer, CancelOnTheMainThreadServesAHandlerThatHopsToIt)
{
    ConcurrentQueue queue("hopping timer", 1);
    std::atomic<bool> inHandler { false };
    std::atomic<bool> hopped { false };
    QueueTimer timer(queue, [&] {
        inHandler = true;
        std::this_thread::sleep_for(10ms); // cancel() below starts meanwhile
        hopped = runOnMainQueueSync([] {});
    });
    timer.schedule(0ns);
    while (!inHandler)
        std::this_thread::yield();
    timer.cancel(); // waits for the handler, serving its hop
    EXPECT_TRUE(hopped);
}

// A child made by fork() has only the forking thread. Stopping the timers there, as its shutdown does, must not
// wait for the parent's timer thread: its handle may by then describe one of the child's own threads, whose
// stacks are taken from those the parent's threads left.
TEST(QueueTimer, StoppingTimersInAForkedChildLeavesTheChildsThreadsAlone)
{
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's runtime may be forked with its own locks held by another thread, and the child's hundreds of
    // new threads then wait on them under load; the normal build runs this test.
    GTEST_SKIP() << "a forked child that starts many threads is not reliable under AddressSanitizer";
#endif
    QueueTimer timer(QueueTarget::mainQueue(), [] {});
    timer.schedule(1h); // the timer thread runs
    const int status = testsupport::runInChild([] {
        ::alarm(30); // a child that hangs ends, and the test fails instead of waiting for ever
        std::latch release(1);
        std::vector<std::thread> threads;
        for (int i = 0; i < 256; ++i)
            threads.emplace_back([&] { release.wait(); });
        stopTimerThread();
        release.count_down();
        for (std::thread &thread : threads)
            thread.join();
        return 0;
    });
    EXPECT_EQ(status, 0);
}
