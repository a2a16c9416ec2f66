#pragma once

#include <chrono>
#include <functional>

namespace platform {

// The one orderly end of the process. main() calls it once its event loop has returned, while the application
// object still exists, and returns its answer: `return platform::shutdownProcess(app.exec());`. The test main
// calls it after the last test. In this order:
//  1. the main thread takes no more work (as at the end of the main loop) and timers hand no fire over;
//  2. the worker pool runs what is queued, and what that work queues in turn;
//  3. the shutdown hooks run, in the order added, on this thread: the object store runs every context's
//     queued blocks, saves what reached a top-level context and closes every store;
//  4. the pool runs what the hooks left, takes no more work, and its threads are joined.
// Answers `exitCode`. When work is still running `wait` after the call, returning into the destructors of statics
// and libraries that it may still use is not safe: an error line names it and the process ends at once with
// `exitCode`, or 1 when that is 0. (The wait starts in the call: a deadline made among the arguments of
// `shutdownProcess(app.exec(), …)` may be made before the loop runs, and be long past when it ends.)
int shutdownProcess(int exitCode, std::chrono::milliseconds wait = std::chrono::seconds(30));

// Adds a step to step 3 of the shutdown.
void addShutdownHook(std::function<void()> hook);

} // namespace platform
