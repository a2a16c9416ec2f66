#include "DDLog.h"

#include "DDLogRecordSlots.h"

#include "platform/core/Console.h"
#include "platform/dispatch/MainQueue.h"

#include <QCoreApplication>
#include <QMap>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <pthread.h>
#include <unistd.h>
#include <vector>

namespace {

// A child made by fork() has only the thread that forked. The logging queue and the loggers' queues may have
// been held by its parent's threads at that moment, with their locks, and a record handed to them would wait
// for ever: the child writes its records straight to the console instead. The fork handler only sets the flag.
std::atomic<bool> g_logInForkedChild { false };

void markLogInForkedChild()
{
    g_logInForkedChild.store(true, std::memory_order_relaxed);
}

// Installed while the program loads, so that a child forked before the first statement knows it too.
[[maybe_unused]] const bool g_logForkHandlerAtLoad = ::pthread_atfork(nullptr, nullptr, markLogInForkedChild) == 0;

bool inForkedChild()
{
    return g_logInForkedChild.load(std::memory_order_relaxed);
}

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

using Record = std::shared_ptr<const DDLogMessage>;

// Delivered records beyond this many are destroyed on the logging queue, see Hub::spentRecords.
constexpr size_t kMaxSpentRecords = DDLogMaxQueuedRecords;

// Records that one drain job on the logging queue delivers, in order. Statements join the open batch until
// a job is put on the logging queue through the hub or a synchronous statement joins it. That closes the
// batch: no record overtakes a job queued before it, and the drain job ends with the records it holds, so
// whatever waits behind it is not kept waiting by threads that go on logging.
struct RecordBatch
{
    // Both guarded by Hub::batchMutex.
    std::vector<Record> records;
    bool finished = false; // the drain job has delivered every record and ended
    std::condition_variable finishedChanged;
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
    DDLogRecordSlots recordSlots { DDLogMaxQueuedRecords };
    std::atomic<unsigned> numProcessors { 1 };

    // Written by every statement: kept off the cache lines that statements and the drain job only read.
    alignas(64) std::mutex batchMutex;
    std::shared_ptr<RecordBatch> openBatch; // null when the next record must start a new batch
    // Delivered records, destroyed one per statement by the callers rather than all at once on the logging
    // queue: their memory then goes back to the threads about to allocate the next records. Freed in bulk
    // on another thread, whole runs of it return to the system and are faulted back in by the callers.
    std::vector<Record> spentRecords;

    // The installed loggers' queues, for the check that keeps their own jobs from waiting on the hub.
    alignas(64) std::mutex queuesMutex;
    std::vector<platform::SerialQueue> loggerQueues;
    std::atomic<quint64> queuesGeneration { 0 };

    std::mutex registryMutex;
    QMap<QString, ClassOperations> registry;

    // Removed loggers whose willRemoveLogger has not yet ended. A flush waits for them: a file logger's
    // removal rolls its file and must not run into whatever the caller does next.
    std::mutex retiringMutex;
    std::condition_variable retiringEnded;
    size_t retiring = 0;
};

thread_local bool t_inWillRemoveLogger = false;

// Queued on a removed logger's own queue by the logging queue.
void retireLogger(Hub &state, const DDLoggerNode &node)
{
    {
        std::lock_guard lock(state.retiringMutex);
        ++state.retiring;
    }
    node.loggerQueue()->async([&state, logger = node.logger()] {
        t_inWillRemoveLogger = true;
        logger->willRemoveLogger();
        t_inWillRemoveLogger = false;
        std::lock_guard lock(state.retiringMutex);
        if (--state.retiring == 0)
            state.retiringEnded.notify_all();
    });
}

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

// Every call into an installed logger goes through here, on the logger's queue.
// Error statements and flushLog wait for delivery, so a logger must never wait for the main thread.
void callLogger(DDLogger &logger, const std::function<void(DDLogger &)> &call)
{
    platform::MainThreadMayWaitScope mainMayWait;
    call(logger);
}

// Runs `job` on the logger's queue on this thread and waits for its turn there. noexcept: a failed
// assertion inside a logger ends the process, as it does on the logger's own thread, instead of unwinding
// through the queues this thread holds.
void runOnLoggerQueue(const DDLoggerNode &node, const std::function<void()> &job)
{
    node.loggerQueue()->sync([&job]() noexcept { job(); });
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
        runOnLoggerQueue(node, [&call, &node] { callLogger(*node.logger(), call); });
    };
    if (state.numProcessors.load(std::memory_order_relaxed) < 2 || state.loggers.size() == 1) {
        for (const DDLoggerNode &node : state.loggers)
            callOnQueue(node);
        return;
    }
    JobGroup group(state.loggers.size() - 1);
    for (size_t i = 1; i < state.loggers.size(); ++i) {
        state.loggers[i].loggerQueue()->async([logger = state.loggers[i].logger(), &call, &group] {
            callLogger(*logger, call);
            group.leave();
        });
    }
    callOnQueue(state.loggers.front());
    group.wait();
}

// Delivers records that arrived together, in order. Each record reaches every logger before the next one
// is taken and frees its slot once it has; then every logger is told that the batch has ended. A single
// logger (the usual case) gets the whole batch in one visit to its queue.
void lt_log(Hub &state, const std::vector<Record> &records)
{
    if (state.loggers.size() == 1) {
        const DDLoggerNode &node = state.loggers.front();
        runOnLoggerQueue(node, [&state, &records, &node] {
            DDLogger &logger = *node.logger();
            for (const Record &record : records) {
                callLogger(logger, [&record](DDLogger &target) { target.logMessage(*record); });
                state.recordSlots.recordDelivered();
            }
            callLogger(logger, [](DDLogger &target) { target.didLogMessageBatch(); });
        });
    } else {
        for (const Record &record : records) {
            callEveryLogger(state, [&record](DDLogger &logger) { logger.logMessage(*record); });
            state.recordSlots.recordDelivered();
        }
        callEveryLogger(state, [](DDLogger &logger) { logger.didLogMessageBatch(); });
    }
    state.recordSlots.releaseDelivered();
}

