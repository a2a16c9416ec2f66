#pragma once

#include "DDLogFormatter.h"
#include "DDLogger.h"

#include "platform/dispatch/SerialQueue.h"

#include <functional>
#include <memory>
#include <mutex>
#include <source_location>

// Base of every logger: owns the logger's serial queue (labelled `loggerName()`) and its optional formatter,
// and fixes how outside code reaches a logger's configurable properties.
//
// A guarded accessor hops through the hub's logging queue onto the logger's queue, so a change takes effect
// between the records queued before and after the call; a getter waits, a setter does not. Called on the
// logging queue it fails with "Core architecture requirement failure", called on the logger's own queue
// with "MUST access ivar directly, NOT via self.* syntax." (code there reads the fields directly).
class DDAbstractLogger : public DDLogger
{
public:
    DDAbstractLogger();
    ~DDAbstractLogger() override;

    Q_DISABLE_COPY_MOVE(DDAbstractLogger)

    // Does nothing; concrete loggers replace it.
    void logMessage(const DDLogMessage &message) override;

    std::shared_ptr<DDLogFormatter> logFormatter() override;
    void setLogFormatter(std::shared_ptr<DDLogFormatter> formatter) override;

    // The logger's own queue, made on first use with the label `loggerName()`; never changes afterwards.
    std::optional<platform::SerialQueue> loggerQueue() override;
    // The class name of the logger's actual class; subclasses return fixed labels.
    QString loggerName() override;

    bool isOnGlobalLoggingQueue() const;
    bool isOnInternalLoggerQueue();

protected:
    platform::SerialQueue queue();

    // The formatter field, for code that runs on the logger's queue.
    std::shared_ptr<DDLogFormatter> m_formatter;

    // The text a logger writes for `message`: the message text, or the formatter's result when a formatter
    // is set. No value: drop the record. Call on the logger's queue.
    std::optional<QString> formattedText(const DDLogMessage &message) const;

    // Guarded accessors and actions for subclasses; `read`, `apply` and `action` run on the logger's queue.
    template <typename T>
    T guardedGet(const std::function<T()> &read, std::source_location where = std::source_location::current())
    {
        assertNotOnLoggingQueues(where);
        T value {};
        syncThroughLoggingQueue([&] { value = read(); });
        return value;
    }
    void guardedSet(std::function<void()> apply, std::source_location where = std::source_location::current());
    // Runs at once on the logger's own queue, else like a guarded setter.
    void guardedAction(std::function<void()> action, std::source_location where = std::source_location::current());

private:
    void assertNotOnLoggingQueues(const std::source_location &where);
    void syncThroughLoggingQueue(const std::function<void()> &job);
    void asyncThroughLoggingQueue(std::function<void()> job);

    std::once_flag m_queueOnce;
    std::optional<platform::SerialQueue> m_queue;
};
