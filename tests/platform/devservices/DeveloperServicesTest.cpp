// The crash and exception reporter and the usage report. Crashes happen in forked children that really die of
// their signal; the next start (this process) finds their reports. A report address is a small HTTP server of
// the test's own; without one, nothing is gathered for sending and nothing is sent.
#include "TestSupport.h"
#include "platform/devservices/HLIssuesController.h"
#include "platform/devservices/HLTrackingReporter.h"
#include "platform/devservices/ReportEndpoint.h"
#include "platform/devservices/WebAccess.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Runs `body` in a forked child that writes no core file, and answers its wait status.
int statusOfChild(const std::function<void()> &body)
{
    // Flush stdio before forking: the child gets a copy of any unwritten buffers, and text still
    // in them could come out twice.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::prctl(PR_SET_DUMPABLE, 0);
        // A body that returns ends in _exit(0), which skips the exit handlers and static
        // destructors copied from the test process and keeps the child from running the remaining
        // tests.
        body();
        ::_exit(0);
    }
    // A failed fork or wait answers -1. Its low seven bits are 0x7f, which WIFSIGNALED does not
    // count as death by a signal, so callers stop at their first assertion.
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child)
        return -1;
    return status;
}

// Opening for writing creates a missing file and empties an existing one; the QFile destructor
// closes it again.
bool touch(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly);
}

// lstat() looks at a link itself, not at its target. The mask drops the file type, so a regular
// file's 0100600 becomes 0600; a path that can't be read gives 0.
mode_t permissions(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// An unreadable file and an empty one both give an empty array, so callers check for expected text
// rather than for emptiness.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Answers every HTTP request with `status` and keeps what it was sent.
class ReportServer
{
public:
    struct Request
    {
        QByteArray method, target, body;
    };

    // Listening without a port number lets the system pick a free one. Connections are accepted
    // and answered from the event loop, so a test has to spin it before anything shows up in
    // `requests`.
    explicit ReportServer(int status = 200)
        : m_status(status)
    {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                serve(socket);
        });
    }

    // The address carries a path of its own, so the targets checked below also show that it is
    // kept: "crashreports" is expected at "/nivello/crashreports".
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/nivello").arg(m_server.serverPort())); }
    // In order of completion. Declared before m_server, so it is destroyed after the server and
    // the sockets whose handlers append to it.
    QList<Request> requests;

private:
    void serve(QTcpSocket *socket)
    {
        // One request may arrive in several reads. Each connection has its own buffer, shared with
        // the handler and living as long as that handler does.
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            *buffer += socket->readAll();
            const qsizetype headEnd = buffer->indexOf("\r\n\r\n");
            if (headEnd < 0)
                return;
            const QList<QByteArray> lines = buffer->left(headEnd).split('\n');
            // A request without a Content-Length header, such as a plain GET, counts as having no
            // body.
            qsizetype length = 0;
            for (const QByteArray &line : lines) {
                // "content-length:" is 15 characters long, hence mid(15); trimmed() also takes off
                // the '\r' left by splitting at '\n'.
                if (line.toLower().startsWith("content-length:"))
                    length = line.mid(15).trimmed().toLongLong();
            }
            // The 4 is the blank line's "\r\n\r\n". With headEnd at 60 and a body of 10 bytes, the
            // request is complete at 74 bytes; until then the next readyRead looks again.
            if (buffer->size() < headEnd + 4 + length)
                return;
            // value() gives an empty array for a missing part, where indexing a malformed request
            // line would run past its end.
            const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
            requests << Request { requestLine.value(0), requestLine.value(1), buffer->mid(headEnd + 4, length) };
            socket->write(
                "HTTP/1.1 " + QByteArray::number(m_status) + " X\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            // Closes only after the answer has been written out, in keeping with its "Connection:
            // close".
            socket->disconnectFromHost();
        });
        // The socket is still emitting when this runs, so it is deleted on a later turn of the
        // event loop.
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

    QTcpServer m_server;
    int m_status;
};

