/*
 * Builds one line of log text: the date, two spaces, then the message. The date comes from the
 * function given at construction, or from defaultDateText when that is empty.
 */
#include "DDLogFileFormatterDefault.h"

#include "DDLogMessage.h"

#include <cstdio>
#include <ctime>

DDLogFileFormatterDefault::DDLogFileFormatterDefault(DateFormatter dateFormatter)
    : m_dateFormatter(dateFormatter ? std::move(dateFormatter) : DateFormatter(&defaultDateText))
{ }

std::optional<QString> DDLogFileFormatterDefault::formatLogMessage(const DDLogMessage &message)
{
    return m_dateFormatter(message.timestamp()) + QStringLiteral("  ") + message.logMsg();
}

QString DDLogFileFormatterDefault::defaultDateText(const QDateTime &timestamp)
{
    // Formatted by hand: this runs for every line, and the C library's local-time conversion is far cheaper
    // than a general date formatter.
    const qint64 msecs = timestamp.toMSecsSinceEpoch();
    qint64 seconds = msecs / 1000;
    int millis = int(msecs % 1000);
    // Division truncates toward zero, so a time before 1970 leaves a negative remainder: -1 ms
    // gives second 0 and -1, corrected here to second -1 and 999 ms.
    if (millis < 0) {
        millis += 1000;
        --seconds;
    }
    const time_t time = time_t(seconds);
    struct tm local;
    // On failure the date is empty and the log line starts with its two spaces.
    if (!::localtime_r(&time, &local))
        return QString();
    char text[64];
    const int length = std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d:%03d", local.tm_year + 1900,
        local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, millis);
    return QString::fromLatin1(text, length);
}