// The drain job of one batch: delivers its records, taking those that join while it works, until the
// batch is empty; an empty batch that is still open is closed, so the next record starts a new one.
void lt_drain(Hub &state, RecordBatch &batch)
{
    std::vector<Record> records;
    for (;;) {
        bool taken = false;
        {
            std::lock_guard lock(state.batchMutex);
            // The delivered records go to the callers first.
            if (state.spentRecords.empty()) {
                state.spentRecords.swap(records);
            } else {
                while (!records.empty() && state.spentRecords.size() < kMaxSpentRecords) {
                    state.spentRecords.push_back(std::move(records.back()));
                    records.pop_back();
                }
            }
            if (records.empty()) {
                if (batch.records.empty()) {
                    if (state.openBatch.get() == &batch)
                        state.openBatch.reset();
                    batch.finished = true;
                    batch.finishedChanged.notify_all();
                    return;
                }
                records.swap(batch.records);
                taken = true;
            }
        }
        if (taken)
            lt_log(state, records);
        else
            records.clear(); // more than the callers take back
    }
}

struct QueuedRecord
{
    std::shared_ptr<RecordBatch> batch; // the batch the record joined and closed, if it closed it
    Record spent; // a delivered record for the caller to destroy
};

// Adds a record to the open batch, starting a batch and its drain job when none is open. The drain job is
// queued under the lock, so batches and other jobs reach the logging queue in the order of their calls.
QueuedRecord queueRecord(Hub &state, Record record, bool closeBatch)
{
    QueuedRecord queued;
    std::lock_guard lock(state.batchMutex);
    if (!state.openBatch) {
        state.openBatch = std::make_shared<RecordBatch>();
        state.loggingQueue.async([&state, batch = state.openBatch] { lt_drain(state, *batch); });
    }
    state.openBatch->records.push_back(std::move(record));
    if (closeBatch)
        queued.batch = std::move(state.openBatch);
    if (!state.spentRecords.empty()) {
        queued.spent = std::move(state.spentRecords.back());
        state.spentRecords.pop_back();
    }
    return queued;
}

// Puts a job on the logging queue behind the open batch, which it closes.
void queueJob(Hub &state, platform::SerialQueue::Job job)
{
    std::lock_guard lock(state.batchMutex);
    state.loggingQueue.async(std::move(job));
    state.openBatch.reset();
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

void DDLog::asyncOnLoggingQueue(platform::SerialQueue::Job job)
{
    queueJob(hub(), std::move(job));
}

void DDLog::syncOnLoggingQueue(const platform::SerialQueue::Job &job)
{
    Hub &state = hub();
    if (state.loggingQueue.isCurrent()) {
        job();
        return;
    }
    // Queued like any other job rather than with the queue's own sync, which could be overtaken by the
    // drain jobs of records queued in the meantime.
    JobGroup done(1);
    std::exception_ptr failure;
    queueJob(state, [&job, &done, &failure] {
        try {
            job();
        } catch (...) {
            failure = std::current_exception();
        }
        done.leave();
    });
    done.wait();
    if (failure)
        std::rethrow_exception(failure);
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
    asyncOnLoggingQueue([&state, logger = std::move(logger)] {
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
    asyncOnLoggingQueue([&state, logger] {
        const auto found = std::find_if(state.loggers.begin(), state.loggers.end(),
            [&logger](const DDLoggerNode &node) { return node.logger() == logger; });
        if (found == state.loggers.end())
            return;
        retireLogger(state, *found);
        state.loggers.erase(found);
        publishLoggerQueues(state);
    });
}

void DDLog::removeAllLoggers()
{
    Hub &state = hub();
    asyncOnLoggingQueue([&state] {
        for (const DDLoggerNode &node : state.loggers)
            retireLogger(state, node);
        state.loggers.clear();
        publishLoggerQueues(state);
    });
}

void DDLog::queueLogMessage(std::shared_ptr<const DDLogMessage> message, bool asynchronously)
{
    if (!message)
        return;
    if (inForkedChild()) {
        platform::consoleLine(message->logMsg());
        return;
    }
    Hub &state = hub();
    if (isOnHubQueue(state)) {
        // Waiting here would wait for the very queue this job holds.
        platform::consoleLine(message->logMsg());
        return;
    }
    state.recordSlots.acquire();
    // A synchronous record closes its batch: the batch is finished once every logger has handled it.
    const QueuedRecord queued = queueRecord(state, std::move(message), !asynchronously);
    if (!asynchronously) {
        std::unique_lock lock(state.batchMutex);
        queued.batch->finishedChanged.wait(lock, [&queued] { return queued.batch->finished; });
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
    if (inForkedChild())
        return; // its records went to the console as they came
    Hub &state = hub();
    if (isOnHubQueue(state)) {
        platform::consoleLine(QStringLiteral("DDLog: flushLog called on a logging queue; not waiting"));
        return;
    }
    syncOnLoggingQueue([&state] { lt_flush(state); });
    // Removals queued before this flush have been handed to their loggers by now; wait until they end. A
    // removal's own call into the hub must not wait for itself.
    if (t_inWillRemoveLogger)
        return;
    std::unique_lock lock(state.retiringMutex);
    state.retiringEnded.wait(lock, [&state] { return state.retiring == 0; });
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
