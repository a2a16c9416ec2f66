/*
 * Writes a report file when the process dies from a fatal signal or an uncaught exception, and
 * sends such files later. The enable functions fill g_crash and install the handlers;
 * crashHandler() and terminateHandler() then share openReport() and writeBacktrace(), and the
 * `handling` flag lets only the first of them write. In a later run,
 * reportUnhandledProblemsIfExists() lists the files, the delegate decides, and postReport()
 * uploads them. A file is deleted once delivered, declined or found too large.
 */
#include "platform/devservices/HLIssuesController.h"

#include "platform/devservices/ReportEndpoint.h"
#include "platform/devservices/WebAccess.h"
#include "platform/system/AppFolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cxxabi.h>
#include <exception>
#include <execinfo.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <typeinfo>
#include <unistd.h>

namespace {

// Same order as kSignalNames: the handler uses one index for both arrays.
constexpr int kFatalSignals[] = { SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT };
constexpr int kSignalCount = static_cast<int>(std::size(kFatalSignals));
constexpr const char *kSignalNames[] = { "SIGSEGV", "SIGBUS", "SIGILL", "SIGFPE", "SIGABRT" };
constexpr int kMaximumFrames = 128;
// Seconds the handler may take before the alarm ends the process.
constexpr unsigned kHandlerSeconds = 5;
constexpr qint64 kLargestReport = 1 << 20;
const QString kReportSuffix = QStringLiteral(".report");

// Everything the signal handler touches, prepared before any crash: it never allocates and never takes a lock.
struct CrashState
{
    // Empty means that no report can be written: openReport() gives up at once.
    char folder[PATH_MAX] = {};
    char version[64] = {};
    // Set by the first crash and left set, so that later ones end the process without a report.
    std::atomic_flag handling = ATOMIC_FLAG_INIT;
    bool signalsInstalled = false;
    // Kept to be put back by disableReportingForTesting(); the crash handler does not call these.
    struct sigaction previous[kSignalCount] = {};
    bool stackInstalled = false;
    stack_t previousStack = {};
    bool terminateInstalled = false;
    std::terminate_handler previousTerminate = nullptr;
    // Large enough for the handler under the sanitizers too.
    alignas(16) char alternateStack[256 * 1024] = {};
};

CrashState g_crash;

// ---- async-signal-safe writing ----

void writeAll(int fd, const char *text, size_t length)
{
    // write() may take only part of the text, so the rest is tried again. An interrupted call is
    // repeated; any other error drops the remainder, as a crashing process has nobody to tell.
    while (length > 0) {
        const ssize_t n = ::write(fd, text, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        text += n;
        length -= static_cast<size_t>(n);
    }
}

void writeText(int fd, const char *text)
{
    writeAll(fd, text, std::strlen(text));
}

// Decimal digits of `value`, at least `width` of them, into `out` (room for 21); answers the end.
char *formatNumber(char *out, unsigned long long value, int width = 1)
{
    char digits[21];
    int count = 0;
    // Digits come out last first and are copied in reverse below. The loop runs at least once, so
    // 0 gives "0"; 20 digits hold the largest 64-bit value. With width 2, 7 is stored as '7', '0'
    // and written as "07".
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0 && count < 20);
    while (count < width && count < 20)
        digits[count++] = '0';
    while (count > 0)
        *out++ = digits[--count];
    *out = '\0';
    return out;
}

// Month and day count from 1.
struct CivilTime
{
    long long year;
    unsigned month, day, hour, minute, second;
};

// The UTC calendar time of `seconds` since 1970, by the days-to-civil conversion of the proleptic Gregorian
// calendar: integer arithmetic only.
CivilTime civilTime(long long seconds)
{
    long long days = seconds / 86400;
    long long rest = seconds % 86400;
    // Division rounds towards zero, so times before 1970 are moved to the day before: -1 gives day
    // -1 and second 86399, which is 1969-12-31 23:59:59.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // Counts days from 0000-03-01 instead of 1970-01-01. With years that start in March, the leap
    // day comes last and does not shift the other months. Example: 2000-02-29 is day 11016, here
    // 730484.
    days += 719468;
    // An era is 400 years or 146097 days, after which the calendar repeats; the subtraction makes
    // negative days round down. Day 730484 falls in era 4 as its last day, 146096.
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long dayOfEra = days - era * 146097;
    // Takes out the leap days before dividing by 365: (146096 - 100 + 4 - 1) / 365 = 399.
    const long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Months from March, 0 to 11; five of them in a row, from March or August, have 153 days. Day
    // 365 of the year gives 11, February, and below the day 365 - 337 + 1 = 29.
    const long long mp = (5 * dayOfYear + 2) / 153;
    CivilTime t;
    t.day = static_cast<unsigned>(dayOfYear - (153 * mp + 2) / 5 + 1);
    t.month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    // January and February belong to the March year that began before them, so they need one more:
    // 399 + 1600 + 1 = 2000.
    t.year = yearOfEra + era * 400 + (t.month <= 2 ? 1 : 0);
    t.hour = static_cast<unsigned>(rest / 3600);
    t.minute = static_cast<unsigned>(rest % 3600 / 60);
    t.second = static_cast<unsigned>(rest % 60);
    return t;
}

// "YYYY-MM-DD HH:MM:SS" (`separator` between date and time, `timeSeparator` inside the time).
char *formatTime(char *out, long long seconds, char separator, const char *timeSeparator)
{
    const CivilTime t = civilTime(seconds);
    // The number is formatted as unsigned, so a negative year is written as 0000.
    out = formatNumber(out, static_cast<unsigned long long>(t.year < 0 ? 0 : t.year), 4);
    *out++ = '-';
    out = formatNumber(out, t.month, 2);
    *out++ = '-';
    out = formatNumber(out, t.day, 2);
    *out++ = separator;
    out = formatNumber(out, t.hour, 2);
    for (const char *c = timeSeparator; *c; ++c)
        *out++ = *c;
    out = formatNumber(out, t.minute, 2);
    for (const char *c = timeSeparator; *c; ++c)
        *out++ = *c;
    out = formatNumber(out, t.second, 2);
    *out = '\0';
    return out;
}

// Copies as much of `text` as fits before `end`, always with a terminating zero, and answers the
// position of that zero so that calls can be chained. Text that does not fit is cut without
// notice.
char *append(char *out, const char *end, const char *text)
{
    while (*text && out < end - 1)
        *out++ = *text++;
    *out = '\0';
    return out;
}

// Creates "<folder>/<kind>-<date>-<pid>.report" (0600, never over an existing file) and writes the report's
// head into it. Answers the descriptor, or -1.
int openReport(const char *kind, const char *event)
{
    if (g_crash.folder[0] == '\0')
        return -1;
    struct timespec now = {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const long long seconds = now.tv_sec;
    char number[24];
    char date[40];
    char path[PATH_MAX];
    const char *end = path + sizeof path;
    char *p = append(path, end, g_crash.folder);
    p = append(p, end, "/");
    p = append(p, end, kind);
    p = append(p, end, "-");
    // No spaces or colons in the file name: 2000-02-29-000000. Dates in this form also sort by
    // time within one kind.
    formatTime(date, seconds, '-', "");
    p = append(p, end, date);
    p = append(p, end, "-");
    formatNumber(number, static_cast<unsigned long long>(::getpid()));
    p = append(p, end, number);
    // Must stay equal to kReportSuffix, by which pendingReports() finds the files; a QString has
    // no place in a signal handler.
    append(p, end, ".report");

    // O_EXCL makes a second report of the same kind, second and process fail instead of replacing
    // the first.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return -1;
    writeText(fd, "Nivello crash report\nVersion: ");
    writeText(fd, g_crash.version);
    writeText(fd, "\n");
    writeText(fd, event);
    writeText(fd, "\nTime: ");
    formatTime(date, seconds, ' ', ":");
    writeText(fd, date);
    writeText(fd, " UTC\nProcess: ");
    writeText(fd, number);
    writeText(fd, "\n");
    return fd;
}

void writeBacktrace(int fd)
{
    void *frames[kMaximumFrames];
    // Writes the symbols straight to the descriptor below, because backtrace_symbols() would
    // allocate the text with malloc.
    const int count = ::backtrace(frames, kMaximumFrames);
    writeText(fd, "\nBacktrace:\n");
    ::backtrace_symbols_fd(frames, count, fd);
}

void reraiseWithDefaultAction(int signal)
{
    // The default action is used rather than the saved previous one, so the process really ends
    // and the system sees the original signal.
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    // Blocked while this handler runs; delivered, with the default action, when it returns. A fault
    // that was not raised recurs on return and meets the default action too.
    ::raise(signal);
}

void crashHandler(int signal, siginfo_t *, void *)
{
    // A second fatal signal (from inside this handler, another thread, or after an exception report) ends
    // the process without another report.
    if (g_crash.handling.test_and_set()) {
        reraiseWithDefaultAction(signal);
        return;
    }
    ::alarm(kHandlerSeconds);
    const char *name = "signal";
    // The number is always written; the name comes from the table, as in "Signal: 11 (SIGSEGV)".
    for (int i = 0; i < kSignalCount; ++i) {
        if (kFatalSignals[i] == signal)
            name = kSignalNames[i];
    }
    char event[64];
    char number[24];
    formatNumber(number, static_cast<unsigned long long>(signal));
    char *p = append(event, event + sizeof event, "Signal: ");
    p = append(p, event + sizeof event, number);
    p = append(p, event + sizeof event, " (");
    p = append(p, event + sizeof event, name);
    append(p, event + sizeof event, ")");
    const int fd = openReport("crash", event);
    // Without a file the process still ends by the signal, just with no report.
    if (fd >= 0) {
        writeBacktrace(fd);
        ::close(fd);
    }
    reraiseWithDefaultAction(signal);
}

// ---- uncaught exceptions (not a signal context) ----

std::string currentExceptionDescription()
{
    std::string description = "unknown exception";
    const std::exception_ptr exception = std::current_exception();
    // The case when std::terminate() is called directly, for instance by destroying a joinable
    // std::thread.
    if (!exception)
        return "std::terminate without an exception";
    if (const std::type_info *type = abi::__cxa_current_exception_type()) {
        int status = 0;
        // The readable name is allocated with malloc, so it is copied into `description` and then
        // freed; the raw name serves when demangling fails.
        char *demangled = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
        description = status == 0 && demangled ? demangled : type->name();
        std::free(demangled);
    }
    // Throwing it again is the way to reach what(). A std::runtime_error("x") gives
    // "std::runtime_error: x", while a thrown int keeps only its type name.
    try {
        std::rethrow_exception(exception);
    } catch (const std::exception &e) {
        description += ": ";
        // Limits the length of the message in the report.
        description += std::string(e.what()).substr(0, 4096);
    } catch (...) { }
    return description;
}

[[noreturn]] void terminateHandler()
{
    // The abort that follows must not write a second report.
    if (!g_crash.handling.test_and_set()) {
        const std::string event = "Uncaught exception: " + currentExceptionDescription();
        const int fd = openReport("exception", event.c_str());
        if (fd >= 0) {
            writeBacktrace(fd);
            ::close(fd);
        }
    }
    // The earlier handler is called even when another crash is already being reported; should it
    // return, abort() ends the process.
    if (g_crash.previousTerminate)
        g_crash.previousTerminate();
    std::abort();
}

void copyInto(char *target, size_t size, const QByteArray &text)
{
    // `size` must be at least 1. Longer text is cut to leave room for the zero: the 64-byte
    // version field keeps 63 bytes.
    const size_t length = std::min(size - 1, static_cast<size_t>(text.size()));
    std::memcpy(target, text.constData(), length);
    target[length] = '\0';
}

} // namespace

HLIssuesController::HLIssuesController(QObject *parent)
    : QObject(parent)
{ }

HLIssuesController::~HLIssuesController() = default;

HLIssuesController &HLIssuesController::sharedInstance()
{
    // Never destroyed: a crash late in the process's exit still finds it.
    static HLIssuesController *shared = new HLIssuesController;
    return *shared;
}

QString HLIssuesController::crashReportsFolder()
{
    return platform::AppFolders::libraryFolder() + QStringLiteral("/Crash Reports");
}

QStringList HLIssuesController::pendingReports()
{
    QStringList reports;
    const QDir folder(crashReportsFolder());
    // Sorted by name, so by kind and then by date. QDir::Files also lists links to files, which is
    // why lstat() checks the entry itself.
    for (const QString &name : folder.entryList({ QStringLiteral("*") + kReportSuffix }, QDir::Files, QDir::Name)) {
        const QString path = folder.filePath(name);
        struct stat st;
        // Our own plain files only: a link could lead the upload to any file of the user.
        if (::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode))
            reports << path;
    }
    return reports;
}

