/*
 * Hands a queue's jobs to at most `width` drainers, pool jobs that take from the front of one
 * shared deque until it is empty. Queueing starts another drainer only while fewer than `width`
 * are at work, and the last drainer to leave an empty deque reports the queue idle. The state's
 * mutex guards the deque and the drainer count and is released while a job runs. sync() is built
 * on async() and learns of the end from an object the job owns, so a dropped job ends the wait as
 * well.
 */
#include "platform/dispatch/ConcurrentQueue.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/WorkerPool.h"

#include <QThread>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

namespace platform {

namespace {

thread_local const ConcurrentQueue::State *t_currentQueue = nullptr;

// Marks the thread as working for one queue, which isCurrent() reads; the former mark comes back
// at the end, so a nested scope does not wipe the outer one.
struct CurrentQueueScope
{
    explicit CurrentQueueScope(const ConcurrentQueue::State *state)
        : previous(std::exchange(t_currentQueue, state))
    { }
    ~CurrentQueueScope() { t_currentQueue = previous; }
    CurrentQueueScope(const CurrentQueueScope &) = delete;
    CurrentQueueScope &operator=(const CurrentQueueScope &) = delete;

    const ConcurrentQueue::State *previous;
};

} // namespace

struct ConcurrentQueue::State : std::enable_shared_from_this<ConcurrentQueue::State>
{
    QString label;
    int width = 1;
    std::mutex mutex;
    std::condition_variable idle;
    std::deque<Job> jobs;
    int drainers = 0; // pool jobs taking this queue's jobs, at most `width`

    bool idleLocked() const { return jobs.empty() && drainers == 0; }

    void async(Job job)
    {
        {
            std::lock_guard lock(mutex);
            jobs.push_back(std::move(job));
            // With width 2 and two drainers at work, a third job simply stays queued: a drainer
            // looks for more jobs under this same mutex before it leaves, so the job cannot be
            // stranded.
            if (drainers >= width)
                return;
            ++drainers;
        }
        // The captured pointer keeps the state alive when the last handle goes first. The mutex is
        // already released here, as drainerRefused() locks it again.
        if (!WorkerPool::run([self = shared_from_this()] { self->drain(); }))
            drainerRefused();
    }

    void drain()
    {
        CurrentQueueScope scope(this);
        const WorkerPool::LabelScope named(label);
        std::unique_lock lock(mutex);
        while (!jobs.empty()) {
            Job job = std::move(jobs.front());
            jobs.pop_front();
            lock.unlock();
            job();
            // Destroyed before the mutex is taken again: the destructors of its captures may queue
            // on this queue, which would deadlock under the lock.
            job = nullptr;
            lock.lock();
        }
        --drainers;
        // Of two drainers, the first to find the deque empty leaves the count at 1 and stays
        // silent; the second brings it to 0 and wakes the waiters.
        if (!idleLocked())
            return;
        idle.notify_all();
        lock.unlock();
        wakeMainThreadWaiters();
    }

    // The pool has shut down. Without a drainer left, nothing takes the queued jobs any more: they are dropped.
    void drainerRefused()
    {
        std::deque<Job> dropped;
        {
            std::lock_guard lock(mutex);
            // While another drainer is left, the jobs stay queued for it.
            if (--drainers == 0)
                dropped.swap(jobs);
            if (idleLocked())
                idle.notify_all();
        }
        // Outside the lock, since destroying a job runs foreign destructors and releases its
        // sync() caller.
        dropped.clear();
        wakeMainThreadWaiters();
    }
};

ConcurrentQueue::ConcurrentQueue(const QString &label, int width)
    : m_state(std::make_shared<State>())
{
    m_state->label = label;
    // A width of 0 would make async() see enough drainers at once and never start one.
    m_state->width = std::max(1, width);
}

const QString &ConcurrentQueue::label() const
{
    return m_state->label;
}

int ConcurrentQueue::width() const
{
    return m_state->width;
}

void ConcurrentQueue::async(Job job) const
{
    m_state->async(std::move(job));
}

namespace {

// Tells the waiting sync caller that its job has run or was dropped: either way the job is destroyed.
struct SyncDone
{
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
};

struct SyncSignal
{
    explicit SyncSignal(std::shared_ptr<SyncDone> done)
        : done(std::move(done))
    { }
    ~SyncSignal()
    {
        {
            std::lock_guard lock(done->mutex);
            done->done = true;
        }
        // The waiter may have returned already; the shared pointer held here keeps the condition
        // variable alive for this call.
        done->cv.notify_all();
        wakeMainThreadWaiters();
    }
    SyncSignal(const SyncSignal &) = delete;
    SyncSignal &operator=(const SyncSignal &) = delete;

    std::shared_ptr<SyncDone> done;
};

} // namespace

void ConcurrentQueue::sync(const Job &job) const
{
    auto done = std::make_shared<SyncDone>();
    auto signal = std::make_shared<SyncSignal>(done);
    // Capturing `job` by reference holds because the caller waits until the signal is destroyed,
    // after the job has run. A job on a queue of width 1 must not call sync() on that queue: it
    // would occupy the only drainer and wait for itself.
    m_state->async([&job, signal = std::move(signal)]() mutable {
        job();
        signal.reset();
    });
    std::unique_lock lock(done->mutex);
    waitServingMainLoop(lock, done->cv, [&] { return done->done; });
}

void ConcurrentQueue::waitUntilIdle() const
{
    std::unique_lock lock(m_state->mutex);
    waitServingMainLoop(lock, m_state->idle, [this] { return m_state->idleLocked(); });
}

bool ConcurrentQueue::isCurrent() const
{
    return t_currentQueue == m_state.get();
}

ConcurrentQueue ConcurrentQueue::global()
{
    static const ConcurrentQueue queue(QStringLiteral("global"), std::max(2, QThread::idealThreadCount()));
    return queue;
}

} // namespace platform
