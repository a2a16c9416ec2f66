/*
 * Drains background work in two pool waits that share one deadline, with the registered hooks run
 * between them even when the first wait timed out.
 */
#include "platform/dispatch/ProcessShutdown.h"

#include "platform/core/Console.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/QueueTimer.h"
#include "platform/dispatch/WorkerPool.h"

#include <QDeadlineTimer>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace platform {

namespace {

struct Hooks
{
    std::mutex mutex;
    std::vector<std::function<void()>> hooks;
    bool ran = false;
};

Hooks &hooks()
{
    static Hooks *instance = new Hooks;
    return *instance;
}

} // namespace

void addShutdownHook(std::function<void()> hook)
{
    std::lock_guard lock(hooks().mutex);
    hooks().hooks.push_back(std::move(hook));
}

int shutdownProcess(int exitCode, std::chrono::milliseconds wait)
{
    const QDeadlineTimer deadline(wait);
    closeMainQueue();
    stopTimerThread();
    bool orderly = WorkerPool::waitUntilIdle(deadline);

    // Copied under the lock but run after its release, so a hook may call addShutdownHook()
    // without deadlock; a second shutdown finds ran set and runs none.
    std::vector<std::function<void()>> steps;
    {
        std::lock_guard lock(hooks().mutex);
        if (!hooks().ran) {
            hooks().ran = true;
            steps = hooks().hooks;
        }
    }
    for (const auto &step : steps)
        step();

    // The call stands left of && so that the pool is shut down even after a timed-out first wait.
    orderly = WorkerPool::shutdown(deadline) && orderly;
    if (orderly)
        return exitCode;
    // The queues' labels name what was cut short.
    consoleLog("ERROR: background work was still running at the end of the process; ending it at once (%@)",
        WorkerPool::describe());
    // _Exit runs no static destructors and need not flush stdio, so buffers are written first.
    std::fflush(nullptr);
    std::_Exit(exitCode != 0 ? exitCode : EXIT_FAILURE);
}

} // namespace platform
