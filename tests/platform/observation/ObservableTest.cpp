/*
 * Tests how key-value notices travel from a changing object to its observers: directly on the
 * caller's thread, or through the main queue. Many tests block the main thread in a join while a
 * worker makes changes, so that queued notices pile up and are delivered only once the event loop
 * is run; the values an observer then reads show when delivery took place. Others check that a
 * queued notice keeps its object alive, that an unobserved key queues nothing, and that no call
 * outlasts an observer's removal.
 */
#include "platform/observation/Observable.h"
#include "platform/dispatch/MainQueue.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>

#include <atomic>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

using namespace platform;
using namespace std::chrono_literals;

namespace {

// A model object with one counter that changes off the main thread.
class Counter : public Observable
{
public:
    int value() const { return m_value.load(); }
    // The store sits between the two notices. On the main thread an observer therefore reads the
    // old value at the first and the new one at the second; from another thread both notices are
    // queued, and either may read a later value.
    void setValueNotifyingMainThread(int value)
    {
        postWillChangeOnMainThread("value");
        m_value = value;
        postDidChangeOnMainThread("value");
    }

private:
    // Atomic because workers write it while observers read it on the main thread.
    std::atomic<int> m_value { 0 };
};

struct Seen
{
    QString key;
    KeyValueChangeKind kind;
    QList<int> indexes;
    bool isPrior;
    int value = 0;
    bool onMain = false;

    // Leaves onMain out of the comparison, so expected lists need not state it; the test that
    // cares checks it separately.
    bool operator==(const Seen &o) const
    {
        return key == o.key && kind == o.kind && indexes == o.indexes && isPrior == o.isPrior && value == o.value;
    }
};

void PrintTo(const Seen &s, std::ostream *os)
{
    *os << s.key.toStdString() << (s.isPrior ? " will " : " did ") << int(s.kind) << " value " << s.value;
}

} // namespace

TEST(Observable, NoticesReachTheObserversOfTheirKeyOnTheCallersThread)
{
    Observable object;
    std::vector<Seen> items, other;
    std::thread::id caller;
    auto itemsToken = object.addObserver("items", [&](const KeyValueChange &c) {
        EXPECT_EQ(c.object, &object);
        caller = std::this_thread::get_id();
        items.push_back({ c.key, c.kind, c.indexes.toList(), c.isPrior });
    });
    auto otherToken = object.addObserver("other", [&](const KeyValueChange &c) {
        other.push_back({ c.key, c.kind, {}, c.isPrior });
    });

    std::thread([&] {
        // The indexes are given as 4, 1 but must arrive in ascending order as 1, 4.
        object.willChange(KeyValueChangeKind::Insertion, IndexSet { 4, 1 }, "items");
        object.didChange(KeyValueChangeKind::Insertion, IndexSet { 4, 1 }, "items");
        object.willChangeValueForKey("items");
        object.didChangeValueForKey("items");
        // A did-change needs no will-change before it, and yields a single notice.
        object.didChange(KeyValueChangeKind::Removal, IndexSet(0), "items");
    }).join();

    const std::vector<Seen> expected {
        { "items", KeyValueChangeKind::Insertion, { 1, 4 }, true },
        { "items", KeyValueChangeKind::Insertion, { 1, 4 }, false },
        { "items", KeyValueChangeKind::Setting, {}, true },
        { "items", KeyValueChangeKind::Setting, {}, false },
        { "items", KeyValueChangeKind::Removal, { 0 }, false },
    };
    EXPECT_EQ(items, expected);
    // The id was recorded inside the handler, so this proves that delivery was not moved to the
    // main thread.
    EXPECT_NE(caller, std::this_thread::get_id());
    EXPECT_TRUE(other.empty());
}

TEST(Observable, MainThreadNoticesArriveInPostingOrderAfterTheValueChanged)
{
    auto counter = std::make_shared<Counter>();
    std::vector<Seen> seen;
    auto token = counter->addObserver("value", [&](const KeyValueChange &c) {
        seen.push_back({ c.key, c.kind, {}, c.isPrior, counter->value(), isMainThread() });
    });
    // The join keeps the main thread from running its queue until all three changes are made.
    std::thread([&] {
        for (int v = 1; v <= 3; ++v)
            counter->setValueNotifyingMainThread(v);
    }).join();
    // Three changes with a will and a did each make six notices. They are all delivered on this
    // thread while it waits, so the vector needs no lock.
    ASSERT_TRUE(testsupport::waitFor([&] { return seen.size() == 6; }));

    // Every notice comes after the whole run of changes, so each reads the final value.
    std::vector<Seen> expected;
    for (int v = 1; v <= 3; ++v) {
        expected.push_back({ "value", KeyValueChangeKind::Setting, {}, true, 3 });
        expected.push_back({ "value", KeyValueChangeKind::Setting, {}, false, 3 });
    }
    EXPECT_EQ(seen, expected);
    for (const Seen &s : seen)
        EXPECT_TRUE(s.onMain);

    // The value is still 3 from the worker's last change, which makes the old and new values
    // distinguishable below.
    seen.clear();
    counter->setValueNotifyingMainThread(7); // on the main thread: delivered before the call returns
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].value, 3); // the will-change notice came before the store
    EXPECT_EQ(seen[1].value, 7);
}

