#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <mutex>

class HLIssuesController;

// Whom the issue reporter asks before reports leave the machine.
class HLIssuesControllerDelegate
{
public:
    virtual ~HLIssuesControllerDelegate() = default;
    // Reports of earlier runs wait and a report address is set: YES posts them, NO discards them. Asked once
    // per start, on the main thread.
    virtual bool issuesControllerShouldSendReports(HLIssuesController &controller, const QStringList &reportPaths) = 0;
};

// The crash and exception reporter. A fatal signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) or an uncaught
// C++ exception leaves one report file in the "Crash Reports" folder of the Library folder: what happened,
// when, the process and its call stack. The next start finds the reports; with a report address built in it
// offers to send them and posts them, without one they stay on disk and nothing leaves the machine.
//
// The signal handler runs on a stack of its own (so an exhausted main-thread stack is reported too), uses
// only async-signal-safe calls on memory prepared beforehand, and cannot hold up the crash: an alarm ends
// the process should writing hang. Afterwards the signal is raised again with its default action, so the
// process ends as it would have without the reporter.
class HLIssuesController : public QObject
{
    Q_OBJECT

public:
    explicit HLIssuesController(QObject *parent = nullptr);
    ~HLIssuesController() override;
    Q_DISABLE_COPY_MOVE(HLIssuesController)

    // The process's reporter, made on first use on the main thread.
    static HLIssuesController &sharedInstance();

    // "<Library folder>/Crash Reports".
    static QString crashReportsFolder();
    // The report files waiting there, oldest first.
    static QStringList pendingReports();

    // Installs the fatal-signal handler (process-wide; again only refreshes the report folder).
    void enableCrashReporting();
    // Installs a terminate handler that writes a report of the uncaught exception before the process ends.
    void enableUncaughtExceptionReporting();
    // Finds the reports of earlier runs and answers them. With a report address, the delegate is asked on the
    // event loop's next turn (it is set right after this call at launch) and the reports are posted, each
    // removed once the address took it; a declined offer removes them. Without one nothing else happens.
    QStringList reportUnhandledProblemsIfExists();

    void setDelegate(HLIssuesControllerDelegate *delegate);
    HLIssuesControllerDelegate *delegate() const;

    // The log files, newest first, told by the log-file manager (from any thread). They are kept for the
    // feedback window; crash reports never carry them, as log lines may name the user's hidden items.
    void setLogURLs(const QList<QUrl> &urls);
    QList<QUrl> logURLs() const;

    // Tests only: the signal handlers, alternate stack and terminate handler in place before the first
    // enable come back.
    static void disableReportingForTesting();

signals:
    // A posted report has its answer: `delivered` when the address took it (the file is gone then).
    void reportSendingFinished(const QString &path, bool delivered);

private:
    void offerReports(const QStringList &reports);
    void postReport(const QString &path);

    HLIssuesControllerDelegate *m_delegate = nullptr;
    mutable std::mutex m_mutex;
    QList<QUrl> m_logURLs;
};