// Answers the offer as told and counts the questions.
class AnsweringDelegate final : public HLIssuesControllerDelegate
{
public:
    explicit AnsweringDelegate(bool send)
        : m_send(send)
    { }
    bool issuesControllerShouldSendReports(HLIssuesController &, const QStringList &reportPaths) override
    {
        asked << reportPaths;
        return m_send;
    }
    // One entry for each question, so a comparison checks both how often the delegate was asked
    // and about which reports.
    QList<QStringList> asked;

private:
    bool m_send;
};

// Each test starts with an empty address, which stands for having none, and sets a server's
// address if it needs one. TearDown also runs after a failed assertion, so no override reaches the
// next test.
class DeveloperServicesTest : public ::testing::Test
{
protected:
    void SetUp() override { platform::ReportEndpoint::setBaseURLForTesting(QUrl()); }
    void TearDown() override
    {
        platform::webaccess::setModulePathForTesting(std::nullopt);
        HLIssuesController::disableReportingForTesting();
        platform::ReportEndpoint::setBaseURLForTesting(std::nullopt);
    }

    // Serves the event loop until work queued so far has run, offers included.
    static void runQueuedWork()
    {
        // Queued calls of equal priority are delivered in posting order, so once this one has run,
        // those posted before it to the main thread have run too.
        bool ran = false;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [&ran] { ran = true; }, Qt::QueuedConnection);
        ASSERT_TRUE(testsupport::waitFor([&] { return ran; }));
    }

    // A child that turns reporting on and then dies of `crash`.
    static int crashInChild(const std::function<void()> &crash)
    {
        // The controller is still alive when `crash` runs, and both kinds of reporting are on, so
        // a test sees which of the two writes the report.
        return statusOfChild([&] {
            HLIssuesController controller;
            controller.enableCrashReporting();
            controller.enableUncaughtExceptionReporting();
            crash();
        });
    }
};

// Deep enough to exhaust any stack; the volatile frame keeps every call a real one.
volatile int g_stopRecursion = 0;
// g_stopRecursion stays 0, so the stopping depth is -1, which a count upwards from 0 does not meet
// before the stack ends. Being volatile, it hides that from the compiler, and the addition after
// the call rules out a tail call. At 2 KiB or more a frame, an 8 MiB stack lasts for about 4000
// calls.
int recurse(int depth)
{
    volatile char frame[2048];
    frame[0] = static_cast<char>(depth);
    if (depth == g_stopRecursion - 1)
        return frame[0];
    return recurse(depth + 1) + frame[0];
}

} // namespace

TEST_F(DeveloperServicesTest, AFatalSignalLeavesOneReportAndEndsTheProcessByThatSignal)
{
    const struct
    {
        int signal;
        const char *name;
    } cases[] = { { SIGSEGV, "SIGSEGV" }, { SIGBUS, "SIGBUS" }, { SIGILL, "SIGILL" }, { SIGFPE, "SIGFPE" },
        { SIGABRT, "SIGABRT" } };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Reports of the previous signal would otherwise be counted with this one's.
        for (const QString &earlier : HLIssuesController::pendingReports())
            ASSERT_TRUE(QFile::remove(earlier));

        const int status = crashInChild([&] { ::raise(c.signal); });
        // Writing the report must not swallow the signal: the parent still has to see a death by
        // it, not a normal exit.
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), c.signal);

        const QStringList reports = HLIssuesController::pendingReports();
        ASSERT_EQ(reports.size(), 1);
        EXPECT_EQ(QFileInfo(reports.first()).path(), HLIssuesController::crashReportsFolder());
        // Readable and writable by the owner alone.
        EXPECT_EQ(permissions(reports.first()), 0600u);
        const QString report = QString::fromUtf8(contents(reports.first()));
        EXPECT_TRUE(report.startsWith(QStringLiteral("Nivello crash report\n"))) << report.toStdString();
        EXPECT_TRUE(report.contains(QStringLiteral("\nSignal: %1 (%2)\n").arg(c.signal).arg(QLatin1String(c.name))));
        EXPECT_TRUE(report.contains(
            QRegularExpression(QStringLiteral("\nTime: \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d UTC\n"))));
        EXPECT_TRUE(report.contains(QRegularExpression(QStringLiteral("\nProcess: \\d+\n"))));
        // The stack: the header and at least the handler's own frames.
        const qsizetype backtrace = report.indexOf(QStringLiteral("\nBacktrace:\n"));
        ASSERT_GE(backtrace, 0);
        // Two of the newlines belong to the "Backtrace:" header, one on each side, so four mean at
        // least two complete frame lines.
        EXPECT_GE(report.mid(backtrace).count(QLatin1Char('\n')), 4);
    }
}

