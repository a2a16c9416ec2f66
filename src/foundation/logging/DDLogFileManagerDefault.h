#pragma once

#include "DDLogFileManager.h"

#include <atomic>
#include <memory>
#include <mutex>

// The default manager: log files "log-XXXXXX.txt" (six upper-case hexadecimal characters) in
// "<user Library folder>/Logs/<process name>", folder 0700 and files 0600, newest first by creation
// date; besides the current (newest, unarchived) file at most `maximumNumberOfLogFiles` files remain.
class DDLogFileManagerDefault : public DDLogFileManager, public std::enable_shared_from_this<DDLogFileManagerDefault>
{
public:
    static constexpr quint64 kDefaultMaximumNumberOfLogFiles = 5;

    // A null folder means `defaultLogsDirectory()`.
    explicit DDLogFileManagerDefault(const QString &logsDirectory = QString());

    static QString defaultLogsDirectory();

    // The folder, made (0700, with missing parents) when missing.
    QString logsDirectory() override;

    // "log-" followed by six characters of "0123456789ABCDEF"; the rest of the name plays no part.
    static bool isLogFile(const QString &fileName);

    QStringList unsortedLogFilePaths() override;
    QStringList unsortedLogFileNames() override;
    QList<std::shared_ptr<DDLogFileInfo>> unsortedLogFileInfos() override;
    QStringList sortedLogFilePaths() override;
    QStringList sortedLogFileNames() override;
    QList<std::shared_ptr<DDLogFileInfo>> sortedLogFileInfos() override;

    static QString generateShortUUID();

    // A fresh name in the folder, created empty with mode 0600 and never over an existing item; then prunes.
    QString createNewLogFile() override;

    quint64 maximumNumberOfLogFiles() const override;
    // A changed value schedules one pruning on the hub's logging queue; the same value schedules none.
    void setMaximumNumberOfLogFiles(quint64 maximum) override;

    // Deletes every file beyond the newest `maximumNumberOfLogFiles` (the unarchived newest file not
    // counted); 0 keeps every file.
    void deleteOldLogFiles();

private:
    std::atomic<quint64> m_maximumNumberOfLogFiles { kDefaultMaximumNumberOfLogFiles };
    QString m_logsDirectory;
    std::mutex m_directoryMutex;
};
