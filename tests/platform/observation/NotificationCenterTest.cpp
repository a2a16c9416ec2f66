/*
 * Pins down who receives a posted notice, on which thread, and what removing an observer
 * guarantees. The first tests cover filtering and single-threaded removal through tokens, owners
 * and explicit calls. The later ones race a posting thread against removal, using latches to hold
 * a handler at a known point, because removal has to wait for a running call without deadlocking
 * the main thread. Handlers capture locals by reference, so the tests themselves depend on that
 * guarantee.
 */
#include "platform/observation/NotificationCenter.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>

#include <atomic>
#include <chrono>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

using namespace platform;
using namespace std::chrono_literals;

namespace {

// Only the addresses matter: a sender is compared by identity, so two constants of equal value
// still count as different senders.
const int kSenderA = 0;
const int kSenderB = 0;

// On the observing side an empty name or a null sender acts as a wildcard.
struct FilterCase
{
    const char *label;
    QString observedName;
    const void *observedSender;
    QString postedName;
    const void *postedSender;
    bool delivered;
};

void PrintTo(const FilterCase &c, std::ostream *os)
{
    *os << c.label;
}

class NotificationFilter : public ::testing::TestWithParam<FilterCase>
{
};

} // namespace

TEST_P(NotificationFilter, DeliversOnlyMatchingNotices)
{
    const FilterCase &c = GetParam();
    NotificationCenter center;
    int calls = 0;
    // The token has to be kept in a variable; a discarded one would end the observation before the
    // post.
    auto token = center.addObserverForName(c.observedName, c.observedSender, [&](const Notification &) { ++calls; });
    center.postNotificationName(c.postedName, c.postedSender);
    EXPECT_EQ(calls, c.delivered ? 1 : 0);
}

// NameButNoSender shows that null is a wildcard only for the observer: asking for kSenderA does
// not match a post without a sender.
INSTANTIATE_TEST_SUITE_P(Cases, NotificationFilter,
    ::testing::Values(FilterCase { "NameMatches", "Lock", nullptr, "Lock", &kSenderA, true },
        FilterCase { "OtherName", "Lock", nullptr, "Unlock", nullptr, false },
        FilterCase { "AnyNameFromSender", "", &kSenderA, "Whatever", &kSenderA, true },
        FilterCase { "AnyNameOtherSender", "", &kSenderA, "Whatever", &kSenderB, false },
        FilterCase { "NameAndSender", "Lock", &kSenderA, "Lock", &kSenderA, true },
        FilterCase { "NameButNoSender", "Lock", &kSenderA, "Lock", nullptr, false },
        FilterCase { "Everything", "", nullptr, "Anything", &kSenderB, true }),
    [](const auto &info) { return std::string(info.param.label); });

TEST(NotificationCenter, DeliversSynchronouslyOnThePostingThreadWithUserInfo)
{
    NotificationCenter center;
    std::thread::id calledOn;
    Notification seen;
    auto token = center.addObserverForName("Changed", nullptr, [&](const Notification &n) {
        calledOn = std::this_thread::get_id();
        // The copy outlives the handler, so sender and user info can be checked after the post.
        seen = n;
    });

    std::thread::id poster;
    // Joining the thread before the outer checks orders its writes before those reads, so plain
    // variables are enough.
    std::thread([&] {
        poster = std::this_thread::get_id();
        center.postNotificationName("Changed", &kSenderA, { { "count", 3 } });
        // Delivery is complete when the post returns.
        EXPECT_EQ(seen.name, QString("Changed"));
    }).join();

    EXPECT_EQ(calledOn, poster);
    EXPECT_EQ(seen.sender, &kSenderA);
    EXPECT_EQ(seen.userInfo.value("count").toInt(), 3);
}