TEST_F(DeveloperServicesTest, AMainThreadThatRanOutOfStackIsReported)
{
    // With the normal stack used up, a handler can only run on an alternate signal stack. Passing
    // the result to std::exit keeps the recursion from being dropped as unused.
    const int status = crashInChild([] { std::exit(recurse(0)); });
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    const QStringList reports = HLIssuesController::pendingReports();
    ASSERT_EQ(reports.size(), 1);
    EXPECT_TRUE(contents(reports.first()).contains("\nSignal: 11 (SIGSEGV)\n"));
}

TEST_F(DeveloperServicesTest, AnUncaughtExceptionLeavesItsReportAndNoSecondForTheAbortThatFollows)
{
    // An exception leaving a std::thread's function calls std::terminate, which ends in SIGABRT.
    // Both kinds of reporting could answer that, and exactly one report may result.
    const int status = crashInChild(
        [] { std::thread([] { throw std::runtime_error("vault <b>broken</b>\nsecond line"); }).join(); });
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGABRT);

    const QStringList reports = HLIssuesController::pendingReports();
    ASSERT_EQ(reports.size(), 1);
    const QByteArray report = contents(reports.first());
    EXPECT_TRUE(QFileInfo(reports.first()).fileName().startsWith(QStringLiteral("exception-")));
    // The message is written as it was thrown, markup and line break included, after the readable
    // type name.
    EXPECT_TRUE(report.contains("\nUncaught exception: std::runtime_error: vault <b>broken</b>\nsecond line\n"))
        << report.toStdString();
    EXPECT_TRUE(report.contains("\nBacktrace:\n"));
}

TEST_F(DeveloperServicesTest, TheNextStartFindsTheReportsAndWithoutAnAddressSendsNothing)
{
    ASSERT_TRUE(WIFSIGNALED(crashInChild([] { ::raise(SIGSEGV); })));
    const QStringList waiting = HLIssuesController::pendingReports();
    ASSERT_EQ(waiting.size(), 1);

    HLIssuesController controller;
    AnsweringDelegate delegate(true);
    EXPECT_EQ(controller.reportUnhandledProblemsIfExists(), waiting);
    controller.setDelegate(&delegate);
    runQueuedWork();
    // The delegate would have agreed, so it is the lack of an address alone that prevents the
    // question. The reports are still returned and stay on disk.
    EXPECT_TRUE(delegate.asked.isEmpty());
    EXPECT_EQ(HLIssuesController::pendingReports(), waiting);
}

TEST_F(DeveloperServicesTest, OnlyOurOwnPlainReportFilesAreFound)
{
    const QString folder = HLIssuesController::crashReportsFolder();
    ASSERT_TRUE(QDir().mkpath(folder));
    // Three decoys lie beside one real report: a link and a folder with fitting names, and a plain
    // file with another name. The report that is found is empty, so content plays no part in the
    // search.
    const QString secret = testsupport::testHome() + QStringLiteral("/secret.txt");
    ASSERT_TRUE(touch(secret));
    ASSERT_TRUE(QFile::link(secret, folder + QStringLiteral("/crash-link.report")));
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/crash-folder.report")));
    ASSERT_TRUE(touch(folder + QStringLiteral("/notes.txt")));
    ASSERT_TRUE(touch(folder + QStringLiteral("/crash-2026-01-01-000000-1.report")));

    EXPECT_EQ(HLIssuesController::pendingReports(),
        QStringList { folder + QStringLiteral("/crash-2026-01-01-000000-1.report") });
}

