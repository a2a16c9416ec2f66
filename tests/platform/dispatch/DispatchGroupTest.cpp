/*
 * Checks that a DispatchGroup holds back its notices and waits until its members have left, on
 * serial, concurrent and main queues. Members are held at a latch or entered and left by hand, so
 * a test can look at the group while it is occupied. Two tests turn to the main thread: a wait
 * there has to serve jobs handed to it, and a member dropped at the end of the main loop must
 * still leave.
 */
#include "platform/dispatch/DispatchGroup.h"
#include "platform/dispatch/MainQueue.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <atomic>
#include <latch>
#include <thread>

using namespace platform;
using namespace std::chrono_literals;

TEST(DispatchGroup, NotifyRunsOnceEveryMemberOnEveryKindOfQueueHasRun)
{
    DispatchGroup group;
    SerialQueue serial("serial");
    ConcurrentQueue concurrent("concurrent", 3);
    std::atomic<int> done { 0 };
    // Holds all 20 members back, so both notices are registered while the group is occupied.
    std::latch release(1);
    for (int i = 0; i < 20; ++i) {
        group.async(i % 2 ? QueueTarget(serial) : QueueTarget(concurrent), [&] {
            release.wait();
            ++done;
        });
    }
    std::atomic<int> seenBySerialNotice { -1 };
    std::latch serialNoticeRan(1);
    group.notify(serial, [&] {
        seenBySerialNotice = done.load();
        serialNoticeRan.count_down();
    });
    // Needs no atomic: the main queue's notice runs on this very thread. -1 means it hasn't run
    // yet.
    int seenByMainNotice = -1;
    bool mainNoticeOnMain = false;
    group.notify(QueueTarget::mainQueue(), [&] {
        seenByMainNotice = done;
        mainNoticeOnMain = isMainThread();
    });
    EXPECT_FALSE(group.wait(QDeadlineTimer(0)));

    release.count_down();
    EXPECT_TRUE(group.wait(QDeadlineTimer(10s)));
    serialNoticeRan.wait();
    EXPECT_EQ(seenBySerialNotice, 20);
    ASSERT_TRUE(testsupport::waitFor([&] { return seenByMainNotice != -1; }));
    EXPECT_EQ(seenByMainNotice, 20);
    EXPECT_TRUE(mainNoticeOnMain);
}

TEST(DispatchGroup, EnterAndLeaveBalanceAndAnEmptyGroupNotifiesAtOnce)
{
    DispatchGroup group;
    SerialQueue queue("notices");
    std::atomic<int> notices { 0 };
    group.notify(queue, [&] { ++notices; });
    // A serial queue works in order, so this empty job returns only after any notice queued before
    // it.
    queue.sync([] {});
    EXPECT_EQ(notices, 1);

    group.enter();
    group.enter();
    group.notify(queue, [&] { ++notices; });
    group.leave();
    // Two enters and one leave keep one member inside, so the wait times out.
    EXPECT_FALSE(group.wait(QDeadlineTimer(5ms)));
    queue.sync([] {});
    EXPECT_EQ(notices, 1);
    group.leave();
    EXPECT_TRUE(group.wait(QDeadlineTimer(0)));
    queue.sync([] {});
    EXPECT_EQ(notices, 2);

    group.enter(); // a notice is handed over once, not again at the next drain
    group.leave();
    queue.sync([] {});
    EXPECT_EQ(notices, 2);
}

TEST(DispatchGroup, WaitingOnTheMainThreadServesMembersThatHopToTheMainThread)
{
    DispatchGroup group;
    ConcurrentQueue queue("hoppers", 4);
    std::atomic<int> ranOnMain { 0 };
    for (int i = 0; i < 8; ++i) {
        group.async(queue, [&] {
            // Each member blocks until the main thread runs its job, so a wait that merely blocked
            // there would deadlock.
            if (runOnMainQueueSync([&] { ++ranOnMain; }))
                return;
            ADD_FAILURE() << "main queue refused the job";
        });
    }
    EXPECT_TRUE(group.wait(QDeadlineTimer(10s)));
    EXPECT_EQ(ranOnMain, 8);
}

TEST(DispatchGroup, AMemberThatTheMainThreadDropsStillLeaves)
{
    DispatchGroup group;
    // Connected before the main queue connects itself: the member below is queued, then dropped.
    QObject scope;
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, &scope,
        [&] { group.async(QueueTarget::mainQueue(), [] { ADD_FAILURE() << "ran after the main loop ended"; }); });
    postToMainQueue([] {});
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    QCoreApplication::exec();

    // The dropped job never runs, so this wait can succeed only if dropping it made the member
    // leave.
    std::thread worker([&] { EXPECT_TRUE(group.wait(QDeadlineTimer(10s))); });
    worker.join();
    reopenMainQueueForTesting();
}
