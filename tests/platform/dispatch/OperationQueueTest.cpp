#include "platform/dispatch/OperationQueue.h"
#include "platform/dispatch/BlockOperation.h"
#include "platform/dispatch/DispatchGroup.h"
#include "platform/dispatch/MainQueue.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QMessageBox>
#include <QTimer>

#include <atomic>
#include <latch>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

using namespace platform;
using namespace std::chrono_literals;

namespace {

// An operation that runs its own course: start() returns at once and the operation finishes when the test
// lets it (or at once when it was cancelled before it started).
class ManualOperation : public Operation
{
public:
    void start() override
    {
        ++m_starts;
        m_startedCancelled = isCancelled();
        if (m_startedCancelled)
            finish();
    }
    void complete() { finish(); }
    bool giveSlotBack() { return releaseQueueSlot(); }

    int starts() const { return m_starts; }
    bool startedCancelled() const { return m_startedCancelled; }

private:
    std::atomic<int> m_starts { 0 };
    std::atomic<bool> m_startedCancelled { false };
};

// Works until cancelled, like an encryption that checks its flag between chunks; records how it ended.
class WorkUntilCancelled : public Operation
{
public:
    explicit WorkUntilCancelled(std::latch &running)
        : m_running(running)
    { }
    void main() override
    {
        m_running.count_down();
        while (!isCancelled())
            std::this_thread::sleep_for(1ms);
    }

private:
    std::latch &m_running;
};

// A block operation whose cancel does nothing, so it always waits for its dependencies and runs its block.
class ReliableBlockOperation : public BlockOperation
{
public:
    using BlockOperation::BlockOperation;
    void cancel() override { }
};

} // namespace

TEST(OperationQueue, TheWidthCountsRunningOperationsOnly)
{
    auto queue = OperationQueue::create("width", 2);
    std::vector<std::shared_ptr<ManualOperation>> ops;
    for (int i = 0; i < 5; ++i) {
        ops.push_back(std::make_shared<ManualOperation>());
        queue->addOperation(ops.back());
    }
    ASSERT_TRUE(testsupport::waitFor([&] { return ops[0]->starts() == 1 && ops[1]->starts() == 1; }));
    EXPECT_EQ(ops[2]->starts(), 0);

    // A cancelled operation waits for a slot like any other, then finishes at once and gives the slot on.
    ops[3]->cancel();
    ops[0]->complete();
    ASSERT_TRUE(testsupport::waitFor([&] { return ops[2]->starts() == 1; }));
    EXPECT_EQ(ops[3]->starts(), 0);
    EXPECT_EQ(ops[4]->starts(), 0);

    ops[1]->complete();
    ASSERT_TRUE(testsupport::waitFor([&] { return ops[4]->starts() == 1; }));
    EXPECT_TRUE(ops[3]->startedCancelled());
    EXPECT_TRUE(ops[3]->isFinished());
    ops[2]->complete();
    ops[4]->complete();
    EXPECT_TRUE(queue->waitUntilAllOperationsAreFinished(QDeadlineTimer(10s)));
    for (const auto &op : ops)
        EXPECT_EQ(op->starts(), 1);
}

