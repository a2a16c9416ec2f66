#pragma once

#include "platform/dispatch/QueueTarget.h"

#include <QDateTime>
#include <QtGlobal>

#include <chrono>
#include <functional>
#include <memory>

namespace platform {

// A timer whose handler runs on a queue of the caller's choice (or the main thread), like a timer source.
//
// Made disarmed; schedule() arms it for one fire (interval zero) or for repeated fires, and arming again
// replaces the earlier schedule, dropping a fire that came due under it but has not run yet. Fires that
// come due while an earlier one still waits for its queue are merged into it. Times come from the steady
// clock; scheduleAt() takes a wall-clock time and reads "now" from platform::Clock.
//
// When cancel() (or destruction) returns, no handler runs and none starts again, even when a fire is already
// due or waiting on its queue; when re-arming returns, no handler of the earlier schedule runs or starts. Both
// wait for a handler that is running on another thread to return (serving the event loop on the main
// thread), so the handler's owner may go right after cancel(). Called from the handler itself they do not
// wait for it: that handler finishes after the call. Nor on the main thread inside a job that the running
// handler waits for (runOnMainQueueSync): that wait could never end, so it is reported (see MainQueue.h).
class QueueTimer
{
public:
    using Handler = std::function<void()>;

    QueueTimer(const QueueTarget &target, Handler handler);
    ~QueueTimer();

    void schedule(std::chrono::nanoseconds delay, std::chrono::nanoseconds interval = std::chrono::nanoseconds::zero());
    void scheduleAt(const QDateTime &when, std::chrono::nanoseconds interval = std::chrono::nanoseconds::zero());

    // While suspended no handler starts; a fire that came due meanwhile runs once on resume().
    void suspend();
    void resume();

    void cancel();
    bool isCancelled() const;

    struct State;

private:
    Q_DISABLE_COPY_MOVE(QueueTimer)

    std::shared_ptr<State> m_state;
};

// Hands no timer fire over any more and joins the timer thread; called by the process shutdown.
void stopTimerThread();

} // namespace platform
