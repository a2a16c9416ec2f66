#pragma once

#include "platform/Format.h"

#include <QString>
#include <QVariant>

// Flags of a log statement: exactly one per statement.
enum DDLogFlag : int {
    DDLogFlagError = 1,
    DDLogFlagWarning = 2,
    DDLogFlagInfo = 4,
};

// The level every statement of the system carries: all three flags.
inline constexpr int DDLogLevelAll = 7;

// The process-wide logging hub. Every log statement of the system goes through `log`.
class DDLog
{
public:
    DDLog() = delete;

    // The entry point of every log statement. An absent format does nothing.
    template <typename... Args>
    static void log(bool asynchronous, int level, int flag, int context, const char *file, const char *function,
        int line, const QVariant &tag, const char *format, const Args &...args)
    {
        if (!format)
            return;
        logText(asynchronous, level, flag, context, file, function, line, tag, platform::format(format, args...));
    }

    // The entry point with the message already formatted.
    static void logText(bool asynchronous, int level, int flag, int context, const char *file, const char *function,
        int line, const QVariant &tag, const QString &message);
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
