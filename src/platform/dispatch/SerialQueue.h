#pragma once

#include <QString>

#include <functional>
#include <memory>

namespace platform {

// A FIFO queue that runs one job at a time, like a serial dispatch queue.
//
// A SerialQueue is a cheap handle: copies refer to the same queue, and an idle queue costs no thread.
// Jobs run on threads of a shared, growing worker pool, so a job that blocks never starves another queue.
// A queue stays alive while a handle or a pending job refers to it.
class SerialQueue
{
public:
    using Job = std::function<void()>;

    explicit SerialQueue(const QString &label = QString());

    const QString &label() const;

    // Queues `job` and returns at once.
    void async(Job job) const;

    // Runs `job` on the caller's thread when its turn comes and returns after it ran. Called from a job
    // that is already running on this queue (directly or through nested syncs) it runs at once instead of
    // deadlocking.
    void sync(const Job &job) const;

    // True while the calling thread runs a job of this queue, also inside a nested sync to another queue.
    bool isCurrent() const;

    // The label of the innermost queue whose job the calling thread runs; empty when none.
    static QString currentLabel();

    bool operator==(const SerialQueue &other) const { return m_state == other.m_state; }
    bool operator!=(const SerialQueue &other) const { return m_state != other.m_state; }

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace platform
