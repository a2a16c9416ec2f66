#include "platform/dispatch/WorkerPool.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace platform {

namespace {

class Pool
{
public:
    void run(std::function<void()> job)
    {
        std::unique_lock lock(m_mutex);
        m_jobs.push_back(std::move(job));
        // Every queued job needs a thread of its own to be taken without delay.
        if (m_idle >= static_cast<int>(m_jobs.size())) {
            m_cv.notify_one();
            return;
        }
        std::thread([this] { work(); }).detach();
    }

private:
    void work()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            if (!m_jobs.empty()) {
                auto job = std::move(m_jobs.front());
                m_jobs.pop_front();
                lock.unlock();
                job();
                job = nullptr; // drop captures before going idle
                lock.lock();
                continue;
            }
            ++m_idle;
            const bool woke = m_cv.wait_for(lock, std::chrono::seconds(10), [this] { return !m_jobs.empty(); });
            --m_idle;
            if (!woke)
                return;
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::function<void()>> m_jobs;
    int m_idle = 0;
};

Pool &pool()
{
    // Never destroyed: idle workers may still wait on it while the process exits.
    static Pool *instance = new Pool;
    return *instance;
}

} // namespace

void WorkerPool::run(std::function<void()> job)
{
    pool().run(std::move(job));
}

} // namespace platform
