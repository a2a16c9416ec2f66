#include "platform/dispatch/MainQueue.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

using namespace platform;
using namespace std::chrono_literals;

TEST(MainQueue, OnTheMainThreadBothFormsRunBeforeReturning)
{
    ASSERT_TRUE(isMainThread());
    std::vector<QString> ran;
    EXPECT_TRUE(runOnMainQueueSync([&] { ran.push_back("sync"); }));
    EXPECT_EQ(ran, std::vector<QString> { "sync" });
    EXPECT_TRUE(runOnMainQueueAsync([&] { ran.push_back("async"); }));
    EXPECT_EQ(ran, (std::vector<QString> { "sync", "async" }));
}

TEST(MainQueue, SyncFromAWorkerReturnsAfterTheJobRanOnTheMainThread)
{
    std::atomic<bool> ranOnMain { false };
    auto worker = std::async(std::launch::async, [&] {
        EXPECT_FALSE(isMainThread());
        const bool ran = runOnMainQueueSync([&] {
            std::this_thread::sleep_for(10ms); // the worker must still be waiting when this ends
            ranOnMain = isMainThread();
        });
        return ran && ranOnMain.load();
    });
    ASSERT_TRUE(testsupport::waitFor([&] { return worker.wait_for(0s) == std::future_status::ready; }));
    EXPECT_TRUE(worker.get());
}

TEST(MainQueue, JobsOfEachPostingThreadRunInPostingOrder)
{
    constexpr int threads = 4, perThread = 300;
    std::mutex mutex;
    std::vector<std::vector<int>> seen(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                const auto job = [&, t, i] {
                    std::lock_guard lock(mutex);
                    seen[t].push_back(i);
                };
                if (i % 3 == 2)
                    ASSERT_TRUE(runOnMainQueueSync(job));
                else if (i % 3 == 1)
                    postToMainQueue(job);
                else
                    runOnMainQueueAsync(job);
            }
        });
    }
    ASSERT_TRUE(testsupport::waitFor([&] {
        std::lock_guard lock(mutex);
        for (const auto &s : seen)
            if (s.size() != perThread)
                return false;
        return true;
    }));
    for (auto &w : workers)
        w.join();
    for (const auto &s : seen)
        for (int i = 0; i < perThread; ++i)
            ASSERT_EQ(s[i], i);
}