void HLIssuesController::enableCrashReporting()
{
    const QString folder = crashReportsFolder();
    if (platform::AppFolders::ensurePrivateFolder(folder))
        copyInto(g_crash.folder, sizeof g_crash.folder, QFile::encodeName(folder));
    // Folder and version are renewed on each call, but the handlers are installed once: a second
    // round would save crashHandler as the previous action.
    copyInto(g_crash.version, sizeof g_crash.version, QCoreApplication::applicationVersion().toUtf8());
    if (g_crash.signalsInstalled)
        return;

    // The first backtrace() loads the unwinder, which allocates: done here, never in the handler.
    void *frame[1];
    (void)::backtrace(frame, 1);

    stack_t stack = {};
    stack.ss_sp = g_crash.alternateStack;
    stack.ss_size = sizeof g_crash.alternateStack;
    // Lets the handler run after a stack overflow, when the normal stack has no room. An alternate
    // stack belongs to the calling thread only.
    g_crash.stackInstalled = ::sigaltstack(&stack, &g_crash.previousStack) == 0;

    struct sigaction action = {};
    action.sa_sigaction = &crashHandler;
    // SA_SIGINFO selects the three-argument handler, and SA_ONSTACK makes it use the alternate
    // stack set above.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < kSignalCount; ++i)
        ::sigaction(kFatalSignals[i], &action, &g_crash.previous[i]);
    g_crash.signalsInstalled = true;
}

