#pragma once

#include "platform/dispatch/SerialQueue.h"

#include <QDateTime>

#include <functional>
#include <memory>

// A timer whose handler runs on a serial queue, for the loggers' roll, save and delete timers.
// Fire times are wall-clock times of platform::Clock, so a replaced clock drives the timers too.
// A timer is made suspended and without a fire time; a suspended, cancelled or destroyed timer never
// starts its handler again, also when a firing was already queued (the check runs on the queue).
class LogTimer
{
public:
    LogTimer(platform::SerialQueue queue, std::function<void()> handler);
    ~LogTimer();

    Q_DISABLE_COPY_MOVE(LogTimer)

    // Fires at `start` (at once when that is past), then every `intervalSeconds` when above 0.
    void setTimer(const QDateTime &start, double intervalSeconds = 0);
    void resume();
    void suspend();
    bool isSuspended() const;
    void cancel();

    // Wakes the timer thread to compare every fire time with the clock again; for tests that move a
    // replaced clock.
    static void clockChangedForTesting();

    struct State;

private:
    std::shared_ptr<State> m_state;
};
