/*
 * Exercises the bound on log records in flight: callers take a slot with acquire() and sleep when
 * none is left, while the consuming side gives slots back through recordDelivered() and
 * releaseDelivered(). One test follows a single sleeping caller, the other runs a crowd against
 * one consumer and checks that everybody gets through within the capacity.
 */
#include "LogTestSupport.h"

#include "foundation/logging/DDLogRecordSlots.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

TEST(DDLogRecordSlots, CallerBeyondTheCapacitySleepsUntilADeliveredRecordGivesItsSlotBack)
{
    DDLogRecordSlots recordSlots(2);
    recordSlots.acquire();
    recordSlots.acquire();
    std::atomic<bool> returned { false };
    std::thread caller([&] {
        recordSlots.acquire();
        returned = true;
    });
    // A caller thread that is merely slow to start also leaves the flag false, so this pause can
    // miss an early return but cannot report one wrongly.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(returned);

    recordSlots.recordDelivered(); // a caller sleeps: given back at once, without waiting for the batch's end
    EXPECT_TRUE(testsupport::waitFor([&] { return returned.load(); }));
    caller.join();
}

// Sixteen callers against four recordSlots and a consumer that gives recordSlots back record by record and at the end
// of each batch, as the logging queue does. A lost wake-up leaves callers asleep for good.
TEST(DDLogRecordSlots, CrowdOfCallersGetsThroughWithoutExceedingTheCapacity)
{
    constexpr int kCapacity = 4;
    constexpr int kCallers = 16;
    constexpr int kPerCaller = 3000;
    DDLogRecordSlots recordSlots(kCapacity);
    std::mutex mutex;
    std::condition_variable queued;
    int pending = 0;
    std::atomic<int> acquired { 0 };
    std::atomic<int> delivered { 0 };
    std::atomic<int> mostInFlight { 0 };

    const bool finished = logtest::finishesWithin(60s, [&] {
        std::thread consumer([&] {
            for (int done = 0; done < kCallers * kPerCaller;) {
                int batch = 0;
                {
                    std::unique_lock lock(mutex);
                    queued.wait(lock, [&] { return pending > 0; });
                    // Takes the whole backlog in one go, so the batch size varies with timing and
                    // callers can queue more while this batch is delivered without the lock.
                    batch = std::exchange(pending, 0);
                }
                for (int i = 0; i < batch; ++i) {
                    // Counted before the slot goes back. The other way round, a caller could take
                    // the freed slot while the count still lags and see 5 in flight with a
                    // capacity of 4.
                    ++delivered;
                    recordSlots.recordDelivered();
                }
                recordSlots.releaseDelivered();
                done += batch;
            }
        });
        std::vector<std::thread> callers;
        for (int c = 0; c < kCallers; ++c) {
            callers.emplace_back([&] {
                for (int i = 0; i < kPerCaller; ++i) {
                    recordSlots.acquire();
                    const int inFlight = ++acquired - delivered.load();
                    int most = mostInFlight.load();
                    // A failed exchange reloads the current maximum into most, so the loop ends as
                    // soon as another thread has stored an equal or higher value.
                    while (inFlight > most && !mostInFlight.compare_exchange_weak(most, inFlight)) { }
                    std::lock_guard lock(mutex);
                    ++pending;
                    queued.notify_one();
                }
            });
        }
        for (std::thread &caller : callers)
            caller.join();
        consumer.join();
    });
    ASSERT_TRUE(finished) << "callers left asleep with recordSlots free";
    EXPECT_EQ(acquired.load(), kCallers * kPerCaller);
    EXPECT_LE(mostInFlight.load(), kCapacity);
}