TEST_F(DeveloperServicesTest, WithAnAddressTheUserIsAskedAndTheAnswerDecides)
{
    for (const bool send : { true, false }) {
        SCOPED_TRACE(send ? "send" : "don't send");
        ASSERT_TRUE(WIFSIGNALED(crashInChild([] { ::raise(SIGSEGV); })));
        ASSERT_TRUE(WIFSIGNALED(crashInChild([] { std::abort(); })));
        const QStringList waiting = HLIssuesController::pendingReports();
        ASSERT_EQ(waiting.size(), 2);
        // Read now, because the files are gone once they have been delivered.
        QList<QByteArray> bodies;
        for (const QString &path : waiting)
            bodies << contents(path);

        ReportServer server;
        platform::ReportEndpoint::setBaseURLForTesting(server.url());
        HLIssuesController controller;
        AnsweringDelegate delegate(send);
        EXPECT_EQ(controller.reportUnhandledProblemsIfExists(), waiting);
        // Asked on a later turn, once the launch has made the delegate the reporter's.
        controller.setDelegate(&delegate);
        // Asking inside reportUnhandledProblemsIfExists() would have missed the delegate, which
        // was set only after that call.
        EXPECT_TRUE(delegate.asked.isEmpty());
        runQueuedWork();
        EXPECT_EQ(delegate.asked, QList<QStringList> { waiting });

        if (send) {
            ASSERT_TRUE(testsupport::waitFor([&] { return HLIssuesController::pendingReports().isEmpty(); }));
            ASSERT_EQ(server.requests.size(), 2);
            QList<QByteArray> posted;
            for (const auto &request : server.requests) {
                EXPECT_EQ(request.method, "POST");
                EXPECT_EQ(request.target, "/nivello/crashreports");
                posted << request.body;
            }
            // The two uploads may arrive in either order, so both sides are sorted before they are
            // compared.
            std::sort(posted.begin(), posted.end());
            std::sort(bodies.begin(), bodies.end());
            EXPECT_EQ(posted, bodies);
        } else {
            // A refusal discards the reports: they are gone already, and the user isn't asked
            // about them again.
            EXPECT_TRUE(HLIssuesController::pendingReports().isEmpty());
            // Gives a request sent by mistake one more turn to show itself.
            runQueuedWork();
            EXPECT_TRUE(server.requests.isEmpty());
        }
        platform::ReportEndpoint::setBaseURLForTesting(QUrl());
    }
}

TEST_F(DeveloperServicesTest, AReportTheAddressRefusedWaitsForTheNextStart)
{
    ASSERT_TRUE(WIFSIGNALED(crashInChild([] { ::raise(SIGSEGV); })));
    const QStringList waiting = HLIssuesController::pendingReports();
    ReportServer server(500);
    platform::ReportEndpoint::setBaseURLForTesting(server.url());
    HLIssuesController controller;
    AnsweringDelegate delegate(true);
    controller.setDelegate(&delegate);
    QList<bool> delivered;
    QObject::connect(&controller, &HLIssuesController::reportSendingFinished,
        [&delivered](const QString &, bool taken) { delivered << taken; });
    (void)controller.reportUnhandledProblemsIfExists();
    // Waits for the signal, not for the request: the outcome is known only once the server's 500
    // has come back.
    ASSERT_TRUE(testsupport::waitFor([&] { return !delivered.isEmpty(); }));
    EXPECT_EQ(delivered, QList<bool> { false });
    // One attempt and no retry within the same run; the file stays for later.
    EXPECT_EQ(server.requests.size(), 1);
    EXPECT_EQ(HLIssuesController::pendingReports(), waiting);
}