void HLIssuesController::enableUncaughtExceptionReporting()
{
    // Works without enableCrashReporting(), but keeps a folder that it has already prepared.
    if (g_crash.folder[0] == '\0') {
        const QString folder = crashReportsFolder();
        if (platform::AppFolders::ensurePrivateFolder(folder))
            copyInto(g_crash.folder, sizeof g_crash.folder, QFile::encodeName(folder));
    }
    if (g_crash.terminateInstalled)
        return;
    g_crash.previousTerminate = std::set_terminate(&terminateHandler);
    g_crash.terminateInstalled = true;
}

void HLIssuesController::disableReportingForTesting()
{
    // Puts back only what was installed, then empties the folder and clears the flag, so that
    // reporting can be enabled and triggered anew.
    if (g_crash.signalsInstalled) {
        for (int i = 0; i < kSignalCount; ++i)
            ::sigaction(kFatalSignals[i], &g_crash.previous[i], nullptr);
        if (g_crash.stackInstalled)
            ::sigaltstack(&g_crash.previousStack, nullptr);
        g_crash.signalsInstalled = false;
        g_crash.stackInstalled = false;
    }
    if (g_crash.terminateInstalled) {
        std::set_terminate(g_crash.previousTerminate);
        g_crash.terminateInstalled = false;
    }
    g_crash.folder[0] = '\0';
    g_crash.handling.clear();
}

