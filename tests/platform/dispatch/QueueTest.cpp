/*
 * Exercises serial queues, concurrent queues and the worker pool that runs their jobs. Most tests
 * submit jobs with async, let them record into captured locals, then drain the queue before
 * checking the result. That drain is an empty sync on a serial queue or waitUntilIdle on a
 * concurrent one, and it must come before the locals are read or go out of scope. Latches and
 * short sleeps hold jobs in place where a test needs them to overlap or to wait for each other.
 */
#include "platform/dispatch/ConcurrentQueue.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/dispatch/WorkerPool.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QThread>

#include <atomic>
#include <chrono>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

using namespace platform;
using namespace std::chrono_literals;

TEST(SerialQueue, RunsJobsOneAtATimeInOrder)
{
    SerialQueue queue("order");
    std::vector<int> seen;
    std::atomic<int> running { 0 };
    std::atomic<bool> overlapped { false };
    for (int i = 0; i < 2000; ++i) {
        queue.async([&, i] {
            // fetch_add returns the count before the addition, so anything but 0 means another job
            // was still inside.
            if (running.fetch_add(1) != 0)
                overlapped = true;
            // The vector has no lock: it relies on the queue running one job at a time.
            seen.push_back(i);
            running.fetch_sub(1);
        });
    }
    // Returns only after the 2000 jobs queued before it, which makes reading the vector safe.
    queue.sync([] {});
    ASSERT_EQ(seen.size(), 2000u);
    for (int i = 0; i < 2000; ++i)
        ASSERT_EQ(seen[i], i);
    EXPECT_FALSE(overlapped);
}

TEST(SerialQueue, SyncRunsOnCallersThreadAfterEarlierJobs)
{
    SerialQueue queue("sync");
    std::atomic<bool> earlierDone { false };
    queue.async([&] {
        std::this_thread::sleep_for(50ms);
        earlierDone = true;
    });
    const auto caller = std::this_thread::get_id();
    std::thread::id ranOn;
    bool sawEarlier = false;
    // Plain variables are enough for the results, because the job runs on this thread and has
    // ended when sync returns.
    queue.sync([&] {
        ranOn = std::this_thread::get_id();
        sawEarlier = earlierDone;
    });
    EXPECT_EQ(ranOn, caller);
    EXPECT_TRUE(sawEarlier);
}

TEST(SerialQueue, IsCurrentAndReentrantSync)
{
    SerialQueue a("a"), b("b");
    EXPECT_FALSE(a.isCurrent());
    bool inner = false, bothCurrent = false;
    QString label;
    // Inside the nested call the thread holds both queues, so both are current, while the label
    // names only the innermost one, "b".
    a.sync([&] {
        b.sync([&] {
            bothCurrent = a.isCurrent() && b.isCurrent();
            label = SerialQueue::currentLabel();
            a.sync([&] { inner = true; }); // would deadlock without re-entrancy
        });
    });
    EXPECT_TRUE(inner);
    EXPECT_TRUE(bothCurrent);
    EXPECT_EQ(label, "b");
    EXPECT_TRUE(SerialQueue::currentLabel().isEmpty());
}

TEST(SerialQueue, CopiesShareOneQueueAndJobsOutliveHandles)
{
    std::atomic<int> count { 0 };
    // Declared outside the block because the jobs still use the latch and the counter after both
    // handles are gone.
    std::latch done(1);
    {
        SerialQueue queue("temp");
        SerialQueue copy = queue;
        EXPECT_EQ(queue, copy);
        // Equality means the same underlying queue; an equal label is not enough.
        EXPECT_NE(queue, SerialQueue("temp"));
        copy.async([&] {
            std::this_thread::sleep_for(20ms);
            ++count;
        });
        queue.async([&] {
            ++count;
            done.count_down();
        });
    }
    done.wait();
    EXPECT_EQ(count, 2);
}

TEST(SerialQueue, ThousandsOfQueuesBlockingEachOtherDoNotStarve)
{
    // Every queue's job waits for the next queue's job: only a pool that never runs out of threads finishes.
    constexpr int n = 300;
    std::vector<SerialQueue> queues;
    for (int i = 0; i < n; ++i)
        queues.emplace_back(QString::number(i));
    std::latch allStarted(n);
    std::atomic<int> finished { 0 };
    for (int i = 0; i < n; ++i) {
        queues[i].async([&] {
            allStarted.count_down();
            allStarted.wait();
            ++finished;
        });
    }
    // The latch only shows that the jobs have started. Each sync waits for that queue's job to
    // end, including its increment.
    for (auto &q : queues)
        q.sync([] {});
    EXPECT_EQ(finished, n);
}

TEST(SerialQueue, SyncCallersFromManyThreadsAreSerialised)
{
    SerialQueue queue("contended");
    int counter = 0; // unguarded on purpose: the queue is the guard
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                // Each thread makes 250 sync and 250 async calls, so both paths compete.
                // Overlapping increments could lose counts and leave the total below 4000.
                if (i % 2)
                    queue.sync([&] { ++counter; });
                else
                    queue.async([&] { ++counter; });
            }
        });
    }
    for (auto &t : threads)
        t.join();
    queue.sync([] {});
    EXPECT_EQ(counter, 8 * 500);
}

