#include "platform/dispatch/MainQueue.h"

#include "platform/core/Console.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <climits>
#include <deque>
#include <pthread.h>
#include <memory>
#include <thread>
#include <vector>

namespace platform {

namespace {

// Dynamic initialisation runs on the thread that enters main(); it stands for the main thread while no
// application object exists.
const std::thread::id g_startThread = std::this_thread::get_id();

const QEvent::Type RunEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
const QEvent::Type WakeEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

struct SyncWait
{
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    bool ran = false;
    std::thread::id waiter = std::this_thread::get_id();

    void finish(bool didRun)
    {
        std::lock_guard lock(mutex);
        done = true;
        ran = didRun;
        cv.notify_all();
    }
};

struct Item
{
    std::function<void()> job;
    std::shared_ptr<SyncWait> wait;
};

void runNext();

// Receives one RunEvent per queued item: Qt delivers posted events in order, also from nested loops, so
// every item runs in its turn even while an earlier one spins a modal loop.
class Dispatcher : public QObject
{
public:
    bool event(QEvent *e) override
    {
        if (e->type() == RunEvent) {
            runNext();
            return true;
        }
        if (e->type() == WakeEvent)
            return true;
        return QObject::event(e);
    }
};

struct State
{
    std::mutex mutex;
    Dispatcher *dispatcher = nullptr;
    std::deque<Item> items;
    bool ended = false;
    bool postRoutineAdded = false;
};

State *g_state = nullptr;

// A child made by fork() has only the forking thread: a lock another thread held at that moment would never be
// released there, so the lock is taken around the fork.
void lockStateForFork()
{
    g_state->mutex.lock();
}
void unlockStateAfterFork()
{
    g_state->mutex.unlock();
}

State &state()
{
    // Never destroyed: worker threads may still post while the process exits.
    static const bool made = [] {
        g_state = new State;
        ::pthread_atfork(lockStateForFork, unlockStateAfterFork, unlockStateAfterFork);
        return true;
    }();
    Q_UNUSED(made);
    return *g_state;
}

// Made while the program loads, before any thread runs: a fork() that caught another thread inside this first use
// would leave the child waiting for ever on the initialisation's guard (and before the fork handlers exist).
[[maybe_unused]] const bool g_stateMadeAtLoad = (state(), true);

std::atomic<int> g_mainWaiters { 0 };

// Touched on the main thread only: the threads whose runOnMainQueueSync job runs there now, innermost last
// (a job's alert may run another thread's job in its nested loop).
std::vector<std::thread::id> g_waitersOfRunningJobs;

thread_local int t_mainThreadMayWait = 0;

struct RuleHandler
{
    std::mutex mutex;
    ThreadingRuleHandler handler;
};

RuleHandler &ruleHandler()
{
    // Never destroyed: breaches may be reported while the process exits.
    static RuleHandler *instance = new RuleHandler;
    return *instance;
}

// Drops the queued work and releases the threads waiting for it.
void endMainQueue()
{
    std::deque<Item> dropped;
    {
        std::lock_guard lock(state().mutex);
        state().ended = true;
        dropped.swap(state().items);
    }
    for (Item &item : dropped) {
        item.job = nullptr;
        if (item.wait)
            item.wait->finish(false);
    }
}

void applicationDestroyed()
{
    endMainQueue();
    Dispatcher *dispatcher = nullptr;
    {
        std::lock_guard lock(state().mutex);
        std::swap(dispatcher, state().dispatcher);
    }
    delete dispatcher;
}

// Called with the state's mutex held.
Dispatcher *dispatcherLocked()
{
    State &s = state();
    if (s.dispatcher)
        return s.dispatcher;
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return nullptr;
    auto *dispatcher = new Dispatcher;
    if (dispatcher->thread() != app->thread())
        dispatcher->moveToThread(app->thread());
    QObject::connect(app, &QCoreApplication::aboutToQuit, dispatcher, &endMainQueue, Qt::DirectConnection);
    if (!s.postRoutineAdded) {
        s.postRoutineAdded = true;
        qAddPostRoutine(&applicationDestroyed);
    }
    s.dispatcher = dispatcher;
    return dispatcher;
}

bool post(Item item)
{
    {
        std::lock_guard lock(state().mutex);
        Dispatcher *dispatcher = state().ended ? nullptr : dispatcherLocked();
        if (dispatcher) {
            state().items.push_back(std::move(item));
            QCoreApplication::postEvent(dispatcher, new QEvent(RunEvent));
            return true;
        }
    }
    // Refused: the job's captures go here, outside the lock.
    return false;
}

void runNext()
{
    Item item;
    {
        std::lock_guard lock(state().mutex);
        if (state().items.empty())
            return; // dropped at the end of the main loop
        item = std::move(state().items.front());
        state().items.pop_front();
    }
    struct WaitedForScope
    {
        explicit WaitedForScope(const SyncWait *wait)
            : active(wait != nullptr)
        {
            if (active)
                g_waitersOfRunningJobs.push_back(wait->waiter);
        }
        ~WaitedForScope()
        {
            if (active)
                g_waitersOfRunningJobs.pop_back();
        }
        const bool active;
    };
    {
        WaitedForScope scope(item.wait.get());
        item.job();
        item.job = nullptr; // captures go before a synchronous caller resumes
    }
    if (item.wait)
        item.wait->finish(true);
}

} // namespace

bool isMainThread()
{
    if (QCoreApplication *app = QCoreApplication::instance())
        return QThread::currentThread() == app->thread();
    return std::this_thread::get_id() == g_startThread;
}

bool runOnMainQueueSync(std::function<void()> job)
{
    if (isMainThread()) {
        job();
        return true;
    }
    if (t_mainThreadMayWait > 0) {
        reportThreadingRuleBreach(QStringLiteral(
            "runOnMainQueueSync called from a thread that the main thread may be blocked on (a logger's delivery or "
            "an object-store context block)"));
    }
    auto wait = std::make_shared<SyncWait>();
    if (!post({ std::move(job), wait }))
        return false;
    std::unique_lock lock(wait->mutex);
    wait->cv.wait(lock, [&] { return wait->done; });
    return wait->ran;
}

bool runOnMainQueueAsync(std::function<void()> job)
{
    if (isMainThread()) {
        job();
        return true;
    }
    return post({ std::move(job), nullptr });
}

bool postToMainQueue(std::function<void()> job)
{
    return post({ std::move(job), nullptr });
}

bool waitServingMainLoop(std::unique_lock<std::mutex> &lock, std::condition_variable &cv,
    const std::function<bool()> &ready, QDeadlineTimer deadline)
{
    bool canServe = false;
    if (isMainThread() && QCoreApplication::instance()) {
        std::lock_guard stateLock(state().mutex);
        canServe = dispatcherLocked() != nullptr; // wakers need a receiver
    }
    if (!canServe) {
        if (deadline.isForever()) {
            cv.wait(lock, ready);
            return true;
        }
        return cv.wait_for(lock, std::chrono::nanoseconds(deadline.remainingTimeNSecs()), ready);
    }

    ++g_mainWaiters; // before the first look at `ready`, so no wake-up is missed
    QTimer deadlineTimer; // its expiry wakes processEvents()
    deadlineTimer.setTimerType(Qt::PreciseTimer);
    deadlineTimer.setSingleShot(true);
    while (!ready() && !deadline.hasExpired()) {
        if (!deadline.isForever() && !deadlineTimer.isActive())
            deadlineTimer.start(static_cast<int>(std::min<qint64>(deadline.remainingTime() + 1, INT_MAX)));
        lock.unlock();
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        lock.lock();
    }
    --g_mainWaiters;
    return ready();
}

void wakeMainThreadWaiters()
{
    if (g_mainWaiters.load() == 0)
        return;
    std::lock_guard lock(state().mutex);
    if (state().dispatcher)
        QCoreApplication::postEvent(state().dispatcher, new QEvent(WakeEvent));
}

void closeMainQueue()
{
    endMainQueue();
}

void reopenMainQueueForTesting()
{
    std::lock_guard lock(state().mutex);
    state().ended = false;
}

MainThreadMayWaitScope::MainThreadMayWaitScope()
{
    ++t_mainThreadMayWait;
}

MainThreadMayWaitScope::~MainThreadMayWaitScope()
{
    --t_mainThreadMayWait;
}

bool mainThreadRunsAWaitedForJob()
{
    return isMainThread() && !g_waitersOfRunningJobs.empty();
}

bool waitsForARunningMainThreadJob(std::thread::id thread)
{
    return isMainThread()
        && std::find(g_waitersOfRunningJobs.begin(), g_waitersOfRunningJobs.end(), thread)
        != g_waitersOfRunningJobs.end();
}

bool mayWaitForBackgroundWork(const char *what, QDeadlineTimer deadline)
{
    if (deadline.hasExpired() || !mainThreadRunsAWaitedForJob())
        return true;
    reportThreadingRuleBreach(
        QStringLiteral("%1 on the main thread inside a job that another thread waits for (runOnMainQueueSync); "
                       "not waiting, as the awaited work may be that thread")
            .arg(QLatin1String(what)));
    return false;
}

ThreadingRuleHandler setThreadingRuleHandler(ThreadingRuleHandler handler)
{
    std::lock_guard lock(ruleHandler().mutex);
    std::swap(ruleHandler().handler, handler);
    return handler;
}

void reportThreadingRuleBreach(const QString &breach)
{
    ThreadingRuleHandler handler;
    {
        std::lock_guard lock(ruleHandler().mutex);
        handler = ruleHandler().handler;
    }
    if (handler)
        handler(breach);
    else
        consoleLog("ERROR: %@", breach);
}

} // namespace platform