QStringList HLIssuesController::reportUnhandledProblemsIfExists()
{
    const QStringList reports = pendingReports();
    // With no address to send to, the reports are returned but not offered, and stay on disk.
    if (reports.isEmpty() || platform::ReportEndpoint::crashReportsURL().isEmpty())
        return reports;
    // Offered from the event loop, after this call has returned, so a delegate set right
    // afterwards is still asked.
    QTimer::singleShot(0, this, [this, reports] { offerReports(reports); });
    return reports;
}

void HLIssuesController::offerReports(const QStringList &reports)
{
    // Without a delegate nobody has decided, so the files are kept.
    if (!m_delegate)
        return;
    // One answer covers the whole list: yes posts each report, no deletes them all.
    const bool send = m_delegate->issuesControllerShouldSendReports(*this, reports);
    for (const QString &path : reports) {
        if (send)
            postReport(path);
        else
            QFile::remove(path);
    }
}

void HLIssuesController::postReport(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    // A report above 1 MiB is deleted unsent, without reportSendingFinished(); one of exactly
    // 1048576 bytes still goes out.
    if (file.size() > kLargestReport) {
        file.remove();
        return;
    }
    const QByteArray body = file.readAll();
    file.close();
    // Kept when the address did not take it: offered again at the next start.
    const auto finished = [this, path](const platform::WebAnswer &answer) {
        const bool delivered = answer.succeeded();
        if (delivered)
            QFile::remove(path);
        emit reportSendingFinished(path, delivered);
    };
    platform::WebAccess *web = platform::webaccess::shared();
    // With no web access the same function is called directly, so reportSendingFinished() is
    // emitted before postReport() returns.
    if (!web) {
        finished(platform::WebAnswer { true, std::nullopt, QString() });
        return;
    }
    (void)web->post(platform::ReportEndpoint::crashReportsURL(), "text/plain; charset=utf-8", body, this, finished);
}

void HLIssuesController::setDelegate(HLIssuesControllerDelegate *delegate)
{
    m_delegate = delegate;
}

HLIssuesControllerDelegate *HLIssuesController::delegate() const
{
    return m_delegate;
}

void HLIssuesController::setLogURLs(const QList<QUrl> &urls)
{
    // The getter takes the same mutex and returns a copy, so the list can be replaced while
    // another thread reads its own.
    std::lock_guard lock(m_mutex);
    m_logURLs = urls;
}

QList<QUrl> HLIssuesController::logURLs() const
{
    std::lock_guard lock(m_mutex);
    return m_logURLs;
}