TEST(OperationQueue, AnOperationThatGivesItsSlotBackLetsTheNextStartAndStaysQueuedUntilItFinishes)
{
    constexpr int kWidth = 1;
    constexpr int kWithoutSlot = kWidth * OperationQueue::ReleasedSlotsPerSlot;
    auto queue = OperationQueue::create("release", kWidth);
    std::vector<std::shared_ptr<ManualOperation>> ops;
    for (int i = 0; i < kWithoutSlot + 2; ++i) {
        ops.push_back(std::make_shared<ManualOperation>());
        queue->addOperation(ops.back());
    }
    // Each gives its slot back once it runs, and the next starts; a second release does nothing.
    for (int i = 0; i < kWithoutSlot; ++i) {
        ASSERT_TRUE(testsupport::waitFor([&] { return ops[i]->starts() == 1; })) << i;
        ASSERT_TRUE(ops[i]->giveSlotBack()) << i;
        EXPECT_FALSE(ops[i]->giveSlotBack()) << i;
    }
    // As many run without a slot as the queue allows: the next one keeps its slot, and the last waits for it.
    ASSERT_TRUE(testsupport::waitFor([&] { return ops[kWithoutSlot]->starts() == 1; }));
    EXPECT_FALSE(ops[kWithoutSlot]->giveSlotBack());
    EXPECT_EQ(ops[kWithoutSlot + 1]->starts(), 0);
    EXPECT_EQ(queue->operationCount(), kWithoutSlot + 2);

    // An operation without a slot that finishes frees no slot, only room to give one back.
    ops[0]->complete();
    EXPECT_EQ(ops[kWithoutSlot + 1]->starts(), 0);
    EXPECT_EQ(queue->operationCount(), kWithoutSlot + 1);
    ASSERT_TRUE(ops[kWithoutSlot]->giveSlotBack());
    ASSERT_TRUE(testsupport::waitFor([&] { return ops[kWithoutSlot + 1]->starts() == 1; }));

    for (const auto &op : ops)
        op->complete();
    EXPECT_TRUE(queue->waitUntilAllOperationsAreFinished(QDeadlineTimer(10s)));
    EXPECT_FALSE(ops[0]->giveSlotBack()) << "a finished operation has no slot";
    for (const auto &op : ops)
        EXPECT_EQ(op->starts(), 1);
}

TEST(OperationQueue, ACancelledDependencyStillReleasesItsDependantAfterItsCompletion)
{
    auto queue = OperationQueue::create("deps", 4);
    std::mutex mutex;
    std::vector<QString> events;
    const auto note = [&](const QString &e) {
        std::lock_guard lock(mutex);
        events.push_back(e);
    };
    auto first = std::make_shared<BlockOperation>([&] { note("first ran"); });
    auto second = std::make_shared<BlockOperation>([&] { note("second ran"); });
    first->setCompletionBlock([&, op = first.get()] { note(op->isFinished() ? "first completion" : "too early"); });
    second->addDependency(first);
    EXPECT_FALSE(second->isReady());

    first->cancel();
    queue->addOperation(second);
    queue->addOperation(first);
    ASSERT_TRUE(queue->waitUntilAllOperationsAreFinished(QDeadlineTimer(10s)));
    EXPECT_EQ(events, (std::vector<QString> { "first completion", "second ran" }));
    EXPECT_TRUE(first->isFinished());
    EXPECT_TRUE(second->isFinished());
}

TEST(OperationQueue, CancellingAllFinishesRunningAndWaitingOperationsAndTheirBatch)
{
    // Three run and seven wait; a batch operation depends on all of them and on per-item completions
    // that their completion blocks start directly, outside the queue.
    auto queue = OperationQueue::create("processing", 3);
    std::latch running(3);
    std::atomic<int> itemCompletions { 0 };
    std::atomic<bool> batchRan { false };
    auto batch = std::make_shared<ReliableBlockOperation>([&] { batchRan = true; });
    std::vector<std::shared_ptr<Operation>> work;
    for (int i = 0; i < 10; ++i) {
        auto op = std::make_shared<WorkUntilCancelled>(running);
        auto itemCompletion = std::make_shared<BlockOperation>([&] { ++itemCompletions; });
        op->setCompletionBlock([itemCompletion] { itemCompletion->start(); });
        batch->addDependency(op);
        batch->addDependency(itemCompletion);
        work.push_back(op);
    }
    for (const auto &op : work)
        queue->addOperation(op);
    queue->addOperation(batch);
    running.wait();

    queue->cancelAllOperations();
    ASSERT_TRUE(queue->waitUntilAllOperationsAreFinished(QDeadlineTimer(10s)));
    EXPECT_EQ(itemCompletions, 10);
    EXPECT_TRUE(batchRan);
    EXPECT_FALSE(batch->isCancelled());
    for (const auto &op : work) {
        EXPECT_TRUE(op->isCancelled());
        EXPECT_TRUE(op->isFinished());
    }
}