TEST(NotificationCenter, TokenRemovesItsObserverWhenResetDestroyedOrReplaced)
{
    NotificationCenter center;
    int first = 0, second = 0;
    {
        auto token = center.addObserverForName("N", nullptr, [&](const Notification &) { ++first; });
        center.postNotificationName("N");
        // Moving transfers the registration without interrupting it, so the next post raises first
        // to 2.
        auto moved = std::move(token);
        EXPECT_FALSE(token.isActive());
        center.postNotificationName("N");
        // Assigning over an active token removes its old observer. The third post therefore
        // reaches only the new handler, and the fourth, after the scope ends, reaches nobody:
        // first stays 2 and second 1.
        moved = center.addObserverForName("N", nullptr, [&](const Notification &) { ++second; });
        center.postNotificationName("N");
    }
    center.postNotificationName("N");
    EXPECT_EQ(first, 2);
    EXPECT_EQ(second, 1);
}

TEST(NotificationCenter, ObserverRemovedDuringAPostIsNotCalledAfterwards)
{
    NotificationCenter center;
    NotificationCenter::Observation second;
    int firstCalls = 0, secondCalls = 0;
    // This relies on observers being called in registration order. The handler removes the second
    // observer while the same post is still under way, so the center must notice the removal
    // before it calls on.
    auto first = center.addObserverForName("N", nullptr, [&](const Notification &) {
        ++firstCalls;
        second.reset();
    });
    second = center.addObserverForName("N", nullptr, [&](const Notification &) { ++secondCalls; });

    center.postNotificationName("N");
    EXPECT_EQ(firstCalls, 1);
    EXPECT_EQ(secondCalls, 0);
}

TEST(NotificationCenter, ObserverMayRemoveItselfFromItsOwnCall)
{
    NotificationCenter center;
    NotificationCenter::Observation self;
    int calls = 0;
    // Removal normally waits for a running call to finish; from inside that very call it must not,
    // or the handler would wait for itself.
    self = center.addObserverForName("N", nullptr, [&](const Notification &) {
        ++calls;
        self.reset();
    });
    center.postNotificationName("N");
    center.postNotificationName("N");
    EXPECT_EQ(calls, 1);
}

TEST(NotificationCenter, WeakOwnerIsDroppedWhenExpiredAndKeptAliveDuringACall)
{
    struct Owner
    {
        explicit Owner(std::atomic<bool> *flag)
            : destroyed(flag)
        { }
        ~Owner() { *destroyed = true; }
        std::atomic<bool> *destroyed;
    };
    NotificationCenter center;
    std::atomic<bool> destroyed { false };
    auto owner = std::make_shared<Owner>(&destroyed);
    // The latches fix the order: the handler starts, the owner is released, then the handler looks
    // at the flag. Without them the release could fall before or after the call and prove nothing.
    std::latch inCall(1), ownerReleased(1);
    std::atomic<bool> aliveDuringCall { false };
    std::atomic<int> calls { 0 };
    // No token is kept here, since the registration lasts as long as the owner.
    center.addObserver(owner, "N", nullptr, [&](const Notification &) {
        ++calls;
        inCall.count_down();
        ownerReleased.wait();
        // Still false only if the center holds its own reference to the owner for the length of
        // the call.
        aliveDuringCall = !destroyed;
    });

    std::thread poster([&] { center.postNotificationName("N"); });
    inCall.wait();
    owner.reset(); // the last outside reference goes while the handler runs
    ownerReleased.count_down();
    poster.join();

    EXPECT_TRUE(aliveDuringCall);
    // That reference must go with the call, so by the time the poster is joined the owner is gone.
    EXPECT_TRUE(destroyed);
    center.postNotificationName("N");
    EXPECT_EQ(calls, 1);
}

