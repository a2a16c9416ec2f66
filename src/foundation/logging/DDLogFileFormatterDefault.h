#pragma once

#include "DDLogFormatter.h"

#include <QByteArray>
#include <QDateTime>

#include <functional>

// The line of a log file: the record's timestamp as "yyyy/MM/dd HH:mm:ss:SSS" (milliseconds, local time,
// Gregorian calendar, ASCII digits), two blanks, the message text.
class DDLogFileFormatterDefault : public DDLogFormatter
{
public:
    using DateFormatter = std::function<QString(const QDateTime &)>;

    // An empty `dateFormatter` means `defaultDateText`.
    explicit DDLogFileFormatterDefault(DateFormatter dateFormatter = {});

    // Never without a value.
    std::optional<QString> formatLogMessage(const DDLogMessage &message) override;
    // Appends the text of formatLogMessage as UTF-8 without making it a QString first.
    void appendFormattedLogMessage(const DDLogMessage &message, QByteArray &out);

    static QString defaultDateText(const QDateTime &timestamp);

private:
    bool m_usesDefaultDateText;
    DateFormatter m_dateFormatter;
};
