#include "DDLog.h"

#include "platform/core/Console.h"
#include "platform/dispatch/MainQueue.h"

#include <QCoreApplication>
#include <QMap>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <semaphore>
#include <unistd.h>
#include <vector>

namespace {

// Waits until a number of jobs on other queues have finished. The last job signals under the lock, so
// the waiter may destroy the group as soon as wait() returns.
class JobGroup
{
public:
    explicit JobGroup(size_t count)
        : m_pending(count)
    { }

    void leave()
    {
        std::lock_guard lock(m_mutex);
        if (--m_pending == 0)
            m_done.notify_all();
    }

    void wait()
    {
        std::unique_lock lock(m_mutex);
        m_done.wait(lock, [this] { return m_pending == 0; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    size_t m_pending;
};

struct ClassOperations
{
    std::function<int()> getter;
    std::function<void(int)> setter;
};

struct Hub
{
    platform::SerialQueue loggingQueue { QStringLiteral("cocoa.lumberjack") };
    std::vector<DDLoggerNode> loggers; // touched only on the logging queue
    std::counting_semaphore<DDLogMaxQueuedRecords> queueSemaphore { DDLogMaxQueuedRecords };
    std::atomic<unsigned> numProcessors { 1 };

    // The installed loggers' queues, for the check that keeps their own jobs from waiting on the hub.
    std::mutex queuesMutex;
    std::vector<platform::SerialQueue> loggerQueues;
    std::atomic<quint64> queuesGeneration { 0 };

    std::mutex registryMutex;
    QMap<QString, ClassOperations> registry;
};

void connectTermination()
{
    QObject::connect(
        QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [] { DDLog::applicationWillTerminate(); });
}

Hub &hub()
{
    // Never destroyed: worker threads may still deliver records while the process exits.
    static Hub *instance = [] {
        auto *state = new Hub;
        state->loggers.reserve(4);
        const long processors = ::sysconf(_SC_NPROCESSORS_CONF);
        state->numProcessors = processors > 0 ? static_cast<unsigned>(processors) : 1u;
        // Runs now when the application object exists, else when it is made.
        qAddPreRoutine(connectTermination);
        return state;
    }();
    return *instance;
}

void publishLoggerQueues(Hub &state)
{
    std::lock_guard lock(state.queuesMutex);
    state.loggerQueues.clear();
    for (const DDLoggerNode &node : state.loggers)
        state.loggerQueues.push_back(*node.loggerQueue());
    ++state.queuesGeneration;
}

thread_local quint64 t_queuesGeneration = ~quint64(0);
thread_local std::vector<platform::SerialQueue> t_loggerQueues;

// True when the calling thread runs a job of the logging queue or of an installed logger's queue.
bool isOnHubQueue(Hub &state)
{
    if (state.loggingQueue.isCurrent())
        return true;
    if (state.queuesGeneration.load(std::memory_order_acquire) != t_queuesGeneration) {
        std::lock_guard lock(state.queuesMutex);
        t_loggerQueues = state.loggerQueues;
        t_queuesGeneration = state.queuesGeneration.load(std::memory_order_relaxed);
    }
    for (const platform::SerialQueue &queue : t_loggerQueues) {
        if (queue.isCurrent())
            return true;
    }
    return false;
}

// Runs `call` for every installed logger on its queue and waits: in parallel on a host with several
// processors, one logger after the other on a single processor. Runs on the logging queue. The first
// logger's call runs on this thread (a sync onto its queue), which spares the hand-over to another thread
// whenever that queue is idle.
void callEveryLogger(Hub &state, const std::function<void(DDLogger &)> &call)
{
    if (state.loggers.empty())
        return;
    const auto callOnQueue = [&call](const DDLoggerNode &node) {
        // noexcept: a failed assertion inside a logger ends the process, as it does on the logger's own
        // thread, instead of unwinding through the queues this thread holds.
        node.loggerQueue()->sync([&call, &node]() noexcept {
            platform::MainThreadMayWaitScope mainMayWait; // error statements and flushLog wait for delivery
            call(*node.logger());
        });
    };
    if (state.numProcessors.load(std::memory_order_relaxed) < 2 || state.loggers.size() == 1) {
        for (const DDLoggerNode &node : state.loggers)
            callOnQueue(node);
        return;
    }
    JobGroup group(state.loggers.size() - 1);
    for (size_t i = 1; i < state.loggers.size(); ++i) {
        state.loggers[i].loggerQueue()->async([logger = state.loggers[i].logger(), &call, &group] {
            platform::MainThreadMayWaitScope mainMayWait;
            call(*logger);
            group.leave();
        });
    }
    callOnQueue(state.loggers.front());
    group.wait();
}

void lt_log(Hub &state, const DDLogMessage &message)
{
    callEveryLogger(state, [&message](DDLogger &logger) { logger.logMessage(message); });
    state.queueSemaphore.release();
}

void lt_flush(Hub &state)
{
    callEveryLogger(state, [](DDLogger &logger) { logger.flush(); });
}

} // namespace

DDLoggerNode::DDLoggerNode(std::shared_ptr<DDLogger> logger, std::optional<platform::SerialQueue> loggerQueue)
    : m_logger(std::move(logger))
    , m_loggerQueue(std::move(loggerQueue))
{ }

DDLoggerNode DDLoggerNode::nodeWithLogger(
    std::shared_ptr<DDLogger> logger, std::optional<platform::SerialQueue> loggerQueue)
{
    return DDLoggerNode(std::move(logger), std::move(loggerQueue));
}

platform::SerialQueue DDLog::loggingQueue()
{
    return hub().loggingQueue;
}

void DDLog::applicationWillTerminate()
{
    flushLog();
}

void DDLog::addLogger(std::shared_ptr<DDLogger> logger)
{
    if (!logger)
        return;
    Hub &state = hub();
    state.loggingQueue.async([&state, logger = std::move(logger)] {
        std::optional<platform::SerialQueue> queue = logger->loggerQueue();
        if (!queue)
            queue = platform::SerialQueue(logger->loggerName());
        state.loggers.push_back(DDLoggerNode::nodeWithLogger(logger, queue));
        publishLoggerQueues(state);
        queue->async([logger] { logger->didAddLogger(); });
    });
}

void DDLog::removeLogger(const std::shared_ptr<DDLogger> &logger)
{
    if (!logger)
        return;
    Hub &state = hub();
    state.loggingQueue.async([&state, logger] {
        const auto found = std::find_if(state.loggers.begin(), state.loggers.end(),
            [&logger](const DDLoggerNode &node) { return node.logger() == logger; });
        if (found == state.loggers.end())
            return;
        found->loggerQueue()->async([logger] { logger->willRemoveLogger(); });
        state.loggers.erase(found);
        publishLoggerQueues(state);
    });
}

void DDLog::removeAllLoggers()
{
    Hub &state = hub();
    state.loggingQueue.async([&state] {
        for (const DDLoggerNode &node : state.loggers)
            node.loggerQueue()->async([logger = node.logger()] { logger->willRemoveLogger(); });
        state.loggers.clear();
        publishLoggerQueues(state);
    });
}

void DDLog::queueLogMessage(std::shared_ptr<const DDLogMessage> message, bool asynchronously)
{
    if (!message)
        return;
    Hub &state = hub();
    if (isOnHubQueue(state)) {
        // Waiting here would wait for the very queue this job holds.
        platform::consoleLine(message->logMsg());
        return;
    }
    state.queueSemaphore.acquire();
    if (asynchronously) {
        state.loggingQueue.async([&state, message = std::move(message)] { lt_log(state, *message); });
    } else {
        state.loggingQueue.sync([&state, &message] { lt_log(state, *message); });
    }
}

void DDLog::log(bool asynchronous, int level, int flag, int context, const char *file, const char *function, int line,
    const QVariant &tag, const char *format, std::initializer_list<platform::FormatArg> args)
{
    if (!format)
        return;
    logText(asynchronous, level, flag, context, file, function, line, tag, platform::formatString(format, args));
}

void DDLog::logText(bool asynchronous, int level, int flag, int context, const char *file, const char *function,
    int line, const QVariant &tag, const QString &message)
{
    queueLogMessage(std::make_shared<const DDLogMessage>(message, level, flag, context, file, function, line, tag, 0),
        asynchronous);
}

void DDLog::flushLog()
{
    Hub &state = hub();
    if (isOnHubQueue(state)) {
        platform::consoleLine(QStringLiteral("DDLog: flushLog called on a logging queue; not waiting"));
        return;
    }
    state.loggingQueue.sync([&state] { lt_flush(state); });
}

void DDLog::registerClassOperations(const QString &name, std::function<int()> getter, std::function<void(int)> setter)
{
    Hub &state = hub();
    std::lock_guard lock(state.registryMutex);
    state.registry.insert(name, ClassOperations { std::move(getter), std::move(setter) });
}

QStringList DDLog::registeredClassNames()
{
    Hub &state = hub();
    std::lock_guard lock(state.registryMutex);
    return state.registry.keys();
}

int DDLog::logLevelForClassWithName(const QString &name)
{
    Hub &state = hub();
    std::unique_lock lock(state.registryMutex);
    const auto found = state.registry.constFind(name);
    if (found == state.registry.constEnd())
        return -1;
    const std::function<int()> getter = found->getter;
    lock.unlock();
    return getter();
}

void DDLog::setLogLevelForClassWithName(const QString &name, int level)
{
    Hub &state = hub();
    std::unique_lock lock(state.registryMutex);
    const auto found = state.registry.constFind(name);
    if (found == state.registry.constEnd())
        return;
    const std::function<void(int)> setter = found->setter;
    lock.unlock();
    setter(level);
}

void DDLog::setProcessorCountForTesting(unsigned count)
{
    hub().numProcessors = count;
}
