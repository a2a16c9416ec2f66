#include "platform/dispatch/QueueTimer.h"

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainQueue.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

namespace platform {

namespace {

using SteadyClock = std::chrono::steady_clock;
// Fire time and a unique arming number: an arming is removed or recognised by its key.
using Key = std::pair<SteadyClock::time_point, quint64>;

} // namespace

struct QueueTimer::State : std::enable_shared_from_this<QueueTimer::State>
{
    explicit State(const QueueTarget &target)
        : target(target)
    { }

    QueueTarget target;
    std::mutex mutex;
    std::condition_variable handlerReturned;
    std::vector<std::thread::id> runningOn; // threads inside the handler now
    std::shared_ptr<const Handler> handler;
    std::optional<Key> armed;
    std::chrono::nanoseconds interval { 0 };
    quint64 generation = 0; // changes with every schedule and cancel; posted fires carry it
    bool cancelled = false;
    bool suspended = false;
    bool dueWhileSuspended = false;
    bool firePosted = false;

    void armLocked(SteadyClock::time_point when);
    void disarmLocked();
    void postFireLocked();
    void due(const Key &key);
    void fire(quint64 postedGeneration);
    void handlerDone(std::thread::id thread);
    void waitForHandlersLocked(std::unique_lock<std::mutex> &lock, const char *caller);
};

namespace {

// One thread for every timer of the process: it sleeps until the earliest fire time and hands due fires to
// their timers' queues.
class Scheduler
{
public:
    static Scheduler &instance()
    {
        // Never destroyed: the thread runs for the life of the process.
        static Scheduler *scheduler = new Scheduler;
        return *scheduler;
    }

    Key add(SteadyClock::time_point when, std::weak_ptr<QueueTimer::State> state)
    {
        std::lock_guard lock(m_mutex);
        const Key key { when, ++m_sequence };
        m_entries.emplace(key, std::move(state));
        if (m_entries.begin()->first == key)
            m_cv.notify_one();
        return key;
    }

    void remove(const Key &key)
    {
        std::lock_guard lock(m_mutex);
        m_entries.erase(key);
    }

    // Hands no fire over any more and joins the thread; at the end of the process.
    static void stop()
    {
        Scheduler *scheduler = s_instance.load();
        // A child made by fork() has none of its parent's threads: there is no timer thread to stop, and the
        // parent's handle may by now describe a thread of the child's own (its stack reused), which a join would
        // wait for. Nor is the lock to be taken: the parent's timer thread may have held it at the fork.
        if (!scheduler || scheduler->m_process != ::getpid())
            return;
        {
            std::lock_guard lock(scheduler->m_mutex);
            if (scheduler->m_stopped)
                return;
            scheduler->m_stopped = true;
            scheduler->m_cv.notify_one();
        }
        scheduler->m_thread.join();
    }

private:
    Scheduler()
    {
        m_thread = std::thread([this] { run(); });
        s_instance = this;
    }

    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            if (m_stopped)
                return;
            if (m_entries.empty()) {
                m_cv.wait(lock);
                continue;
            }
            const SteadyClock::time_point next = m_entries.begin()->first.first;
            if (next > SteadyClock::now()) {
                m_cv.wait_until(lock, next);
                continue;
            }
            std::vector<std::pair<Key, std::weak_ptr<QueueTimer::State>>> due;
            const SteadyClock::time_point now = SteadyClock::now();
            while (!m_entries.empty() && m_entries.begin()->first.first <= now) {
                due.emplace_back(m_entries.begin()->first, std::move(m_entries.begin()->second));
                m_entries.erase(m_entries.begin());
            }
            lock.unlock();
            for (auto &[key, weak] : due) {
                if (auto state = weak.lock())
                    state->due(key);
            }
            due.clear();
            lock.lock();
        }
    }

    static inline std::atomic<Scheduler *> s_instance { nullptr };

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::map<Key, std::weak_ptr<QueueTimer::State>> m_entries;
    quint64 m_sequence = 0;
    bool m_stopped = false;
    const pid_t m_process = ::getpid(); // the process that runs m_thread
    std::thread m_thread;
};

} // namespace

void QueueTimer::State::armLocked(SteadyClock::time_point when)
{
    disarmLocked();
    armed = Scheduler::instance().add(when, weak_from_this());
}

void QueueTimer::State::disarmLocked()
{
    if (armed)
        Scheduler::instance().remove(*armed);
    armed.reset();
}

void QueueTimer::State::postFireLocked()
{
    if (firePosted)
        return; // merged into the fire still waiting for its queue
    firePosted = true;
    const bool posted = target.post([weak = weak_from_this(), postedGeneration = generation] {
        if (auto state = weak.lock())
            state->fire(postedGeneration);
    });
    if (!posted)
        firePosted = false;
}