TEST(Observable, AMainThreadNoticeKeepsItsObjectAliveUntilDelivered)
{
    std::weak_ptr<Counter> weak;
    int delivered = 0;
    // Declared outside the block so that the observer stays registered after the last outside
    // reference to the counter is gone.
    ObservationToken token;
    {
        auto counter = std::make_shared<Counter>();
        weak = counter;
        token = counter->addObserver("value", [&](const KeyValueChange &c) {
            EXPECT_FALSE(weak.expired());
            ++delivered;
        });
        // The thread's own copy of the pointer is destroyed by the time join returns, so after the
        // block only the queued notice can hold the counter.
        std::thread([counter] { counter->postDidChangeOnMainThread("value"); }).join();
    }
    EXPECT_FALSE(weak.expired());
    ASSERT_TRUE(testsupport::waitFor([&] { return delivered == 1; }));
    // Polled rather than checked once, because the notice may let go of the object slightly after
    // the handler returns.
    EXPECT_TRUE(testsupport::waitFor([&] { return weak.expired(); }));
}

// Work that nobody follows (an operation's states, for each item of a large request) must not wake the main thread
// for each step: a notice of a key without observers is not posted, and the object is not held for it.
TEST(Observable, AMainThreadNoticeOfAKeyNobodyObservesIsNotPosted)
{
    std::weak_ptr<Counter> weak;
    int otherKey = 0;
    {
        auto counter = std::make_shared<Counter>();
        weak = counter;
        // Gives the object an observer, though not of the key that changes: the decision to post
        // is made per key, not per object.
        auto token = counter->addObserver("other", [&](const KeyValueChange &) { ++otherKey; });
        std::thread([counter] { counter->setValueNotifyingMainThread(1); }).join();
    }
    // Checked without running the event loop first; a queued notice would still be holding the
    // counter here.
    EXPECT_TRUE(weak.expired()); // no queued notice holds it
    EXPECT_EQ(otherKey, 0);
}

