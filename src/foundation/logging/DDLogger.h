#pragma once

#include "platform/dispatch/SerialQueue.h"

#include <QString>

#include <memory>
#include <optional>

class DDLogFormatter;
class DDLogMessage;

// What the hub calls on a logger. Every call is made on the logger's serial queue, except
// `loggerQueue` and `loggerName`, which the hub reads once while installing the logger.
// Loggers are held by std::shared_ptr.
class DDLogger : public std::enable_shared_from_this<DDLogger>
{
public:
    virtual ~DDLogger() = default;

    // Handles one record.
    virtual void logMessage(const DDLogMessage &message) = 0;
    // Called after the records that arrived together have each been handed to logMessage, before the hub
    // takes its next job; a logger that gathers its output in logMessage writes it out here.
    virtual void didLogMessageBatch() { }

    virtual std::shared_ptr<DDLogFormatter> logFormatter() = 0;
    virtual void setLogFormatter(std::shared_ptr<DDLogFormatter> formatter) = 0;

    // Called once after installation.
    virtual void didAddLogger() { }
    // Called once when the logger is being removed.
    virtual void willRemoveLogger() { }
    // Pushes out anything buffered; called by DDLog::flushLog().
    virtual void flush() { }

    // The queue the hub must use for this logger; without one the hub makes a queue labelled `loggerName`.
    virtual std::optional<platform::SerialQueue> loggerQueue() { return std::nullopt; }
    // Label of a queue the hub makes; a null text leaves that queue unlabelled.
    virtual QString loggerName() { return QString(); }
};
