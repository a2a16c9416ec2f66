#pragma once

#include <QString>

#include <optional>

class DDLogMessage;
class DDLogger;

// Turns one record into the text a logger writes.
class DDLogFormatter
{
public:
    virtual ~DDLogFormatter() = default;

    // The text to write for `message`; no value drops the record for that logger.
    virtual std::optional<QString> formatLogMessage(const DDLogMessage &message) = 0;

    // The formatter has become `logger`'s formatter.
    virtual void didAddToLogger(DDLogger *logger) { }
    // The formatter is about to stop being `logger`'s formatter.
    virtual void willRemoveFromLogger(DDLogger *logger) { }
};
