#pragma once

#include <QDeadlineTimer>

#include <functional>

namespace platform {

// The process-wide threads behind serial and concurrent queues. A job never waits for a thread: when none is
// idle a new one starts, so a job that blocks (waiting for another queue, a lock, an alert) cannot starve
// others. Threads end after some seconds without work and are joined, never detached.
namespace WorkerPool {

// Hands `job` to a pool thread. Answers false, destroying the job without running it, once the pool has
// shut down.
bool run(std::function<void()> job);

// Waits until no job is queued or running, or `deadline` passes; answers whether the pool is idle. Jobs
// queued meanwhile are waited for too.
[[nodiscard]] bool waitUntilIdle(QDeadlineTimer deadline);

// Waits as waitUntilIdle(), then takes no more work and joins every thread. Threads still busy at the deadline
// are left running and the answer is false. Once only, at the end of the process.
[[nodiscard]] bool shutdown(QDeadlineTimer deadline);

} // namespace WorkerPool

} // namespace platform
