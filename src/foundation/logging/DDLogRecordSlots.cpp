/*
 * Limits the records in flight to a capacity and blocks acquire() while all slots are taken.
 * Delivered records are only counted at first; their slots return in a batch through
 * releaseDelivered() or a waiting acquire().
 */
#include "DDLogRecordSlots.h"

DDLogRecordSlots::DDLogRecordSlots(int capacity)
    : m_capacity(capacity)
{ }

void DDLogRecordSlots::acquire()
{
    if (tryAcquire())
        return;
    std::unique_lock lock(m_mutex);
    // Announced before looking at m_delivered, while recordDelivered() counts before looking at
    // m_sleepers, so at least one side notices the other and no slot is left behind.
    m_sleepers.fetch_add(1);
    for (;;) {
        if (const int delivered = m_delivered.exchange(0))
            m_used.fetch_sub(delivered);
        if (tryAcquire())
            break;
        m_freed.wait(lock);
        m_wakeUnderway.store(false);
    }
    m_sleepers.fetch_sub(1);
    // One wake-up may cover several freed slots, so each woken thread passes it on while slots
    // remain.
    if (m_sleepers.load() > 0 && m_used.load() < m_capacity)
        wakeOneLocked();
}

void DDLogRecordSlots::recordDelivered()
{
    m_delivered.fetch_add(1);
    if (m_sleepers.load() > 0)
        releaseDelivered();
}

void DDLogRecordSlots::releaseDelivered()
{
    const int count = m_delivered.exchange(0);
    if (count == 0)
        return;
    m_used.fetch_sub(count);
    // A sleeper already woken sees these slots when it looks again, so one wake-up at a time is enough.
    if (m_sleepers.load() == 0 || m_wakeUnderway.load())
        return;
    std::lock_guard lock(m_mutex);
    if (m_sleepers.load() > 0)
        wakeOneLocked();
}

bool DDLogRecordSlots::tryAcquire()
{
    int used = m_used.load();
    while (used < m_capacity) {
        if (m_used.compare_exchange_weak(used, used + 1))
            return true;
    }
    return false;
}

void DDLogRecordSlots::wakeOneLocked()
{
    if (!m_wakeUnderway.exchange(true))
        m_freed.notify_one();
}
