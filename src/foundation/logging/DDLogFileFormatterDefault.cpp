#include "DDLogFileFormatterDefault.h"

#include "DDLogMessage.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// "yyyy/MM/dd HH:mm:ss:" and "SSS".
constexpr int kSecondsTextLength = 20;
constexpr int kDateTextLength = kSecondsTextLength + 3;

void putDigits(char *out, int value, int count)
{
    for (int i = count - 1; i >= 0; --i) {
        out[i] = char('0' + value % 10);
        value /= 10;
    }
}

// Writes the default date text of `timestamp` into `text`; false when the C library cannot convert it or
// the year has other than four digits.
bool writeDateText(const QDateTime &timestamp, char (&text)[kDateTextLength])
{
    const qint64 msecs = timestamp.toMSecsSinceEpoch();
    qint64 seconds = msecs / 1000;
    int millis = int(msecs % 1000);
    if (millis < 0) {
        millis += 1000;
        --seconds;
    }
    // Lines come in bursts within one second, and the local-time conversion costs more than the rest of
    // the line, so the text up to the seconds is kept per thread. A change of time zone shows from the next
    // second on.
    thread_local qint64 t_cachedSeconds = 0;
    thread_local bool t_cached = false;
    thread_local char t_secondsText[kSecondsTextLength];
    if (!t_cached || t_cachedSeconds != seconds) {
        const time_t time = time_t(seconds);
        struct tm local;
        if (!::localtime_r(&time, &local))
            return false;
        const int year = local.tm_year + 1900;
        if (year < 0 || year > 9999)
            return false;
        char *out = t_secondsText;
        putDigits(out, year, 4);
        out[4] = '/';
        putDigits(out + 5, local.tm_mon + 1, 2);
        out[7] = '/';
        putDigits(out + 8, local.tm_mday, 2);
        out[10] = ' ';
        putDigits(out + 11, local.tm_hour, 2);
        out[13] = ':';
        putDigits(out + 14, local.tm_min, 2);
        out[16] = ':';
        putDigits(out + 17, local.tm_sec, 2);
        out[19] = ':';
        t_cachedSeconds = seconds;
        t_cached = true;
    }
    std::memcpy(text, t_secondsText, kSecondsTextLength);
    putDigits(text + kSecondsTextLength, millis, 3);
    return true;
}

// The same text through the C library's formatting, for years that do not have four digits.
QString formattedDateText(const QDateTime &timestamp)
{
    const qint64 msecs = timestamp.toMSecsSinceEpoch();
    qint64 seconds = msecs / 1000;
    int millis = int(msecs % 1000);
    if (millis < 0) {
        millis += 1000;
        --seconds;
    }
    const time_t time = time_t(seconds);
    struct tm local;
    if (!::localtime_r(&time, &local))
        return QString();
    char text[64];
    const int length = std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d:%03d", local.tm_year + 1900,
        local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, millis);
    return QString::fromLatin1(text, length);
}

} // namespace

DDLogFileFormatterDefault::DDLogFileFormatterDefault(DateFormatter dateFormatter)
    : m_usesDefaultDateText(!dateFormatter)
    , m_dateFormatter(dateFormatter ? std::move(dateFormatter) : DateFormatter(&defaultDateText))
{ }

std::optional<QString> DDLogFileFormatterDefault::formatLogMessage(const DDLogMessage &message)
{
    return m_dateFormatter(message.timestamp()) + QStringLiteral("  ") + message.logMsg();
}

void DDLogFileFormatterDefault::appendFormattedLogMessage(const DDLogMessage &message, QByteArray &out)
{
    char date[kDateTextLength];
    if (m_usesDefaultDateText && writeDateText(message.timestamp(), date))
        out.append(date, kDateTextLength);
    else
        out.append(m_dateFormatter(message.timestamp()).toUtf8());
    out.append("  ", 2);
    out.append(message.logMsg().toUtf8());
}

QString DDLogFileFormatterDefault::defaultDateText(const QDateTime &timestamp)
{
    char date[kDateTextLength];
    if (writeDateText(timestamp, date))
        return QString::fromLatin1(date, kDateTextLength);
    return formattedDateText(timestamp);
}