TEST(MainQueue, PostToMainQueueOnTheMainThreadQueuesBehindEarlierWork)
{
    std::vector<int> order;
    postToMainQueue([&] { order.push_back(1); });
    postToMainQueue([&] { order.push_back(2); });
    order.push_back(0);
    ASSERT_TRUE(testsupport::waitFor([&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<int> { 0, 1, 2 }));
}

TEST(MainQueue, WorkPostedFromAWorkerRunsWhileAnAlertOfEarlierMainThreadWorkIsOpen)
{
    // As in an operation that asks the user: one worker runs an alert on the main thread and waits for it;
    // another worker's work must still get through while the alert is open.
    std::atomic<int> ran { 0 };
    std::atomic<bool> ranInsideTheBox { false };
    std::atomic<bool> alertDone { false };
    std::thread other;
    std::thread asker([&] {
        const bool shown = runOnMainQueueSync([&] {
            QMessageBox box(QMessageBox::Information, "Title", "Text");
            QTimer::singleShot(0, &box, [&] {
                other = std::thread([&] {
                    runOnMainQueueAsync([&] {
                        ranInsideTheBox = QApplication::activeModalWidget() == &box;
                        ++ran;
                    });
                    if (runOnMainQueueSync([] {}))
                        ++ran;
                });
            });
            QTimer closer;
            QObject::connect(&closer, &QTimer::timeout, &box, [&] {
                if (ran == 2)
                    box.done(0);
            });
            closer.start(2);
            QTimer::singleShot(10s, &box, [&] { box.done(1); }); // safety net only
            box.exec();
        });
        alertDone = shown;
    });
    ASSERT_TRUE(testsupport::waitFor([&] { return alertDone.load(); }, 20s));
    asker.join();
    other.join();
    EXPECT_EQ(ran, 2);
    EXPECT_TRUE(ranInsideTheBox);
}

TEST(MainQueue, AfterTheMainLoopEndedWorkIsRefusedAndQueuedWorkDropped)
{
    std::atomic<bool> droppedJobRan { false };
    // Connected before the main queue first connects itself, so it runs before the queue hears of the end:
    // the job is still queued then.
    QObject scope;
    QObject::connect(
        qApp, &QCoreApplication::aboutToQuit, &scope, [&] { postToMainQueue([&] { droppedJobRan = true; }); });
    postToMainQueue([] {});
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    QCoreApplication::exec();

    std::atomic<bool> lateJobRan { false };
    auto worker = std::async(std::launch::async, [&] {
        const bool sync = runOnMainQueueSync([&] { lateJobRan = true; });
        const bool async = runOnMainQueueAsync([&] { lateJobRan = true; });
        return sync || async;
    });
    ASSERT_EQ(worker.wait_for(10s), std::future_status::ready); // does not hang without an event loop
    EXPECT_FALSE(worker.get());
    testsupport::spinEventLoop(20ms);
    EXPECT_FALSE(lateJobRan);
    EXPECT_FALSE(droppedJobRan);
    EXPECT_TRUE(runOnMainQueueSync([] {})); // the main thread itself still runs its own work

    reopenMainQueueForTesting();
    bool reopened = false;
    postToMainQueue([&] { reopened = true; });
    EXPECT_TRUE(testsupport::waitFor([&] { return reopened; }));
}

TEST(MainQueue, AWaitOnTheMainThreadServesWorkThatTheAwaitedThreadHandsOver)
{
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    std::thread worker([&] {
        const bool ran = runOnMainQueueSync([] {}); // would deadlock against a blocking wait
        {
            std::lock_guard lock(mutex);
            done = ran;
        }
        cv.notify_all();
        wakeMainThreadWaiters();
    });
    std::unique_lock lock(mutex);
    EXPECT_TRUE(waitServingMainLoop(
        lock, cv, [&] { return done; }, QDeadlineTimer(10s)));
    lock.unlock();
    worker.join();
}

TEST(MainQueue, AWaitOnTheMainThreadEndsAtItsDeadline)
{
    std::mutex mutex;
    std::condition_variable cv;
    std::unique_lock lock(mutex);
    EXPECT_FALSE(waitServingMainLoop(
        lock, cv, [] { return false; }, QDeadlineTimer(20ms)));
}

TEST(MainQueue, ASyncHopFromAThreadTheMainThreadMayBeBlockedOnIsReported)
{
    testsupport::ThreadingRuleBreaches breaches;
    std::atomic<int> ran { 0 };
    std::thread worker([&] {
        EXPECT_TRUE(runOnMainQueueSync([&] { ++ran; })); // an ordinary worker: no breach
        EXPECT_TRUE(breaches.reported().isEmpty());
        MainThreadMayWaitScope mainMayWait;
        EXPECT_TRUE(runOnMainQueueSync([&] { ++ran; }));
    });
    ASSERT_TRUE(testsupport::waitFor([&] { return ran == 2; }));
    worker.join();
    ASSERT_EQ(breaches.reported().size(), 1);
    EXPECT_TRUE(breaches.reported().front().contains("runOnMainQueueSync"));

    MainThreadMayWaitScope onTheMainThread; // runs at once there: nothing to report
    EXPECT_TRUE(runOnMainQueueSync([&] { ++ran; }));
    EXPECT_EQ(breaches.reported().size(), 1);
}

// A child made by fork() while another thread posts to the main queue can still post: the queue's lock is never
// left held by a thread the child does not have.
TEST(MainQueue, AChildForkedWhileAnotherThreadPostsCanPost)
{
    std::atomic<bool> stop { false };
    std::atomic<int> queued { 0 };
    std::thread poster([&] {
        while (!stop) {
            // A bounded backlog: a process grown by millions of unrun jobs forks slowly enough to look hung.
            if (queued.load() >= 5000) {
                std::this_thread::yield();
                continue;
            }
            ++queued;
            (void)postToMainQueue([&queued] { --queued; }); // refused only after the main loop ended
        }
    });
    int hung = 0;
    for (int i = 0; i < 100 && hung == 0; ++i) {
        testsupport::spinEventLoop(1ms);
        const pid_t child = ::fork();
        if (child == 0) {
            (void)postToMainQueue([] {});
            ::_exit(0);
        }
        ASSERT_GT(child, 0);
        int status = 0;
        pid_t done = 0;
        for (int tick = 0; tick < 3000 && done == 0; ++tick) { // 30 s: only a deadlock lasts that long
            done = ::waitpid(child, &status, WNOHANG);
            if (done == 0)
                std::this_thread::sleep_for(10ms);
        }
        if (done == 0) {
            ::kill(child, SIGKILL);
            (void)::waitpid(child, &status, 0);
            ++hung;
        }
    }
    stop = true;
    poster.join();
    testsupport::spinEventLoop(20ms);
    EXPECT_EQ(hung, 0);
}
