#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

class DDLogFileInfo;

// Decides where log files live, what they are called, their order and their retention, and what happens
// when a new one is made. Managers are held by std::shared_ptr.
class DDLogFileManager
{
public:
    virtual ~DDLogFileManager() = default;

    virtual QString logsDirectory() = 0;

    virtual QStringList unsortedLogFilePaths() = 0;
    virtual QStringList unsortedLogFileNames() = 0;
    virtual QList<std::shared_ptr<DDLogFileInfo>> unsortedLogFileInfos() = 0;

    // Newest first by creation date.
    virtual QStringList sortedLogFilePaths() = 0;
    virtual QStringList sortedLogFileNames() = 0;
    virtual QList<std::shared_ptr<DDLogFileInfo>> sortedLogFileInfos() = 0;

    // Makes a new, empty log file and returns its path.
    virtual QString createNewLogFile() = 0;

    virtual quint64 maximumNumberOfLogFiles() const = 0;
    virtual void setMaximumNumberOfLogFiles(quint64 maximum) = 0;

    // Notices from the file logger, on its queue.
    virtual void didCreateNewLogFile(const QString &path) { }
    // A file found too old or too big at start and marked archived.
    virtual void didArchiveLogFile(const QString &path) { }
    // The current file just closed and marked archived.
    virtual void didRollAndArchiveLogFile(const QString &path) { }
};
