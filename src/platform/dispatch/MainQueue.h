#pragma once

#include <QDeadlineTimer>
#include <QString>
#include <QtGlobal>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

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

// Stops taking main-thread work as the end of the main loop does; the process shutdown calls it.
void closeMainQueue();

// Tests only: accepts main-thread work again after a test has ended the main loop.
void reopenMainQueueForTesting();

// ---- The rules of main-thread waits ----
//
// 1. The main thread blocks plainly (a mutex, a semaphore, SerialQueue::sync, performBlockAndWait) only on
//    threads that never hop to it synchronously. Code that it may wait for in that way, a logger's delivery
//    and an object-store context block, runs inside a MainThreadMayWaitScope; runOnMainQueueSync called
//    inside one is a breach, reported before the hop.
// 2. A main-thread wait for background work (DispatchGroup::wait, Operation::waitUntilFinished,
//    OperationQueue::waitUntilAllOperationsAreFinished) must not start while a job that another thread
//    waits for (runOnMainQueueSync) runs on the main thread, also from inside the nested loops that job
//    opens (an alert): the awaited work may be that very thread, and the job cannot return before the wait
//    does. Such a wait is a breach: it is reported and answers at once. Main-thread code hands a continuation
//    over instead (DispatchGroup::notify, OperationQueue::whenAllOperationsAreFinished).

// Marks, while it lives, the calling thread as one that the main thread may be blocked on.
class MainThreadMayWaitScope
{
public:
    MainThreadMayWaitScope();
    ~MainThreadMayWaitScope();

private:
    Q_DISABLE_COPY_MOVE(MainThreadMayWaitScope)
};

// True on the main thread while a job of runOnMainQueueSync posted by another thread runs there.
bool mainThreadRunsAWaitedForJob();

// On the main thread: true when `thread` is blocked in runOnMainQueueSync on a job that runs now, further down
// the main thread's stack. A main-thread wait for that thread would never end.
bool waitsForARunningMainThreadJob(std::thread::id thread);

// Answers whether the calling thread may wait for background work until `deadline` (rule 2); when it may not,
// reports the breach, naming the wait `what`. A deadline that has passed already waits for nothing.
[[nodiscard]] bool mayWaitForBackgroundWork(const char *what, QDeadlineTimer deadline);

// Breaches of these rules go to a handler: by default an error line on the console. The test main turns them
// into test failures. Answers the handler replaced.
using ThreadingRuleHandler = std::function<void(const QString &breach)>;
ThreadingRuleHandler setThreadingRuleHandler(ThreadingRuleHandler handler);
void reportThreadingRuleBreach(const QString &breach);

} // namespace platform
