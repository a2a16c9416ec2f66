#include "platform/dispatch/SerialQueue.h"

#include "platform/dispatch/WorkerPool.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

namespace platform {

namespace {

// Hands the queue to a caller of sync() when its marker reaches the head of the queue.
struct SyncTurn
{
    std::mutex mutex;
    std::condition_variable cv;
    bool granted = false;
};

thread_local std::vector<const SerialQueue::State *> t_running;

struct RunningScope
{
    explicit RunningScope(const SerialQueue::State *state) { t_running.push_back(state); }
    ~RunningScope() { t_running.pop_back(); }
};

} // namespace

struct SerialQueue::State : std::enable_shared_from_this<SerialQueue::State>
{
    struct Item
    {
        Job job;
        SyncTurn *turn = nullptr;
    };

    QString label;
    std::mutex mutex;
    std::deque<Item> items;
    bool owned = false; // a drainer or a sync caller holds the queue

    // Called by whoever owns the queue and has found work in it, without the mutex held.
    void scheduleDrain()
    {
        if (!WorkerPool::run([self = shared_from_this()] { self->drain(); }))
            abandon();
    }

    static void grant(SyncTurn *turn)
    {
        std::lock_guard turnLock(turn->mutex);
        turn->granted = true;
        turn->cv.notify_one();
    }

    void drain()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            if (items.empty()) {
                owned = false;
                return;
            }
            Item item = std::move(items.front());
            items.pop_front();
            if (item.turn) {
                // Ownership passes to the waiting sync caller, which releases the queue when done.
                lock.unlock();
                grant(item.turn);
                return;
            }
            lock.unlock();
            {
                RunningScope scope(this);
                const WorkerPool::LabelScope named(label);
                item.job();
                item.job = nullptr;
            }
            lock.lock();
        }
    }

    // The pool has shut down: queued jobs are dropped; a waiting sync caller still gets the queue, as sync
    // runs on its own thread.
    void abandon()
    {
        std::deque<Item> dropped;
        SyncTurn *turn = nullptr;
        {
            std::lock_guard lock(mutex);
            while (!items.empty() && !turn) {
                Item item = std::move(items.front());
                items.pop_front();
                if (item.turn)
                    turn = item.turn;
                else
                    dropped.push_back(std::move(item));
            }
            if (!turn)
                owned = false;
        }
        dropped.clear();
        if (turn)
            grant(turn);
    }

    // Called by a sync caller that owned the queue.
    void release()
    {
        {
            std::lock_guard lock(mutex);
            if (items.empty()) {
                owned = false;
                return;
            }
        }
        scheduleDrain();
    }
};

namespace {

// Gives the queue back when the sync caller's job has returned or thrown.
struct SyncOwnership
{
    explicit SyncOwnership(SerialQueue::State *state)
        : state(state)
    { }
    ~SyncOwnership() { state->release(); }
    SyncOwnership(const SyncOwnership &) = delete;
    SyncOwnership &operator=(const SyncOwnership &) = delete;

    SerialQueue::State *state;
};

} // namespace

SerialQueue::SerialQueue(const QString &label)
    : m_state(std::make_shared<State>())
{
    m_state->label = label;
}

const QString &SerialQueue::label() const
{
    return m_state->label;
}

void SerialQueue::async(Job job) const
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->items.push_back({ std::move(job), nullptr });
        if (m_state->owned)
            return;
        m_state->owned = true;
    }
    m_state->scheduleDrain();
}

void SerialQueue::sync(const Job &job) const
{
    if (isCurrent()) {
        job();
        return;
    }
    {
        std::unique_lock lock(m_state->mutex);
        if (!m_state->owned) {
            m_state->owned = true;
        } else {
            SyncTurn turn;
            m_state->items.push_back({ nullptr, &turn });
            lock.unlock();
            std::unique_lock turnLock(turn.mutex);
            turn.cv.wait(turnLock, [&] { return turn.granted; });
        }
    }
    SyncOwnership ownership(m_state.get());
    RunningScope scope(m_state.get());
    job();
}

bool SerialQueue::isCurrent() const
{
    return std::find(t_running.begin(), t_running.end(), m_state.get()) != t_running.end();
}

QString SerialQueue::currentLabel()
{
    return t_running.empty() ? QString() : t_running.back()->label;
}

} // namespace platform
