#pragma once

#include "DDAbstractLogger.h"
#include "DDLogFileManager.h"

#include "platform/core/FileDescriptor.h"

#include <QByteArray>

#include <memory>

class DDLogFileInfo;
class LogTimer;

// Writes every record as one line into the current log file and rolls to a new file when the current one
// reaches `maximumFileSize` bytes or `rollingFrequency` seconds after its creation. Runs on the queue
// "cocoa.lumberjack.fileLogger"; lines are formatted by a DDLogFileFormatterDefault.
//
// The file is opened for appending, so text that reaches the same file through the reopened standard
// streams is never overwritten. Lines of records that arrive together are gathered and written with one
// write at the end of the batch, or earlier where a line brings the file to its maximum size, so rolls fall
// where one write per line would put them. The size is read from the open file after each write, which
// also shows a file removed while open. A current file that has vanished or cannot be opened is replaced by
// a new one rather than silencing the log.
class DDFileLogger : public DDAbstractLogger
{
public:
    static constexpr quint64 kDefaultMaximumFileSize = 1048576;
    static constexpr double kDefaultRollingFrequency = 86400.0;

    // Over a new DDLogFileManagerDefault.
    DDFileLogger();
    explicit DDFileLogger(std::shared_ptr<DDLogFileManager> logFileManager);
    ~DDFileLogger() override;

    // Guarded accessors. 0 switches size rolling off; 0 or less switches age rolling off. A new value is
    // checked against the current file at once.
    quint64 maximumFileSize();
    void setMaximumFileSize(quint64 maximumFileSize);
    double rollingFrequency();
    void setRollingFrequency(double rollingFrequency);

    const std::shared_ptr<DDLogFileManager> &logFileManager() const { return m_logFileManager; }

    // Closes and archives the current file; from any thread (a guarded action).
    void rollLogFile();

    void logMessage(const DDLogMessage &message) override;
    void didLogMessageBatch() override;
    void willRemoveLogger() override;
    QString loggerName() override;

    // The following run on the logger's queue.
    void rollLogFileNow();
    // The current file: the newest unarchived one while it is young and small enough, else a new one.
    std::shared_ptr<DDLogFileInfo> currentLogFileInfo();
    // The open current file; -1 when none can be opened.
    int currentLogFileHandle();

private:
    // Writes the gathered lines into the current file, then runs the size check.
    void writeGatheredLines();
    std::shared_ptr<DDLogFileInfo> makeNewLogFile();
    void closeCurrentLogFile();
    void scheduleTimerToRollLogFileDueToAge();
    void maybeRollLogFileDueToAge();
    void maybeRollLogFileDueToSize();
    void maybeRollLogFileDueToSize(qint64 fileSize);

    std::shared_ptr<DDLogFileManager> m_logFileManager;
    std::shared_ptr<DDLogFileInfo> m_currentLogFileInfo;
    platform::FileDescriptor m_currentLogFileHandle;
    // Size of the open file at its opening or after the last write of the logger; a lower bound, as other
    // writers only append.
    qint64 m_currentLogFileSize = 0;
    // Lines of the current batch not yet written.
    QByteArray m_gatheredLines;
    std::unique_ptr<LogTimer> m_rollingTimer;
    quint64 m_maximumFileSize = kDefaultMaximumFileSize;
    double m_rollingFrequency = kDefaultRollingFrequency;
};