TEST(OperationQueue, OperationCountIsObservableOnTheMainThreadFromItsInitialValueToTheEmptyQueue)
{
    auto queue = OperationQueue::create("count", 1);
    std::vector<int> counts;
    bool allOnMain = true;
    auto token = queue->addObserver(
        "operationCount",
        [&](const KeyValueChange &c) {
            if (c.isPrior)
                return;
            allOnMain = allOnMain && isMainThread();
            counts.push_back(queue->operationCount());
        },
        ObservingOption::Initial);
    auto gate = std::make_shared<ManualOperation>();
    queue->addOperation(gate);
    queue->addOperationWithBlock([] {});
    gate->complete();
    ASSERT_TRUE(queue->waitUntilAllOperationsAreFinished(QDeadlineTimer(10s)));
    ASSERT_TRUE(testsupport::waitFor([&] { return counts.size() == 5; }));
    EXPECT_EQ(counts, (std::vector<int> { 0, 1, 2, 1, 0 }));
    EXPECT_TRUE(allOnMain);
}

TEST(OperationQueue, TheLastOperationCountNoticeAfterTheQueueHasEmptiedReadsZero)
{
    // Like the hide manager's observer: it reads the count inside the notice and acts on it on the main thread.
    // Operations finish on many threads at once.
    auto queue = OperationQueue::create("finishing together", 8);
    int notices = 0;
    int lastRead = -1;
    auto token = queue->addObserver("operationCount", [&](const KeyValueChange &c) {
        if (c.isPrior)
            return;
        const int count = queue->operationCount();
        runOnMainQueueAsync([&, count] {
            lastRead = count;
            ++notices;
        });
    });
    constexpr int rounds = 300, perRound = 16;
    for (int round = 0; round < rounds; ++round) {
        std::latch go(1);
        for (int i = 0; i < perRound; ++i)
            queue->addOperationWithBlock([&] { go.wait(); });
        go.count_down();
        ASSERT_TRUE(queue->waitUntilAllOperationsAreFinished(QDeadlineTimer(10s)));
        const int expected = (round + 1) * perRound * 2; // one notice per addition and one per finish
        ASSERT_TRUE(testsupport::waitFor([&] { return notices == expected; })) << notices << " of " << expected;
        ASSERT_EQ(lastRead, 0) << "round " << round;
    }
}

TEST(OperationQueue, WhenAllOperationsAreFinishedRunsOnceAfterEveryOperationAlsoOnesAddedMeanwhile)
{
    auto queue = OperationQueue::create("continuations", 4);
    SerialQueue serial("continuation");
    std::atomic<int> onEmptyQueue { 0 };
    queue->whenAllOperationsAreFinished(serial, [&] { ++onEmptyQueue; }); // nothing queued: at once
    serial.sync([] {});
    EXPECT_EQ(onEmptyQueue, 1);

    auto first = std::make_shared<ManualOperation>();
    auto second = std::make_shared<ManualOperation>();
    queue->addOperation(first);
    int ran = 0;
    bool bothFinished = false;
    queue->whenAllOperationsAreFinished(QueueTarget::mainQueue(), [&] {
        ++ran;
        bothFinished = first->isFinished() && second->isFinished();
    });
    queue->addOperation(second);
    first->complete();
    testsupport::spinEventLoop(20ms);
    EXPECT_EQ(ran, 0) << "the second operation still runs";
    second->complete();
    ASSERT_TRUE(testsupport::waitFor([&] { return ran == 1; }));
    EXPECT_TRUE(bothFinished);

    queue->addOperationWithBlock([] {}); // a later run does not hand the continuation over again
    ASSERT_TRUE(queue->waitUntilAllOperationsAreFinished(QDeadlineTimer(10s)));
    testsupport::spinEventLoop(20ms);
    EXPECT_EQ(ran, 1);
}

