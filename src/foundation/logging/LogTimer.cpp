#include "LogTimer.h"

#include "platform/dispatch/Clock.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

struct LogTimer::State
{
    platform::SerialQueue queue;
    std::function<void()> handler;
    // Guarded by the timer thread's mutex.
    qint64 nextFire = 0; // ms since the epoch; 0: no fire time
    qint64 intervalMs = 0;
    bool suspended = true;
    bool cancelled = false;
    quint64 generation = 0; // changes whenever a queued firing must no longer run
};

namespace {

// One thread for every LogTimer: it waits for the earliest fire time and queues the handlers.
class TimerThread
{
public:
    static TimerThread &instance()
    {
        // Never destroyed: the thread keeps waiting on it while the process exits.
        static TimerThread *thread = new TimerThread;
        return *thread;
    }

    std::mutex mutex;

    void add(const std::shared_ptr<LogTimer::State> &state)
    {
        std::lock_guard lock(mutex);
        m_timers.push_back(state);
    }

    // Called with `mutex` held after a fire time changed.
    void wakeLocked()
    {
        m_wake = true;
        m_cv.notify_one();
    }

    void wake()
    {
        std::lock_guard lock(mutex);
        wakeLocked();
    }

private:
    TimerThread()
    {
        std::thread([this] { run(); }).detach();
    }

    void run()
    {
        // Fire times are re-read from the clock at least this often, so a suspended machine or a changed
        // wall clock is noticed.
        constexpr qint64 kLongestWaitMs = 60 * 1000;
        std::unique_lock lock(mutex);
        for (;;) {
            const qint64 now = platform::Clock::now().toMSecsSinceEpoch();
            qint64 earliest = std::numeric_limits<qint64>::max();
            std::erase_if(m_timers, [](const std::weak_ptr<LogTimer::State> &timer) { return timer.expired(); });
            for (const auto &weak : m_timers) {
                const std::shared_ptr<LogTimer::State> state = weak.lock();
                if (!state || state->cancelled || state->suspended || state->nextFire == 0)
                    continue;
                if (state->nextFire <= now) {
                    fire(state);
                    if (state->intervalMs > 0) {
                        const qint64 missed = (now - state->nextFire) / state->intervalMs + 1;
                        state->nextFire += missed * state->intervalMs;
                    } else {
                        state->nextFire = 0;
                        continue;
                    }
                }
                earliest = std::min(earliest, state->nextFire);
            }
            const qint64 waitMs = std::clamp<qint64>(earliest - now, 1, kLongestWaitMs);
            m_cv.wait_for(lock, std::chrono::milliseconds(waitMs), [this] { return m_wake; });
            m_wake = false;
        }
    }

    void fire(const std::shared_ptr<LogTimer::State> &state)
    {
        state->queue.async([this, state, generation = state->generation] {
            {
                std::lock_guard lock(mutex);
                if (state->cancelled || state->suspended || state->generation != generation)
                    return;
            }
            state->handler();
        });
    }

    std::condition_variable m_cv;
    std::vector<std::weak_ptr<LogTimer::State>> m_timers;
    bool m_wake = false;
};

} // namespace

LogTimer::LogTimer(platform::SerialQueue queue, std::function<void()> handler)
    : m_state(std::make_shared<State>())
{
    m_state->queue = std::move(queue);
    m_state->handler = std::move(handler);
    TimerThread::instance().add(m_state);
}

LogTimer::~LogTimer()
{
    cancel();
}

void LogTimer::setTimer(const QDateTime &start, double intervalSeconds)
{
    TimerThread &thread = TimerThread::instance();
    std::lock_guard lock(thread.mutex);
    m_state->nextFire = std::max<qint64>(1, start.toMSecsSinceEpoch());
    m_state->intervalMs = intervalSeconds > 0 ? std::max<qint64>(1, qint64(intervalSeconds * 1000.0)) : 0;
    ++m_state->generation;
    thread.wakeLocked();
}

void LogTimer::resume()
{
    TimerThread &thread = TimerThread::instance();
    std::lock_guard lock(thread.mutex);
    m_state->suspended = false;
    thread.wakeLocked();
}

void LogTimer::suspend()
{
    TimerThread &thread = TimerThread::instance();
    std::lock_guard lock(thread.mutex);
    m_state->suspended = true;
    ++m_state->generation;
}

bool LogTimer::isSuspended() const
{
    TimerThread &thread = TimerThread::instance();
    std::lock_guard lock(thread.mutex);
    return m_state->suspended;
}

void LogTimer::cancel()
{
    TimerThread &thread = TimerThread::instance();
    std::lock_guard lock(thread.mutex);
    m_state->cancelled = true;
    ++m_state->generation;
}

void LogTimer::clockChangedForTesting()
{
    TimerThread::instance().wake();
}
