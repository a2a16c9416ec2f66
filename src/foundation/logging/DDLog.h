#pragma once

#include "DDLogMessage.h"
#include "DDLogger.h"

#include "platform/core/Format.h"
#include "platform/dispatch/SerialQueue.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <concepts>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>

// Flags of a log statement: exactly one per statement.
enum DDLogFlag : int {
    DDLogFlagError = 1,
    DDLogFlagWarning = 2,
    DDLogFlagInfo = 4,
};

// The level every statement of the system carries: all three flags.
inline constexpr int DDLogLevelAll = 7;

// Records in flight (queued but not yet delivered to every logger) before a caller waits.
inline constexpr int DDLogMaxQueuedRecords = 1000;

// One installed logger and the serial queue every call into it is made on.
class DDLoggerNode
{
public:
    DDLoggerNode(std::shared_ptr<DDLogger> logger, std::optional<platform::SerialQueue> loggerQueue);
    static DDLoggerNode nodeWithLogger(
        std::shared_ptr<DDLogger> logger, std::optional<platform::SerialQueue> loggerQueue);

    const std::shared_ptr<DDLogger> &logger() const { return m_logger; }
    const std::optional<platform::SerialQueue> &loggerQueue() const { return m_loggerQueue; }

private:
    std::shared_ptr<DDLogger> m_logger;
    std::optional<platform::SerialQueue> m_loggerQueue;
};

// A class takes part in the per-class log-level registry when it offers both class-level operations.
template <typename T>
concept DDRegisteredDynamicLogging = requires(int level)
{
    {
        T::ddLogLevel()
        } -> std::convertible_to<int>;
    T::ddSetLogLevel(level);
};

// The process-wide logging hub. Every log statement of the system goes through `log`: the record is made
// on the caller's thread, queued on the serial logging queue "cocoa.lumberjack" and delivered to every
// installed logger on the logger's own queue. Records queued while the queue is busy are delivered together
// as one batch. At most DDLogMaxQueuedRecords records are in flight; a caller beyond that sleeps until one
// has been delivered. Nothing is ever dropped.
//
// Code running on the logging queue or on a logger's queue must not wait for the hub; a statement made
// there goes to the console log instead, and flushLog() made there returns at once. The same holds in a child
// made by fork(), which has none of the threads the hub's queues may have been held by.
class DDLog
{
public:
    DDLog() = delete;

    // The serial queue every job of the hub runs on, for identity tests and its label. Records queued later
    // may overtake a job put straight on it; a job that must keep its place among the records goes through
    // asyncOnLoggingQueue or syncOnLoggingQueue.
    static platform::SerialQueue loggingQueue();
    // Puts `job` on the logging queue behind every record queued before the call and ahead of every record
    // queued after it returns.
    static void asyncOnLoggingQueue(platform::SerialQueue::Job job);
    // The same, returning after `job` has run on the logging queue (at once when called there).
    static void syncOnLoggingQueue(const platform::SerialQueue::Job &job);

    // Flushes every logger; connected to QCoreApplication::aboutToQuit.
    static void applicationWillTerminate();

    // Installation and removal are queued on the logging queue; a null logger does nothing.
    // A logger installed twice receives every record twice.
    static void addLogger(std::shared_ptr<DDLogger> logger);
    // Removes the first entry holding this very logger; does nothing when there is none.
    static void removeLogger(const std::shared_ptr<DDLogger> &logger);
    static void removeAllLoggers();

    // Queues one finished record. Synchronous queueing returns after every logger has handled it.
    static void queueLogMessage(std::shared_ptr<const DDLogMessage> message, bool asynchronously);

    // The entry point of every log statement. An absent format does nothing.
    template <typename... Args>
    static void log(bool asynchronous, int level, int flag, int context, const char *file, const char *function,
        int line, const QVariant &tag, const char *format, const Args &...args)
    {
        if (!format)
            return;
        logText(asynchronous, level, flag, context, file, function, line, tag, platform::format(format, args...));
    }

    // The same with the arguments as a list.
    static void log(bool asynchronous, int level, int flag, int context, const char *file, const char *function,
        int line, const QVariant &tag, const char *format, std::initializer_list<platform::FormatArg> args);

    // The entry point with the message already formatted.
    static void logText(bool asynchronous, int level, int flag, int context, const char *file, const char *function,
        int line, const QVariant &tag, const QString &message);

    // Returns when every record queued before the call has been delivered, every logger has flushed and every
    // logger removed before the call has ended its willRemoveLogger.
    static void flushLog();

    // Per-class log levels. C++ has no runtime list of classes, so a class that takes part announces
    // itself with registerClass().
    template <typename T> static bool isRegisteredClass() { return DDRegisteredDynamicLogging<T>; }
    template <DDRegisteredDynamicLogging T> static void registerClass(const QString &name)
    {
        registerClassOperations(
            name, [] { return static_cast<int>(T::ddLogLevel()); }, [](int level) { T::ddSetLogLevel(level); });
    }
    static QStringList registeredClassNames();
    // The class's level, or -1 when it does not take part.
    template <typename T> static int logLevelForClass()
    {
        if constexpr (DDRegisteredDynamicLogging<T>)
            return static_cast<int>(T::ddLogLevel());
        else
            return -1;
    }
    template <typename T> static void setLogLevelForClass(int level)
    {
        if constexpr (DDRegisteredDynamicLogging<T>)
            T::ddSetLogLevel(level);
    }
    static int logLevelForClassWithName(const QString &name);
    static void setLogLevelForClassWithName(const QString &name, int level);

    // Test hook: deliver as on a host with `count` processors (below 2: one logger after the other).
    static void setProcessorCountForTesting(unsigned count);

private:
    static void registerClassOperations(
        const QString &name, std::function<int()> getter, std::function<void(int)> setter);
};

// Errors are written before the statement returns; warnings and information are queued.
#define DDLogError(frmt, ...)                                                                                          \
    DDLog::log(false, DDLogLevelAll, DDLogFlagError, 0, __FILE__, __PRETTY_FUNCTION__, __LINE__, QVariant(),           \
        frmt __VA_OPT__(, ) __VA_ARGS__)
#define DDLogWarn(frmt, ...)                                                                                           \
    DDLog::log(true, DDLogLevelAll, DDLogFlagWarning, 0, __FILE__, __PRETTY_FUNCTION__, __LINE__, QVariant(),          \
        frmt __VA_OPT__(, ) __VA_ARGS__)
#define DDLogInfo(frmt, ...)                                                                                           \
    DDLog::log(true, DDLogLevelAll, DDLogFlagInfo, 0, __FILE__, __PRETTY_FUNCTION__, __LINE__, QVariant(),             \
        frmt __VA_OPT__(, ) __VA_ARGS__)
