#pragma once

#include <QString>

#include <functional>
#include <memory>

namespace platform {

// A queue that runs up to `width` jobs at once, in the order they were queued, on threads of the worker pool
// (never Qt's global pool), which grows on demand: jobs of other queues that block never hold this one up.
// A handle: copies refer to the same queue; queued work is finished even after the last handle is gone.
class ConcurrentQueue
{
public:
    using Job = std::function<void()>;

    explicit ConcurrentQueue(const QString &label = QString(), int width = 4);

    const QString &label() const;
    int width() const;

    void async(Job job) const;

    // Runs `job` on one of the queue's threads and waits for it; on the main thread the wait serves the event
    // loop. Returns without running the job once the worker pool has shut down.
    void sync(const Job &job) const;

    // Waits until no job is queued or running; on the main thread the wait serves the event loop.
    void waitUntilIdle() const;

    bool isCurrent() const;

    // A process-wide queue for short background work, width = number of processors (at least 2).
    static ConcurrentQueue global();

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace platform
