/*
 * Gives a logger its serial queue, a default name and an optional formatter, and routes access to
 * its properties from other threads. Reads block and writes are queued, but both pass through the
 * hub's logging queue and then the logger's own, so they fall in line with the records. Guarded
 * getters and setters first check that neither queue is current; guarded actions may also start on
 * the logger's queue, where they run directly.
 */
#include "DDAbstractLogger.h"

#include "DDLog.h"
#include "foundation/AssertionHandler.h"

#include <cstdlib>
#include <cxxabi.h>
#include <typeinfo>

namespace {
constexpr char kCoreArchitectureFailure[] = "Core architecture requirement failure";
constexpr char kDirectAccessFailure[] = "MUST access ivar directly, NOT via self.* syntax.";
} // namespace

DDAbstractLogger::DDAbstractLogger() = default;

DDAbstractLogger::~DDAbstractLogger() = default;

void DDAbstractLogger::logMessage(const DDLogMessage &) { }

std::shared_ptr<DDLogFormatter> DDAbstractLogger::logFormatter()
{
    return guardedGet<std::shared_ptr<DDLogFormatter>>([this] { return m_formatter; });
}

void DDAbstractLogger::setLogFormatter(std::shared_ptr<DDLogFormatter> formatter)
{
    // The swap runs on the logger's queue, with the outgoing formatter told before the incoming
    // one; setting the same formatter again tells neither.
    guardedSet([this, formatter = std::move(formatter)] {
        if (formatter == m_formatter)
            return;
        if (m_formatter)
            m_formatter->willRemoveFromLogger(this);
        m_formatter = formatter;
        if (m_formatter)
            m_formatter->didAddToLogger(this);
    });
}

std::optional<platform::SerialQueue> DDAbstractLogger::loggerQueue()
{
    return queue();
}

platform::SerialQueue DDAbstractLogger::queue()
{
    // Made on first use rather than in the constructor so that the label comes from the actual class.
    std::call_once(m_queueOnce, [this] { m_queue.emplace(loggerName()); });
    return *m_queue;
}

QString DDAbstractLogger::loggerName()
{
    const char *mangled = typeid(*this).name();
    int status = 0;
    // typeid gives a mangled name such as 16DDAbstractLogger. On success the result is malloc'ed
    // memory that must be freed; on failure the mangled name serves instead, and free() accepts
    // the null.
    char *demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    const QString name = QString::fromUtf8(status == 0 && demangled ? demangled : mangled);
    std::free(demangled);
    return name;
}

bool DDAbstractLogger::isOnGlobalLoggingQueue() const
{
    return DDLog::loggingQueue().isCurrent();
}

bool DDAbstractLogger::isOnInternalLoggerQueue()
{
    return queue().isCurrent();
}

std::optional<QString> DDAbstractLogger::formattedText(const DDLogMessage &message) const
{
    if (!m_formatter)
        return message.logMsg();
    return m_formatter->formatLogMessage(message);
}

void DDAbstractLogger::assertNotOnLoggingQueues(const std::source_location &where)
{
    // The hub calls a logger from the logging queue's thread with both queues current, so the logger's own
    // queue is asked first: code there is logger code, whatever it was called from.
    if (isOnInternalLoggerQueue())
        AssertionHandler::fail(this, QString::fromLatin1(kDirectAccessFailure), where);
    if (isOnGlobalLoggingQueue())
        AssertionHandler::fail(this, QString::fromLatin1(kCoreArchitectureFailure), where);
}

void DDAbstractLogger::syncThroughLoggingQueue(const std::function<void()> &job)
{
    const platform::SerialQueue loggerQueue = queue();
    // The caller waits for both queues, so the job may refer to its local variables, as
    // guardedGet() does with value.
    DDLog::syncOnLoggingQueue([&] { loggerQueue.sync(job); });
}

void DDAbstractLogger::asyncThroughLoggingQueue(std::function<void()> job)
{
    // The jobs keep the logger alive until they have run.
    std::shared_ptr<DDLogger> self = shared_from_this();
    DDLog::asyncOnLoggingQueue([self, job = std::move(job)]() mutable {
        // Fetched before self is moved into the inner block, which leaves the outer one empty.
        const platform::SerialQueue loggerQueue = *self->loggerQueue();
        loggerQueue.async([self = std::move(self), job = std::move(job)] { job(); });
    });
}

void DDAbstractLogger::guardedSet(std::function<void()> apply, std::source_location where)
{
    assertNotOnLoggingQueues(where);
    asyncThroughLoggingQueue(std::move(apply));
}

void DDAbstractLogger::guardedAction(std::function<void()> action, std::source_location where)
{
    // Asked first, because logger code called from the hub has both queues current and would
    // otherwise fail the next check.
    if (isOnInternalLoggerQueue()) {
        action();
        return;
    }
    if (isOnGlobalLoggingQueue())
        AssertionHandler::fail(this, QString::fromLatin1(kCoreArchitectureFailure), where);
    asyncThroughLoggingQueue(std::move(action));
}