void QueueTimer::State::due(const Key &key)
{
    std::lock_guard lock(mutex);
    if (cancelled || armed != key)
        return; // re-armed or cancelled since
    armed.reset();
    if (interval > std::chrono::nanoseconds::zero()) {
        // Fires missed while the process was busy are not made up for.
        SteadyClock::time_point next = key.first + interval;
        const SteadyClock::time_point now = SteadyClock::now();
        if (next <= now)
            next = now + interval;
        armLocked(next);
    }
    if (suspended) {
        dueWhileSuspended = true;
        return;
    }
    postFireLocked();
}

void QueueTimer::State::fire(quint64 postedGeneration)
{
    std::shared_ptr<const Handler> current;
    const std::thread::id self = std::this_thread::get_id();
    {
        std::lock_guard lock(mutex);
        if (postedGeneration != generation)
            return;
        firePosted = false;
        if (cancelled)
            return;
        if (suspended) {
            dueWhileSuspended = true;
            return;
        }
        current = handler;
        // From here on the handler counts as running: cancel() and re-arming wait for it.
        runningOn.push_back(self);
    }
    struct Running
    {
        State *state;
        std::thread::id thread;
        std::shared_ptr<const Handler> handler;
        ~Running()
        {
            handler.reset(); // the last copy may be this one: captures go before a waiting cancel() returns
            state->handlerDone(thread);
        }
    } running { this, self, std::move(current) };
    (*running.handler)();
}

void QueueTimer::State::handlerDone(std::thread::id thread)
{
    {
        std::lock_guard lock(mutex);
        runningOn.erase(std::find(runningOn.begin(), runningOn.end(), thread));
    }
    handlerReturned.notify_all();
    wakeMainThreadWaiters();
}

void QueueTimer::State::waitForHandlersLocked(std::unique_lock<std::mutex> &lock, const char *caller)
{
    const std::thread::id self = std::this_thread::get_id();
    const auto othersReturned
        = [&] { return std::all_of(runningOn.begin(), runningOn.end(), [&](std::thread::id t) { return t == self; }); };
    if (othersReturned())
        return;
    for (const std::thread::id thread : runningOn) {
        if (waitsForARunningMainThreadJob(thread)) {
            reportThreadingRuleBreach(QStringLiteral("QueueTimer::%1 on the main thread inside a job that the "
                                                     "timer's running handler waits for; not waiting for it")
                                          .arg(QLatin1String(caller)));
            return;
        }
    }
    waitServingMainLoop(lock, handlerReturned, othersReturned);
}

QueueTimer::QueueTimer(const QueueTarget &target, Handler handler)
    : m_state(std::make_shared<State>(target))
{
    m_state->handler = std::make_shared<const Handler>(std::move(handler));
}

QueueTimer::~QueueTimer()
{
    cancel();
}

void QueueTimer::schedule(std::chrono::nanoseconds delay, std::chrono::nanoseconds interval)
{
    const SteadyClock::time_point now = SteadyClock::now();
    std::unique_lock lock(m_state->mutex);
    if (m_state->cancelled)
        return;
    // Fires of the old schedule are dropped, and a handler of it that already runs returns first.
    ++m_state->generation;
    m_state->disarmLocked();
    m_state->waitForHandlersLocked(lock, "schedule");
    if (m_state->cancelled)
        return;
    ++m_state->generation; // another schedule() may have run while this one waited
    m_state->firePosted = false;
    m_state->dueWhileSuspended = false;
    m_state->interval = std::max(interval, std::chrono::nanoseconds::zero());
    m_state->armLocked(now + std::max(delay, std::chrono::nanoseconds::zero()));
}

void QueueTimer::scheduleAt(const QDateTime &when, std::chrono::nanoseconds interval)
{
    schedule(std::chrono::milliseconds(Clock::now().msecsTo(when)), interval);
}

void QueueTimer::suspend()
{
    std::lock_guard lock(m_state->mutex);
    m_state->suspended = true;
}

void QueueTimer::resume()
{
    std::lock_guard lock(m_state->mutex);
    if (!m_state->suspended)
        return;
    m_state->suspended = false;
    if (m_state->dueWhileSuspended && !m_state->cancelled) {
        m_state->dueWhileSuspended = false;
        m_state->postFireLocked();
    }
}

void QueueTimer::cancel()
{
    std::shared_ptr<const Handler> released;
    {
        std::unique_lock lock(m_state->mutex);
        if (!m_state->cancelled) {
            m_state->cancelled = true;
            ++m_state->generation;
            m_state->disarmLocked();
            released.swap(m_state->handler);
        }
        // Also on a second call: the first may have come from the handler and not waited.
        m_state->waitForHandlersLocked(lock, "cancel");
    }
    // The handler's captures go outside the lock (they may own anything).
}

void stopTimerThread()
{
    Scheduler::stop();
}

bool QueueTimer::isCancelled() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->cancelled;
}

} // namespace platform