TEST(OperationQueue, AQuitInsideAnAlertThatAnOperationWaitsForDoesNotWaitAndItsContinuationRunsAfterTheAlert)
{
    // An operation asks the user through an alert on the main thread. While the alert is open a quit (or lock)
    // request cancels every operation and wants to go on once they have finished. A blocking wait there could
    // never end: the operation waits for the alert, and the alert cannot return before the wait. The waits
    // answer at once and report the breach; the continuation runs after the user has answered.
    testsupport::ThreadingRuleBreaches breaches;
    auto queue = OperationQueue::create("hiding", 10);
    DispatchGroup requestGroup;
    requestGroup.enter();
    std::shared_ptr<BlockOperation> asking;
    std::optional<bool> queueWait, operationWait, groupWait;
    bool requestDone = false, operationFinishedFirst = false;
    asking = std::make_shared<BlockOperation>([&] {
        const bool shown = runOnMainQueueSync([&] {
            QMessageBox alert(QMessageBox::Warning, "Title", "The item could not be moved back.");
            QTimer::singleShot(0, &alert, [&] { // the request arrives while the alert is open
                queue->cancelAllOperations();
                queueWait = queue->waitUntilAllOperationsAreFinished(QDeadlineTimer(3s));
                operationWait = asking->waitUntilFinished(QDeadlineTimer(3s));
                groupWait = requestGroup.wait(QDeadlineTimer(3s));
                queue->whenAllOperationsAreFinished(QueueTarget::mainQueue(), [&] {
                    requestDone = true;
                    operationFinishedFirst = asking->isFinished();
                });
                QTimer::singleShot(20, &alert, [&] { alert.done(0); }); // the user answers
            });
            QTimer::singleShot(20s, &alert, [&] { alert.done(1); }); // safety net only
            alert.exec();
        });
        EXPECT_TRUE(shown);
        requestGroup.leave();
    });
    queue->addOperation(asking);
    ASSERT_TRUE(testsupport::waitFor([&] { return requestDone; }, 30s));
    EXPECT_TRUE(operationFinishedFirst);
    EXPECT_TRUE(asking->isCancelled());
    EXPECT_EQ(queueWait, std::optional<bool>(false));
    EXPECT_EQ(operationWait, std::optional<bool>(false));
    EXPECT_EQ(groupWait, std::optional<bool>(false));
    const QStringList reported = breaches.reported();
    ASSERT_EQ(reported.size(), 3) << reported.join('\n').toStdString();
    EXPECT_TRUE(reported[0].startsWith("OperationQueue::waitUntilAllOperationsAreFinished"));
    EXPECT_TRUE(reported[1].startsWith("Operation::waitUntilFinished"));
    EXPECT_TRUE(reported[2].startsWith("DispatchGroup::wait"));
}

TEST(OperationQueue, WaitingOnTheMainThreadServesOperationsThatNeedIt)
{
    auto queue = OperationQueue::create("alerts", 4);
    std::atomic<int> answered { 0 };
    for (int i = 0; i < 6; ++i) {
        queue->addOperationWithBlock([&] {
            if (runOnMainQueueSync([] {}))
                ++answered;
        });
    }
    auto last = std::make_shared<BlockOperation>([&] { (void)runOnMainQueueSync([] {}); });
    queue->addOperation(last);
    EXPECT_TRUE(last->waitUntilFinished(QDeadlineTimer(10s)));
    EXPECT_TRUE(queue->waitUntilAllOperationsAreFinished(QDeadlineTimer(10s)));
    EXPECT_EQ(answered, 6);
}

TEST(OperationQueue, ABlockOperationCancelledBeforeItStartsNeverRunsItsBlock)
{
    auto queue = OperationQueue::create("blocks");
    std::atomic<bool> ran { false };
    auto op = std::make_shared<BlockOperation>([&] { ran = true; });
    op->cancel();
    queue->addOperation(op);
    ASSERT_TRUE(op->waitUntilFinished(QDeadlineTimer(10s)));
    EXPECT_FALSE(ran);
    EXPECT_TRUE(op->isFinished());
}
