/*
 * Writes log records to syslog through one shared logger, whose constructor opens the connection
 * before a first record can be sent. Records are formatted first, then sent at the priority mapped
 * from their flag.
 */
#include "DDASLLogger.h"

#include "DDLog.h"

#include <syslog.h>

std::shared_ptr<DDASLLogger> DDASLLogger::sharedInstance()
{
    static const std::shared_ptr<DDASLLogger> instance(new DDASLLogger);
    return instance;
}

DDASLLogger::DDASLLogger()
{
    // No identity of our own (syslog uses the program name), no options, the facility of user programs.
    ::openlog(nullptr, 0, LOG_USER);
}

int DDASLLogger::priorityForFlag(int flag)
{
    switch (flag) {
    case DDLogFlagError:
        return LOG_CRIT;
    case DDLogFlagWarning:
        return LOG_ERR;
    case DDLogFlagInfo:
        return LOG_WARNING;
    default:
        return LOG_NOTICE;
    }
}

void DDASLLogger::logMessage(const DDLogMessage &message)
{
    // No value means the formatter wants the record dropped, so nothing is written; an empty text
    // is still sent.
    const std::optional<QString> text = formattedText(message);
    if (!text)
        return;
    ::syslog(priorityForFlag(message.logFlag()), "%s", text->toUtf8().constData());
}

QString DDASLLogger::loggerName()
{
    return QStringLiteral("cocoa.lumberjack.aslLogger");
}