TEST(NotificationCenter, QObjectOwnerAndExplicitRemovalStopDelivery)
{
    NotificationCenter center;
    int objectCalls = 0, removedCalls = 0;
    // Allocated on the heap so that it can be deleted between the two posts; the other object
    // stays alive and is removed explicitly.
    auto *object = new QObject;
    center.addObserver(object, "N", nullptr, [&](const Notification &) { ++objectCalls; });
    QObject kept;
    center.addObserver(&kept, "N", nullptr, [&](const Notification &) { ++removedCalls; });

    center.postNotificationName("N");
    delete object;
    center.removeObserver(&kept);
    center.postNotificationName("N");

    EXPECT_EQ(objectCalls, 1);
    EXPECT_EQ(removedCalls, 1);
}

TEST(NotificationCenter, RemovalWaitsForACallRunningOnAnotherThread)
{
    NotificationCenter center;
    std::latch inCall(1);
    std::atomic<bool> callFinished { false };
    auto token = center.addObserverForName("N", nullptr, [&](const Notification &) {
        inCall.count_down();
        // Keeps the handler busy long enough that a removal which did not wait would return before
        // the flag is set.
        std::this_thread::sleep_for(50ms);
        callFinished = true;
    });

    std::thread poster([&] { center.postNotificationName("N"); });
    inCall.wait();
    // Blocks until the handler is done, which is what lets a caller destroy captured data straight
    // after a reset.
    token.reset();
    EXPECT_TRUE(callFinished);
    poster.join();
}

TEST(NotificationCenter, MainThreadRemovalServesAHandlerThatWaitsForTheMainThread)
{
    NotificationCenter center;
    std::latch inCall(1);
    std::atomic<bool> mainThreadWorkRan { false };
    QObject *app = QCoreApplication::instance();
    auto token = center.addObserverForName("N", nullptr, [&](const Notification &) {
        inCall.count_down();
        // A blocking queued call must come from a thread other than the receiver's, hence the
        // separate poster. The handler cannot finish until the main thread runs this work.
        QMetaObject::invokeMethod(
            app, [&] { mainThreadWorkRan = true; }, Qt::BlockingQueuedConnection);
    });

    std::thread poster([&] { center.postNotificationName("N"); });
    inCall.wait();
    token.reset(); // would deadlock if the wait did not serve the main thread
    EXPECT_TRUE(mainThreadWorkRan);
    poster.join();
}

TEST(NotificationCenter, ConcurrentPostsAndRemovalsNeverCallARemovedObserver)
{
    NotificationCenter center;
    std::atomic<bool> stop { false };
    std::vector<std::thread> posters;
    for (int i = 0; i < 3; ++i) {
        posters.emplace_back([&] {
            while (!stop)
                center.postNotificationName("N");
        });
    }
    for (int round = 0; round < 300; ++round) {
        // Both flags are shared and captured by value, so a late call would still write to live
        // memory and be reported, rather than touch a finished round's stack.
        auto removed = std::make_shared<std::atomic<bool>>(false);
        auto calledAfterRemoval = std::make_shared<std::atomic<bool>>(false);
        auto token = center.addObserverForName("N", nullptr, [removed, calledAfterRemoval](const Notification &) {
            if (*removed)
                *calledAfterRemoval = true;
        });
        // Gives the posters a chance to be inside the handler when removal begins.
        std::this_thread::yield();
        // The flag goes up only after reset has returned, so a handler that sees it set was
        // running too late.
        token.reset();
        *removed = true;
        // Leaves time for a late call to show itself before the check.
        std::this_thread::sleep_for(100us);
        ASSERT_FALSE(*calledAfterRemoval) << "round " << round;
    }
    stop = true;
    for (auto &t : posters)
        t.join();
}

TEST(NotificationCenter, DefaultCenterIsOneInstance)
{
    EXPECT_EQ(&NotificationCenter::defaultCenter(), &NotificationCenter::defaultCenter());
    int calls = 0;
    // This center is shared by the whole process, so the token also keeps the observer from
    // leaking into other tests.
    auto token
        = NotificationCenter::defaultCenter().addObserverForName("N", nullptr, [&](const Notification &) { ++calls; });
    NotificationCenter::defaultCenter().postNotificationName("N");
    EXPECT_EQ(calls, 1);
}
