#pragma once

#include "platform/dispatch/ConcurrentQueue.h"
#include "platform/dispatch/SerialQueue.h"

#include <functional>

namespace platform {

// Where a job handed over later runs: a serial queue, a concurrent queue or the main thread. Groups and
// timers take one so that their callers choose the thread of the work they hand over.
class QueueTarget
{
public:
    using Job = std::function<void()>;

    // Implicit on purpose: wherever a target is asked for, a queue can be given.
    QueueTarget(const SerialQueue &queue);
    QueueTarget(const ConcurrentQueue &queue);

    // The main thread; jobs always queue behind the work already waiting there.
    static QueueTarget mainQueue();

    bool isMainQueue() const { return m_main; }

    // Hands `job` over and returns at once. Answers false when the target refused it (the main loop has
    // ended); the job is then destroyed without running.
    bool post(Job job) const;

private:
    QueueTarget() = default;

    std::function<bool(Job)> m_post;
    bool m_main = false;
};

} // namespace platform