TEST(ConcurrentQueue, RunsAtMostWidthJobsAtOnce)
{
    ConcurrentQueue queue("wide", 3);
    std::atomic<int> running { 0 }, peak { 0 };
    for (int i = 0; i < 30; ++i) {
        queue.async([&] {
            const int now = ++running;
            int seen = peak.load();
            // Raises the peak without a lock. A failed exchange reloads seen, so a job with now =
            // 2 stops as soon as another has stored 3.
            while (now > seen && !peak.compare_exchange_weak(seen, now)) { }
            // Keeps jobs inside long enough to overlap; otherwise the peak might never reach the
            // width.
            std::this_thread::sleep_for(5ms);
            --running;
        });
    }
    queue.waitUntilIdle();
    EXPECT_EQ(peak, 3);
    EXPECT_EQ(running, 0);
}

TEST(ConcurrentQueue, SyncWaitsAndIsCurrentInsideJobs)
{
    ConcurrentQueue queue("q", 2);
    bool current = false;
    queue.sync([&] { current = queue.isCurrent(); });
    EXPECT_TRUE(current);
    EXPECT_FALSE(queue.isCurrent());
}

TEST(SerialQueue, ASyncJobThatThrowsGivesTheQueueBack)
{
    // Thrown on an idle queue, on a queue handed over to the caller after earlier work, and inside a nested sync.
    struct Case
    {
        const char *name;
        bool busyFirst;
        bool nested;
    };
    for (const Case &c :
        { Case { "idle", false, false }, Case { "handed over", true, false }, Case { "nested", false, true } }) {
        SCOPED_TRACE(c.name);
        SerialQueue queue(c.name), outer("outer");
        if (c.busyFirst)
            queue.async([] { std::this_thread::sleep_for(20ms); });
        const auto throwing = [] { throw std::runtime_error("job failed"); };
        if (c.nested)
            EXPECT_THROW(outer.sync([&] { queue.sync(throwing); }), std::runtime_error);
        else
            EXPECT_THROW(queue.sync(throwing), std::runtime_error);
        // The exception must also clear the mark that this thread is on the queue, not just
        // release the queue.
        EXPECT_FALSE(queue.isCurrent());
        EXPECT_FALSE(outer.isCurrent());

        std::atomic<int> ran { 0 };
        queue.async([&] { ++ran; });
        outer.async([&] { ++ran; });
        // These jobs can run only if the throwing sync let go of both queues. The time limit turns
        // a held queue into a failure instead of a hang.
        ASSERT_TRUE(testsupport::waitFor([&] { return ran == 2; }, 5s)) << "a queue is still held";
        queue.sync([&] { ++ran; });
        EXPECT_EQ(ran, 3);
    }
}

TEST(ConcurrentQueue, SyncAndWaitUntilIdleOnTheMainThreadServeJobsThatHopToIt)
{
    ConcurrentQueue queue("hoppers", 2);
    std::atomic<int> hops { 0 };
    // Adds 1 if the hop succeeds. The main thread is inside waitUntilIdle by then or soon will be,
    // so the wait itself has to serve the hop.
    queue.async([&] { hops += runOnMainQueueSync([] {}); });
    queue.waitUntilIdle();
    queue.sync([&] { hops += runOnMainQueueSync([] {}); });
    EXPECT_EQ(hops, 2);
}

// A child made by fork() has none of the parent's pool threads; its queues must still run their jobs (test
// helpers fork to act as another user, and they run encryption work there).
TEST(ConcurrentQueue, RunsJobsInAForkedChildOfABusyProcess)
{
    platform::ConcurrentQueue warm("warm", 4);
    for (int i = 0; i < 8; ++i)
        warm.async([] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); });
    warm.waitUntilIdle(); // the pool now has idle threads, which a child does not inherit
    const pid_t child = ::fork();
    // The child reports only through its exit status: 8 concurrent jobs and 1 serial job make 9,
    // which gives 0. Leaving through _exit keeps it from carrying on with the parent's remaining
    // tests.
    if (child == 0) {
        platform::ConcurrentQueue queue("child", 4);
        std::atomic<int> ran = 0;
        for (int i = 0; i < 8; ++i)
            queue.async([&ran] { ++ran; });
        queue.waitUntilIdle();
        platform::SerialQueue serial("child serial");
        serial.sync([&ran] { ++ran; });
        ::_exit(ran == 9 ? 0 : 1);
    }
    // A failed fork returns -1, which waitpid would take to mean any child.
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// What a shutdown past its deadline names: the queues whose jobs still run, and nothing once they have ended.
TEST(WorkerPool, NamesTheQueuesWhoseJobsAreRunning)
{
    SerialQueue serial(QStringLiteral("Probe.serial"));
    ConcurrentQueue concurrent(QStringLiteral("Probe.concurrent"), 2);
    std::latch started(3);
    std::latch release(1);
    const auto hold = [&] {
        started.count_down();
        release.wait();
    };
    serial.async(hold);
    concurrent.async(hold);
    // This job goes straight to the pool without a queue, so it is listed as "unnamed".
    ASSERT_TRUE(WorkerPool::run(hold));
    // All three jobs must be running before the labels are read.
    started.wait();
    QStringList running = WorkerPool::runningLabels();
    // Sorted so that the comparison doesn't depend on the order in which the pool lists its jobs.
    running.sort();
    // Other tests' idle pool threads name nothing.
    EXPECT_EQ(running, (QStringList { QStringLiteral("Probe.concurrent"), QStringLiteral("Probe.serial"),
                           QStringLiteral("unnamed") }));
    release.count_down();
    serial.sync([] {});
    concurrent.waitUntilIdle();
    // The job given straight to the pool has no queue to drain, so its end is seen by polling.
    EXPECT_TRUE(testsupport::waitFor([] { return WorkerPool::runningLabels().isEmpty(); }, 10s));
}
