#pragma once

#include <QDeadlineTimer>

#include <condition_variable>
#include <functional>
#include <mutex>

namespace platform {

// The main thread is the Qt GUI thread: the thread of the application object. Work handed to it runs from
// its event loop, also inside nested loops (modal dialogs, message boxes, the waits below), first in, first
// out across all posting threads.
//
// Once the main loop has ended (the application emitted aboutToQuit, or the application object is gone),
// nothing more runs there: further posts are refused and work still queued is dropped, so a thread that
// waits for the main thread never hangs at quit.

bool isMainThread();

// Runs `job` on the main thread and returns after it ran: at once when called on the main thread, else
// posted and waited for. Answers false, without running the job, when the main loop ended before the job's
// turn came. Must not be called from a thread that the main thread is waiting for in a blocking way; the
// waits of this layer on the main thread serve the loop instead (see waitServingMainLoop).
[[nodiscard]] bool runOnMainQueueSync(std::function<void()> job);

// Runs `job` at once when called on the main thread; from any other thread posts it and returns at once.
// Answers false when the post was refused because the main loop has ended.
bool runOnMainQueueAsync(std::function<void()> job);

// Posts `job` behind the work already waiting on the main thread, also when called on the main thread.
// Answers false when the post was refused because the main loop has ended.
bool postToMainQueue(std::function<void()> job);

// Waits until `ready` holds (evaluated with `lock` held) or `deadline` passes, and answers `ready()`.
// Off the main thread this is a plain wait on `cv`. On the main thread it keeps serving the event loop
// meanwhile, so work that the awaited threads hand to the main thread (alerts, main-thread steps) still
// runs. Whoever makes `ready` true must notify `cv` and then call wakeMainThreadWaiters().
bool waitServingMainLoop(std::unique_lock<std::mutex> &lock, std::condition_variable &cv,
    const std::function<bool()> &ready, QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever));

// Lets a main-thread wait of waitServingMainLoop look at its condition again. Cheap when none waits.
void wakeMainThreadWaiters();

// Tests only: accepts main-thread work again after a test has ended the main loop.
void reopenMainQueueForTesting();

} // namespace platform
