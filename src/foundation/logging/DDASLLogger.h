#pragma once

#include "DDAbstractLogger.h"

#include <memory>

// Sends records to the system log (syslog), at a priority chosen by the record's flag: error → critical,
// warning → error, information → warning, anything else → notice. Only the shared instance exists.
class DDASLLogger : public DDAbstractLogger
{
public:
    static std::shared_ptr<DDASLLogger> sharedInstance();

    static int priorityForFlag(int flag);

    void logMessage(const DDLogMessage &message) override;
    QString loggerName() override;

private:
    DDASLLogger();
};
