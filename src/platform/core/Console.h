#pragma once

#include "platform/core/Format.h"

namespace platform {

// Writes one line to standard error in the console-log form
// "yyyy-MM-dd HH:mm:ss.zzz <process>[<pid>:<tid>] <message>", in a single write so concurrent lines never
// interleave. Never goes through the logging hub: the logging framework itself uses it for its own
// problems. Once standard error is reopened onto the log file, these lines land there.
void consoleLine(const QString &message);

template <typename... Args> void consoleLog(const char *fmt, const Args &...args)
{
    consoleLine(format(fmt, args...));
}

} // namespace platform
