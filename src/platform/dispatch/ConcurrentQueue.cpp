#include "platform/dispatch/ConcurrentQueue.h"

#include <QThread>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace platform {

namespace {
thread_local const ConcurrentQueue::State *t_currentQueue = nullptr;
}

struct ConcurrentQueue::State : std::enable_shared_from_this<ConcurrentQueue::State>
{
    QString label;
    int width = 1;
    std::mutex mutex;
    std::condition_variable workAvailable;
    std::condition_variable idle;
    std::deque<Job> jobs;
    int threads = 0;
    int waiting = 0; // threads waiting for work
    int busy = 0; // jobs running

    void work()
    {
        t_currentQueue = this;
        std::unique_lock lock(mutex);
        for (;;) {
            if (!jobs.empty()) {
                Job job = std::move(jobs.front());
                jobs.pop_front();
                ++busy;
                lock.unlock();
                job();
                job = nullptr;
                lock.lock();
                --busy;
                if (jobs.empty() && busy == 0)
                    idle.notify_all();
                continue;
            }
            ++waiting;
            const bool woke = workAvailable.wait_for(lock, std::chrono::seconds(10), [this] { return !jobs.empty(); });
            --waiting;
            if (!woke) {
                --threads;
                return;
            }
        }
    }
};

ConcurrentQueue::ConcurrentQueue(const QString &label, int width)
    : m_state(std::make_shared<State>())
{
    m_state->label = label;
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
    std::lock_guard lock(m_state->mutex);
    m_state->jobs.push_back(std::move(job));
    if (m_state->waiting >= static_cast<int>(m_state->jobs.size())) {
        m_state->workAvailable.notify_one();
    } else if (m_state->threads < m_state->width) {
        ++m_state->threads;
        std::thread([state = m_state] { state->work(); }).detach();
    }
}

void ConcurrentQueue::sync(const Job &job) const
{
    std::mutex doneMutex;
    std::condition_variable doneCv;
    bool done = false;
    async([&] {
        job();
        std::lock_guard lock(doneMutex);
        done = true;
        doneCv.notify_one();
    });
    std::unique_lock lock(doneMutex);
    doneCv.wait(lock, [&] { return done; });
}

void ConcurrentQueue::waitUntilIdle() const
{
    std::unique_lock lock(m_state->mutex);
    m_state->idle.wait(lock, [this] { return m_state->jobs.empty() && m_state->busy == 0; });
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
