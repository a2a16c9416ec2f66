#pragma once

#include <functional>

namespace platform {

// The process-wide threads behind serial queues. A job never waits for a thread: when none is idle a new
// one starts, so a job that blocks (waiting for another queue, a lock, an alert) cannot starve others.
// Threads end after some seconds without work.
namespace WorkerPool {
void run(std::function<void()> job);
}

} // namespace platform