TEST_F(DeveloperServicesTest, WithoutTheWebAccessModuleAReportWaitsForTheNextStartAndNothingHangs)
{
    ASSERT_TRUE(WIFSIGNALED(crashInChild([] { ::raise(SIGSEGV); })));
    const QStringList waiting = HLIssuesController::pendingReports();
    ASSERT_EQ(waiting.size(), 1);
    ReportServer server;
    platform::ReportEndpoint::setBaseURLForTesting(server.url());
    platform::webaccess::setModulePathForTesting(QDir::current().filePath(QStringLiteral("missing/module.so")));
    QString reason;
    // Confirms that the override works and that the reason names the path tried, before the
    // reporters are tested without the module.
    EXPECT_EQ(platform::webaccess::shared(&reason), nullptr);
    EXPECT_TRUE(reason.contains(QStringLiteral("missing/module.so"))) << qPrintable(reason);

    HLIssuesController controller;
    AnsweringDelegate delegate(true);
    controller.setDelegate(&delegate);
    QList<bool> delivered;
    QObject::connect(&controller, &HLIssuesController::reportSendingFinished,
        [&delivered](const QString &, bool taken) { delivered << taken; });
    (void)controller.reportUnhandledProblemsIfExists();
    // The signal has to come, with false, even though no request could be made; otherwise a caller
    // would wait for it forever.
    ASSERT_TRUE(testsupport::waitFor([&] { return !delivered.isEmpty(); }));
    EXPECT_EQ(delivered, QList<bool> { false });
    EXPECT_EQ(HLIssuesController::pendingReports(), waiting);
    // A usage report waited for returns at once.
    HLTrackingReporter::reporterWithInfoProvider(nullptr)->sendReport(false);
    EXPECT_TRUE(server.requests.isEmpty());

    // With the module back, the same report goes.
    platform::webaccess::setModulePathForTesting(std::nullopt);
    // Without this, the earlier false would satisfy the next wait at once.
    delivered.clear();
    (void)controller.reportUnhandledProblemsIfExists();
    ASSERT_TRUE(testsupport::waitFor([&] { return !delivered.isEmpty(); }));
    EXPECT_EQ(delivered, QList<bool> { true });
    EXPECT_TRUE(HLIssuesController::pendingReports().isEmpty());
    // Only the crash report arrives; the usage report tried without the module was not kept for
    // later.
    ASSERT_EQ(server.requests.size(), 1);
    EXPECT_EQ(server.requests.first().target, "/nivello/crashreports");
}

TEST_F(DeveloperServicesTest, TheUsageReportCarriesItsParametersOnlyWhereThereIsAnAddress)
{
    int asked = 0;
    const auto provider = [&asked] {
        ++asked;
        return QStringLiteral("product=Nivello&version=2.0&user=some%20one&OS=6.04&lang=en,de");
    };
    HLTrackingReporter::reporterWithInfoProvider(provider)->sendReport(false);
    // The provider isn't even called without an address, so no user data is gathered in vain.
    EXPECT_EQ(asked, 0);

    ReportServer server;
    platform::ReportEndpoint::setBaseURLForTesting(server.url());
    // The reporter may go at once: the request finishes without it.
    HLTrackingReporter::reporterWithInfoProvider(provider)->sendReport(true);
    ASSERT_TRUE(testsupport::waitFor([&] { return server.requests.size() == 1; }));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(server.requests.first().method, "GET");
    // The provider's text becomes the query unchanged: "%20" is neither decoded nor escaped again,
    // and the comma stays.
    EXPECT_EQ(server.requests.first().target,
        "/nivello/usage?product=Nivello&version=2.0&user=some%20one&OS=6.04&lang=en,de");
}
