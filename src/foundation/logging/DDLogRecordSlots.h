#pragma once

#include <QtGlobal>

#include <atomic>
#include <condition_variable>
#include <mutex>

// The bound on log records in flight. A caller takes a slot before its record is queued; the logging queue
// gives it back once every logger has handled the record. Callers beyond the bound sleep on a condition
// variable, never spinning. A freed slot wakes one sleeper, and a sleeper that got its slot wakes the next
// one while slots are free, so a crowd of callers is let through with one wake-up from the logging queue
// instead of one per record.
//
// While nobody sleeps, the logging queue gives the slots of a batch back together once the batch is done,
// so that callers and the queue do not take turns writing the shared counter for every record. A caller
// about to sleep first takes back itself the slots of records already delivered.
class DDLogRecordSlots
{
public:
    explicit DDLogRecordSlots(int capacity);
    Q_DISABLE_COPY_MOVE(DDLogRecordSlots)

    // Takes a slot, sleeping while every slot is taken.
    void acquire();

    // On the logging queue: a record has reached every logger. Its slot is given back at once when a caller
    // sleeps, else with the rest of the batch by releaseDelivered().
    void recordDelivered();
    // On the logging queue: gives back the slots of every record delivered so far.
    void releaseDelivered();

private:
    bool tryAcquire();
    void wakeOneLocked();

    const int m_capacity;
    // Sequentially consistent throughout: a sleeper counts itself before it looks at the slots and at the
    // delivered records, and the logging queue counts a delivered record before it looks for sleepers, so one
    // of the two always sees the other. Apart, so that the queue's count stays in its own cache.
    alignas(64) std::atomic<int> m_used { 0 };
    alignas(64) std::atomic<int> m_delivered { 0 }; // delivered records whose slots are not yet given back
    alignas(64) std::atomic<int> m_sleepers { 0 };
    std::atomic<bool> m_wakeUnderway { false }; // a sleeper has been woken and has not yet looked again
    std::mutex m_mutex;
    std::condition_variable m_freed;
};
