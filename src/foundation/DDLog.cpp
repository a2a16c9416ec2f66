#include "DDLog.h"

#include "platform/Console.h"

// Provisional delivery until the hub and its loggers exist: one console line per statement.
void DDLog::logText(bool, int, int, int, const char *, const char *, int, const QVariant &, const QString &message)
{
    platform::consoleLine(message);
}
