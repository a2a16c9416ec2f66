#pragma once

#include "platform/dispatch/QueueTarget.h"

#include <QDeadlineTimer>

#include <functional>
#include <memory>

namespace platform {

// Counts outstanding work and tells when all of it has finished, like a dispatch group.
//
// A handle: copies refer to the same group. A job handed over with async() counts until it has run, or
// until its target dropped it (the main loop ended), so a wait never hangs on work that will not run.
class DispatchGroup
{
public:
    using Job = std::function<void()>;

    DispatchGroup();

    // One more item of outstanding work; every enter() needs one leave().
    void enter() const;
    void leave() const;

    // Runs `job` on `target` as a member of the group.
    void async(const QueueTarget &target, Job job) const;

    // Hands `job` to `target` once the group has no outstanding work; at once when it has none now.
    // Each notice is handed over once.
    void notify(const QueueTarget &target, Job job) const;

    // Waits until the group has no outstanding work or `deadline` passes; answers whether it drained.
    // On the main thread the wait keeps serving the event loop; inside a job that another thread waits for
    // it does not wait (see MainQueue.h): main-thread code uses notify().
    bool wait(QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever)) const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace platform
