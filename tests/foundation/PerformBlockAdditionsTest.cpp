/*
 * Checks on which thread and when blocks run that are delayed, sent to the main thread or limited
 * by a timeout, and also covers frame rounding and a broadcast over a list. The tests themselves
 * occupy the main thread, so blocks queued for it run while a test sits in `waitFor`. The blocks
 * capture locals by reference; each test therefore waits for its blocks to finish before it
 * returns.
 */
#include "foundation/PerformBlockAdditions.h"
#include "TestSupport.h"
#include "platform/dispatch/MainQueue.h"

#include <gtest/gtest.h>

#include <QThread>

#include <atomic>
#include <latch>
#include <thread>

using namespace std::chrono_literals;

TEST(PerformBlock, AfterDelayRunsLaterOnTheCallersLoopOrOnTheMainThread)
{
    std::atomic<int> ran { 0 };
    std::atomic<bool> onMain { false };
    performBlockAfterDelay([&] { ++ran; }, 0.01);
    EXPECT_EQ(ran, 0) << "a delayed block never runs before the call returns";

    // A pool thread has no event loop: the main thread runs its block.
    std::thread([&] {
        performBlockAfterDelay(
            [&] {
                onMain = platform::isMainThread();
                ++ran;
            },
            0.0);
    }).join();
    // Two runs are expected: the delayed block of this thread and the one handed over by the pool
    // thread.
    EXPECT_TRUE(testsupport::waitFor([&] { return ran == 2; }));
    EXPECT_TRUE(onMain);
}

TEST(PerformBlock, OnMainThreadWaitsOrQueues)
{
    // A plain bool is enough, since its blocks and its checks are all on the main thread; the
    // worker below needs an atomic.
    bool ran = false;
    EXPECT_TRUE(performBlockOnMainThread([&] { ran = true; }, true));
    EXPECT_TRUE(ran) << "on the main thread with wait the block runs at once";

    ran = false;
    EXPECT_TRUE(performBlockOnMainThread([&] { ran = true; }, false));
    EXPECT_FALSE(ran) << "without wait it queues behind waiting work";
    EXPECT_TRUE(testsupport::waitFor([&] { return ran; }));

    std::atomic<bool> ranOnMain { false };
    std::thread worker([&] {
        const bool accepted = performBlockOnMainThread([&] { ranOnMain = platform::isMainThread(); }, true);
        EXPECT_TRUE(accepted);
        EXPECT_TRUE(ranOnMain) << "the worker returns only after the block ran";
    });
    // This comes before the join because the worker is waiting for the main thread to run its
    // block, and a join here would never end.
    EXPECT_TRUE(testsupport::waitFor([&] { return ranOnMain.load(); }));
    worker.join();
}

TEST(PerformBlock, WithTimeoutReturnsWhenTheBlockDoesOrGivesUpWithoutStoppingIt)
{
    EXPECT_TRUE(performBlockWithTimeout([] { QThread::msleep(20); }, 5.0));

    // Holds the block until the test lets go, so the timeout is certain to pass first.
    std::latch release(1);
    std::atomic<bool> finished { false };
    EXPECT_FALSE(performBlockWithTimeout(
        [&] {
            release.wait();
            finished = true;
        },
        0.05));
    EXPECT_FALSE(finished);
    release.count_down();
    EXPECT_TRUE(testsupport::waitFor([&] { return finished.load(); })) << "the block goes on after the timeout";
}

TEST(PerformBlock, TextFieldFramesMoveEveryEdgeToTheNearestWholePoint)
{
    // Edges are rounded, not the size: left 10.4 becomes 10 and right 110.7 becomes 111, giving
    // width 101; top 20.6 becomes 21 and bottom 38.1 becomes 38, giving height 17.
    EXPECT_EQ(integralRectNearest(QRectF(10.4, 20.6, 100.3, 17.5)), QRect(10, 21, 101, 17));
    EXPECT_EQ(integralRectNearest(QRectF(0.5, -0.4, 2.0, 2.0)), QRect(1, 0, 2, 2));
}

TEST(PerformBlock, SetBroadcastReachesEveryMember)
{
    const QList<int> members { 1, 2, 3 };
    int sum = 0;
    makeObjectPerformSelector(
        members, [&](int member, int factor, int offset) { sum += member * factor + offset; }, 10, 1);
    // The members add 11, 21 and 31.
    EXPECT_EQ(sum, 63);
}

TEST(PerformBlock, HungBlocksDoNotDelayTheStartOfALaterOne)
{
    // More hung blocks than the machine has processors: a later block still starts at once, so its timeout
    // measures the block itself.
    const int hung = 2 * std::max(2, QThread::idealThreadCount());
    std::latch release(1);
    std::atomic<int> hungReturned { 0 };
    for (int i = 0; i < hung; ++i) {
        // Each call gives up after 0.01 seconds while its block stays parked on the latch, so the
        // hung blocks pile up.
        EXPECT_FALSE(performBlockWithTimeout(
            [&] {
                release.wait();
                ++hungReturned;
            },
            0.01));
    }
    EXPECT_TRUE(performBlockWithTimeout([] {}, 5.0));
    release.count_down();
    EXPECT_TRUE(testsupport::waitFor([&] { return hungReturned == hung; }));
}
