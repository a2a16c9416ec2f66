#pragma once

#include "DDLogFileManagerDefault.h"

#include <QList>
#include <QUrl>

#include <memory>

// Receives the locations of all log files, newest first. The issue and feedback reporters of the
// application shell implement it; called on the file logger's queue.
class HLLogURLsReceiver
{
public:
    virtual ~HLLogURLsReceiver() = default;
    virtual void setLogURLs(const QList<QUrl> &urls) = 0;
};

// The application's log-file manager: whenever the file logger makes a new log file, it hands the list of
// log files to the issue and feedback reporters and points standard error and standard output at the new
// file, so whatever the process prints lands between the log lines.
class HLLogFileManager : public DDLogFileManagerDefault
{
public:
    using DDLogFileManagerDefault::DDLogFileManagerDefault;

    void didCreateNewLogFile(const QString &path) override;

    // A file URL for every log file, newest first: the first is the current file.
    QList<QUrl> actualLogFileURLs();

    // Points standard error, then standard output at `path` (appending, created 0600 when missing) and
    // appends two line feeds; the console line "Will setup new log file: %s" names the path first. A null path
    // does nothing and prints nothing; one that cannot be opened leaves both streams where they are.
    static void redirectStdoutToFile(const QString &path);

    // The reporters told of every new log file; installed by the application shell. Null: nobody is told.
    static void setIssuesController(std::shared_ptr<HLLogURLsReceiver> controller);
    static void setFeedbackController(std::shared_ptr<HLLogURLsReceiver> controller);
};
