#include "platform/dispatch/WorkerPool.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <utility>
#include <vector>

namespace platform {

namespace {

template <typename Predicate>
bool waitUntil(
    std::condition_variable &cv, std::unique_lock<std::mutex> &lock, QDeadlineTimer deadline, Predicate ready)
{
    if (deadline.isForever()) {
        cv.wait(lock, ready);
        return true;
    }
    return cv.wait_until(lock, deadline.deadline<std::chrono::steady_clock>(), ready);
}

// What one pool thread runs now; read by runningLabels() from another thread.
struct Slot
{
    std::mutex mutex;
    QString label;
    bool busy = false;
};

thread_local Slot *t_slot = nullptr;

class Pool
{
public:
    bool run(std::function<void()> &job)
    {
        std::vector<std::thread> ended;
        {
            std::lock_guard lock(m_mutex);
            if (m_stopped)
                return false;
            m_jobs.push_back(std::move(job));
            ended.swap(m_ended);
            // Every queued job needs a thread of its own to be taken without delay.
            if (m_idle >= static_cast<int>(m_jobs.size())) {
                m_workAvailable.notify_one();
            } else {
                // The new thread takes the lock before it looks at its list entry, so the entry is filled by then.
                const auto self = m_threads.emplace(m_threads.end());
                const auto slot = m_slots.emplace(m_slots.end());
                *self = std::thread([this, self, slot] { work(self, slot); });
            }
        }
        for (std::thread &thread : ended)
            thread.join();
        return true;
    }

    bool waitUntilIdle(QDeadlineTimer deadline)
    {
        std::unique_lock lock(m_mutex);
        return waitUntil(m_idleChanged, lock, deadline, [this] { return idleLocked(); });
    }

    bool shutdown(QDeadlineTimer deadline)
    {
        std::deque<std::function<void()>> dropped;
        std::vector<std::thread> ended;
        bool allEnded = false;
        {
            std::unique_lock lock(m_mutex);
            const bool idle = waitUntil(m_idleChanged, lock, deadline, [this] { return idleLocked(); });
            m_stopped = true;
            dropped.swap(m_jobs); // only when the deadline passed first
            m_workAvailable.notify_all();
            allEnded = waitUntil(m_idleChanged, lock, deadline, [this] { return m_threads.empty(); }) && idle;
            ended.swap(m_ended);
        }
        dropped.clear();
        for (std::thread &thread : ended)
            thread.join();
        // Threads still running a job keep their entries; the pool is never destroyed, so nothing joins them.
        return allEnded;
    }

    QStringList runningLabels()
    {
        QStringList labels;
        std::lock_guard lock(m_mutex);
        for (Slot &slot : m_slots) {
            std::lock_guard slotLock(slot.mutex);
            if (slot.busy)
                labels << (slot.label.isEmpty() ? QStringLiteral("unnamed") : slot.label);
        }
        return labels;
    }

    QString describe()
    {
        const QStringList running = runningLabels();
        std::lock_guard lock(m_mutex);
        return QStringLiteral("%1 running%2, %3 queued, %4 threads not ended")
            .arg(running.size())
            .arg(running.isEmpty() ? QString() : QStringLiteral(": ") + running.join(QStringLiteral(", ")))
            .arg(m_jobs.size())
            .arg(m_threads.size());
    }

    void lockForFork() { m_mutex.lock(); }
    void unlockAfterFork() { m_mutex.unlock(); }

private:
    bool idleLocked() const { return m_jobs.empty() && m_busy == 0; }

    void work(std::list<std::thread>::iterator self, std::list<Slot>::iterator slot)
    {
        t_slot = &*slot;
        const auto setBusy = [&slot](bool busy) {
            std::lock_guard slotLock(slot->mutex);
            slot->busy = busy;
            slot->label.clear();
        };
        std::unique_lock lock(m_mutex);
        for (;;) {
            if (!m_jobs.empty()) {
                auto job = std::move(m_jobs.front());
                m_jobs.pop_front();
                ++m_busy;
                lock.unlock();
                setBusy(true);
                job();
                job = nullptr; // drop captures before going idle
                setBusy(false);
                lock.lock();
                --m_busy;
                if (idleLocked())
                    m_idleChanged.notify_all();
                continue;
            }
            if (m_stopped)
                break;
            ++m_idle;
            const bool woke = m_workAvailable.wait_for(
                lock, std::chrono::seconds(10), [this] { return !m_jobs.empty() || m_stopped; });
            --m_idle;
            if (!woke)
                break;
        }
        // The next caller of run() (or the shutdown) joins this thread.
        m_ended.push_back(std::move(*self));
        m_threads.erase(self);
        t_slot = nullptr;
        m_slots.erase(slot);
        m_idleChanged.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_workAvailable;
    std::condition_variable m_idleChanged; // idle reached, or a thread ended
    std::deque<std::function<void()>> m_jobs;
    std::list<std::thread> m_threads; // running threads
    std::list<Slot> m_slots; // one per running thread
    std::vector<std::thread> m_ended; // threads that have left work() and wait to be joined
    int m_idle = 0;
    int m_busy = 0;
    bool m_stopped = false;
};

Pool *g_pool = nullptr;

// A child made by fork() has only the thread that forked: the parent's pool threads do not exist there, and
// jobs handed to a pool that believes it has them would never run. The child starts with a pool of its own;
// the parent's is left as it is (never destroyed), its lock held across the fork so that no other thread
// was changing it at that moment.
void lockPoolForFork()
{
    g_pool->lockForFork();
}
void unlockPoolAfterFork()
{
    g_pool->unlockAfterFork();
}
void newPoolInChild()
{
    g_pool = new Pool;
}

Pool &pool()
{
    // Never destroyed: threads left running by a shutdown that timed out still use it.
    static const bool made = [] {
        g_pool = new Pool;
        ::pthread_atfork(lockPoolForFork, unlockPoolAfterFork, newPoolInChild);
        return true;
    }();
    Q_UNUSED(made);
    return *g_pool;
}

// Made while the program loads, before any thread runs: a fork() that caught another thread inside this first use
// would leave the child waiting for ever on the initialisation's guard (and before the fork handlers exist).
[[maybe_unused]] const bool g_poolMadeAtLoad = (pool(), true);

} // namespace

bool WorkerPool::run(std::function<void()> job)
{
    if (pool().run(job))
        return true;
    job = nullptr; // refused: its captures go here, outside the pool's lock
    return false;
}

bool WorkerPool::waitUntilIdle(QDeadlineTimer deadline)
{
    return pool().waitUntilIdle(deadline);
}

WorkerPool::LabelScope::LabelScope(const QString &label)
{
    if (!t_slot)
        return;
    m_active = true;
    std::lock_guard slotLock(t_slot->mutex);
    m_previous = std::exchange(t_slot->label, label);
}

WorkerPool::LabelScope::~LabelScope()
{
    if (!m_active || !t_slot)
        return;
    std::lock_guard slotLock(t_slot->mutex);
    t_slot->label = std::move(m_previous);
}

QStringList WorkerPool::runningLabels()
{
    return pool().runningLabels();
}

QString WorkerPool::describe()
{
    return pool().describe();
}

bool WorkerPool::shutdown(QDeadlineTimer deadline)
{
    return pool().shutdown(deadline);
}

} // namespace platform
