/*
 * Follows a binding along a two-link path, from a holder to its counter to the counter's number,
 * and records what it hands on. The current value comes at once, later ones come with change
 * notices, and replacing the counter moves the binding to the new one. Notices raised on another
 * thread are queued for the main thread, so those tests run the event loop before they look.
 */
#include "depot/switch/KeyPathBinding.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <thread>

namespace {

// The end of a path: one observable number.
class Counter : public platform::Observable
{
public:
    int value() const { return m_value; }
    void setValue(int value)
    {
        // The change is announced before the value moves and again after it, on the calling
        // thread; the worker tests rely on that.
        willChangeValueForKey(QStringLiteral("value"));
        m_value = value;
        didChangeValueForKey(QStringLiteral("value"));
    }

private:
    int m_value = 0;
};

// The start of a path: holds the counter that is its middle link and replaces it with a change notice.
class Holder : public platform::Observable
{
public:
    std::shared_ptr<Counter> counter() const { return m_counter; }
    void setCounter(std::shared_ptr<Counter> counter)
    {
        willChangeValueForKey(QStringLiteral("counter"));
        m_counter = std::move(counter);
        didChangeValueForKey(QStringLiteral("counter"));
    }

private:
    std::shared_ptr<Counter> m_counter;
};

// The value is set before anyone can observe the counter, so this first change reaches no binding.
std::shared_ptr<Counter> counterWith(int value)
{
    auto counter = std::make_shared<Counter>();
    counter->setValue(value);
    return counter;
}

// A binding of holder → "counter" → "value" recording every value it hands on (-1 while no counter).
class KeyPathBindingTest : public ::testing::Test
{
protected:
    // make() hands on the current value at once, so a test starts with seen holding 1. The first
    // link has a getter that leads to the next object; the last link has none, since the reader
    // function takes the value from the counter. The final -1 is handed on while there is no
    // counter.
    void SetUp() override
    {
        holder = std::make_shared<Holder>();
        holder->setCounter(counterWith(1));
        binding = KeyPathBinding::make<Counter, int>(
            holder,
            { KeyPathLink { QStringLiteral("counter"),
                  [](platform::Observable &object) -> std::shared_ptr<platform::Observable> {
                      return static_cast<Holder &>(object).counter();
                  } },
                KeyPathLink { QStringLiteral("value"), {} } },
            [](const Counter &counter) { return counter.value(); },
            [this](int value) {
                EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
                seen.push_back(value);
            },
            -1);
    }

    std::shared_ptr<Holder> holder;
    std::unique_ptr<KeyPathBinding> binding;
    std::vector<int> seen;
};

TEST_F(KeyPathBindingTest, HandsOnTheValueAtOnceAndAtEveryChangeOfTheLastKey)
{
    holder->counter()->setValue(5);
    holder->counter()->setValue(7);
    EXPECT_EQ(seen, (std::vector<int> { 1, 5, 7 }));
}

TEST_F(KeyPathBindingTest, ReplacingTheMiddleLinkMovesTheBindingToTheNewObject)
{
    // Keeps the replaced counter alive, so that its later change tests the ended observation and
    // not a destroyed object.
    const auto old = holder->counter();
    holder->setCounter(counterWith(10));
    holder->counter()->setValue(11);
    old->setValue(99); // the old object's later notices never arrive
    EXPECT_EQ(seen, (std::vector<int> { 1, 10, 11 }));
    EXPECT_EQ(binding->leaf(), holder->counter().get());
}

TEST_F(KeyPathBindingTest, AnEmptyMiddleLinkGivesTheAbsentValueUntilAnObjectComes)
{
    holder->setCounter(nullptr);
    EXPECT_EQ(binding->leaf(), nullptr);
    holder->setCounter(counterWith(3));
    EXPECT_EQ(seen, (std::vector<int> { 1, -1, 3 }));
}

TEST_F(KeyPathBindingTest, NoticesMadeOnAWorkerArriveOnTheMainThread)
{
    const auto counter = holder->counter();
    std::thread worker([&] { counter->setValue(4); });
    // Joining proves that setValue() has returned, so an unchanged list means that the notice
    // waits in the main thread's queue.
    worker.join();
    EXPECT_EQ(seen, (std::vector<int> { 1 })); // queued, not yet delivered
    QCoreApplication::processEvents();
    EXPECT_EQ(seen, (std::vector<int> { 1, 4 }));
}

TEST_F(KeyPathBindingTest, ANoticeOfTheOldObjectStillQueuedWhenTheLinkIsReplacedIsDropped)
{
    const auto old = holder->counter();
    std::thread worker([&] { old->setValue(50); });
    worker.join();
    holder->setCounter(counterWith(20));
    // Delivers the stale notice for 50. It is dropped because its counter is no longer on the
    // path, leaving 1 and the replacement's 20.
    QCoreApplication::processEvents();
    EXPECT_EQ(seen, (std::vector<int> { 1, 20 }));
}

TEST_F(KeyPathBindingTest, DestroyingTheBindingEndsItsNotices)
{
    const auto counter = holder->counter();
    // Both links are changed afterwards, since an observation left on either would add to the
    // list.
    binding.reset();
    counter->setValue(8);
    holder->setCounter(counterWith(9));
    EXPECT_EQ(seen, (std::vector<int> { 1 }));
}

} // namespace
