#pragma once

#include <QString>

#include <functional>
#include <memory>

namespace platform {

// A queue that runs up to `width` jobs at once on threads of its own (never Qt's global pool), in the
// order they were queued. Threads are started on demand and end after a while without work.
// A handle: copies refer to the same queue; the threads finish the queued work even after the last handle
// is gone.
class ConcurrentQueue
{
public:
    using Job = std::function<void()>;

    explicit ConcurrentQueue(const QString &label = QString(), int width = 4);

    const QString &label() const;
    int width() const;

    void async(Job job) const;

    // Runs `job` on one of the queue's threads and waits for it.
    void sync(const Job &job) const;

    // Blocks until every job queued before the call has finished.
    void waitUntilIdle() const;

    bool isCurrent() const;

    // A process-wide queue for short background work, width = number of processors (at least 2).
    static ConcurrentQueue global();

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace platform