// An observer that read the value and then registered must still learn of a change made in between, as it did
// when the change's notice was always posted and found it registered on delivery.
TEST(Observable, AnObserverRegisteringAfterAnUnpostedNoticeIsToldOnce)
{
    struct Case
    {
        const char *name;
        ObservingOption option;
        // One entry in both cases: with Initial, the call at registration already reads 2, so a
        // further notice for the same change would be a duplicate.
        std::vector<int> expected; // values read by the observer's calls
    };
    const Case cases[] = {
        { "plain: one did-change notice for the missed change", ObservingOption::None, { 2 } },
        { "initial: the call at registration reads it already", ObservingOption::Initial, { 2 } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto counter = std::make_shared<Counter>();
        // Finished before anyone registers, so the change to 2 finds no observer.
        std::thread([counter] { counter->setValueNotifyingMainThread(2); }).join();
        std::vector<int> seen;
        std::vector<bool> prior;
        auto token = counter->addObserver(
            "value",
            [&](const KeyValueChange &change) {
                seen.push_back(counter->value());
                prior.push_back(change.isPrior);
            },
            c.option);
        bool drained = false;
        // The main queue runs in order, so once this marker has run, a notice queued during
        // registration has been delivered too. That makes an extra or missing call visible without
        // a timed wait.
        postToMainQueue([&] { drained = true; }); // behind the missed notice
        ASSERT_TRUE(testsupport::waitFor([&] { return drained; }));
        EXPECT_EQ(seen, c.expected);
        // The change is already over, so the catch-up call must be a did-change, never a
        // will-change.
        EXPECT_EQ(prior, std::vector<bool>(c.expected.size(), false));

        // Registered, later changes are posted as before: will and did.
        seen.clear();
        drained = false;
        std::thread([&] {
            counter->setValueNotifyingMainThread(3);
            // Queued after both notices of the change, so it marks the point where they have been
            // handled.
            runOnMainQueueAsync([&] { drained = true; });
        }).join();
        ASSERT_TRUE(testsupport::waitFor([&] { return drained; }));
        // Both read 3, the will-change included, because the main thread was held in the join
        // until the store was done.
        EXPECT_EQ(seen, (std::vector<int> { 3, 3 }));
    }
}

TEST(Observable, ObserversTiedToALifetimeStopWithIt)
{
    Observable object;
    int byToken = 0, byOwner = 0, byContext = 0;
    auto owner = std::make_shared<int>(0);
    auto context = std::make_unique<QObject>();
    ObservationToken token = object.addObserver("k", [&](const KeyValueChange &) { ++byToken; });
    // The owner is passed as an untyped weak pointer; it serves only as a lifetime and need not be
    // related to the observed object.
    object.addObserver("k", std::weak_ptr<const void>(owner), [&](const KeyValueChange &) { ++byOwner; });
    object.addObserver("k", context.get(), [&](const KeyValueChange &) { ++byContext; });

    // Posted on the context's own thread, so even its observer is called before this returns; no
    // event loop runs before the checks.
    object.didChangeValueForKey("k");
    EXPECT_EQ(byToken, 1);
    EXPECT_EQ(byOwner, 1);
    EXPECT_EQ(byContext, 1);

    // Each observer is ended by its own means: token, owner, then context. The next change must
    // reach none of them.
    token.reset();
    owner.reset();
    context.reset();
    object.didChangeValueForKey("k");
    EXPECT_EQ(byToken, 1);
    EXPECT_EQ(byOwner, 1);
    EXPECT_EQ(byContext, 1);
}

TEST(Observable, AContextObserverHearsOtherThreadsNoticesOnItsOwnThread)
{
    Observable object;
    QObject context;
    std::vector<bool> onMain;
    object.addObserver("k", &context, [&](const KeyValueChange &) { onMain.push_back(isMainThread()); });
    std::thread([&] { object.didChangeValueForKey("k"); }).join();
    // The notice was sent on a worker, so it waits for the event loop of the thread the context
    // lives in, here the main one.
    ASSERT_TRUE(testsupport::waitFor([&] { return onMain.size() == 1; }));
    EXPECT_TRUE(onMain[0]);
}

TEST(Observable, TheInitialOptionCallsTheObserverAtRegistration)
{
    Observable object;
    std::vector<Seen> seen;
    auto token = object.addObserver(
        "count",
        [&](const KeyValueChange &c) {
            seen.push_back({ c.key, c.kind, {}, c.isPrior });
        },
        ObservingOption::Initial);
    // Checked straight after registration: the call is made before addObserver returns, and looks
    // like an ordinary did-change of kind Setting.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], (Seen { "count", KeyValueChangeKind::Setting, {}, false }));
}

TEST(Observable, AnObserverMayRemoveItselfDuringItsCall)
{
    Observable object;
    int calls = 0;
    // Declared before the observer is added so that the handler can capture it; the handler runs
    // only after the assignment, when there is a registration to reset.
    ObservationToken token;
    token = object.addObserver("k", [&](const KeyValueChange &) {
        ++calls;
        token.reset();
    });
    object.didChangeValueForKey("k");
    object.didChangeValueForKey("k");
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(token.isActive());
}

TEST(Observable, AfterRemovalReturnsARacingNotifierNeverReachesTheObserver)
{
    // The worker notifies directly and through the main thread while the main thread removes observers;
    // a call that starts, or is still running, once removal has returned is a fault.
    auto counter = std::make_shared<Counter>();
    std::atomic<bool> stop { false };
    std::atomic<int> lateCalls { 0 }, calls { 0 };
    std::thread worker([&] {
        while (!stop) {
            counter->didChangeValueForKey("value");
            counter->postDidChangeOnMainThread("value");
            std::this_thread::yield();
        }
    });
    for (int round = 0; round < 200; ++round) {
        auto removed = std::make_shared<std::atomic<bool>>(false);
        // The flag is shared and captured by value, so a call arriving after its round is over
        // still reads valid memory.
        ObservationToken token = counter->addObserver("value", [removed, &calls, &lateCalls](const KeyValueChange &) {
            ++calls;
            if (*removed)
                ++lateCalls;
            // Checking on both sides of the yield catches two faults: a call that starts after
            // removal, and one that started before but is still running when removal returns.
            std::this_thread::yield();
            if (*removed)
                ++lateCalls;
        });
        // The target is a running total, 2 in the first round and 400 in the last. Processing
        // events while waiting lets the notices queued for the main thread count too.
        while (calls < (round + 1) * 2)
            QCoreApplication::processEvents();
        token.reset();
        *removed = true;
    }
    // The worker is joined before the queue is drained, so nothing new can be queued during the
    // final wait.
    stop = true;
    worker.join();
    testsupport::spinEventLoop(20ms); // deliver what is still queued for the main thread
    EXPECT_EQ(lateCalls, 0);
}

TEST(Observable, RemovalOnTheMainThreadServesAnObserverThatHopsThere)
{
    Observable object;
    std::latch inside(1);
    std::atomic<bool> hopRan { false };
    ObservationToken token = object.addObserver("k", [&](const KeyValueChange &) {
        inside.count_down();
        // Needs the main thread to run the empty task before it can return, and the result records
        // whether that happened.
        hopRan = runOnMainQueueSync([] {});
    });
    std::thread worker([&] { object.didChangeValueForKey("k"); });
    // Ensures the call is in flight before removal begins; otherwise the reset could win and the
    // handler would never run.
    inside.wait();
    token.reset(); // waits for the call in flight, which needs the main thread
    EXPECT_TRUE(hopRan);
    worker.join();
}
