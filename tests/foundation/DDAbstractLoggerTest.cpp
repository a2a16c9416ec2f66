/*
 * Checks how a logger handles its formatter and its queue. A journal formatter records when it is
 * attached and detached, while a recording logger keeps the texts it receives, so both orders can
 * be compared after a flush. The guard tests run the formatter accessors on the logging queue and
 * on the logger's own queue, where they must throw, and compare the message of the exception.
 */
#include "LogTestSupport.h"

#include "foundation/AssertionHandler.h"
#include "foundation/logging/DDFileLogger.h"
#include "foundation/logging/DDLog.h"
#include "foundation/logging/DDLogFileManagerDefault.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <mutex>

using logtest::RecordingLogger;

namespace {

// Notes its formatter callbacks in a shared journal.
class JournalFormatter : public DDLogFormatter
{
public:
    // The journal and the mutex are held by reference, so the test must declare them before the
    // formatters.
    JournalFormatter(QString name, QStringList &journal, std::mutex &mutex)
        : m_name(std::move(name))
        , m_journal(journal)
        , m_mutex(mutex)
    { }

    std::optional<QString> formatLogMessage(const DDLogMessage &message) override
    {
        if (message.logMsg() == "drop")
            return std::nullopt;
        return m_name + ": " + message.logMsg();
    }
    void didAddToLogger(DDLogger *) override { note("add " + m_name); }
    void willRemoveFromLogger(DDLogger *) override { note("remove " + m_name); }

private:
    void note(const QString &event)
    {
        // Callbacks need not run on the test's thread, so each entry is added under the lock.
        std::lock_guard lock(m_mutex);
        m_journal << event;
    }

    QString m_name;
    QStringList &m_journal;
    std::mutex &m_mutex;
};

} // namespace

// Outside any namespace, so its class name is plain.
class UnnamedQueueLogger : public DDAbstractLogger
{
};

TEST(DDAbstractLogger, FormatterChangesTakeEffectBetweenRecordsAndSendCallbacks)
{
    std::mutex mutex;
    QStringList journal;
    auto a = std::make_shared<JournalFormatter>("A", journal, mutex);
    auto b = std::make_shared<JournalFormatter>("B", journal, mutex);
    auto logger = std::make_shared<RecordingLogger>();
    DDLog::addLogger(logger);

    DDLogInfo("one");
    logger->setLogFormatter(a);
    DDLogInfo("two");
    logger->setLogFormatter(a); // the same formatter: no callbacks
    logger->setLogFormatter(b);
    DDLogInfo("three");
    DDLogInfo("drop"); // no text: dropped by this logger only
    logger->setLogFormatter(nullptr);
    DDLogInfo("four");
    // Records and formatter changes are queued; without the flush the lists could be read half
    // filled.
    DDLog::flushLog();

    EXPECT_EQ(logger->texts(), QStringList({ "one", "A: two", "B: three", "four" }));
    // On a swap the old formatter is told of its removal before the new one hears of its addition.
    // Setting null sends only the removal.
    EXPECT_EQ(journal, QStringList({ "add A", "remove A", "add B", "remove B" }));
    EXPECT_EQ(logger->logFormatter(), nullptr);
}

TEST(DDAbstractLogger, QueueIsLabelledWithTheLoggerName)
{
    QTemporaryDir folder;
    const auto unnamed = std::make_shared<UnnamedQueueLogger>();
    const auto fileLogger = std::make_shared<DDFileLogger>(std::make_shared<DDLogFileManagerDefault>(folder.path()));
    EXPECT_EQ(unnamed->loggerQueue()->label(), "UnnamedQueueLogger");
    EXPECT_EQ(fileLogger->loggerQueue()->label(), "cocoa.lumberjack.fileLogger");
    EXPECT_EQ(DDLog::loggingQueue().label(), "cocoa.lumberjack");
}

struct GuardCase
{
    const char *name;
    bool onLoggingQueue; // else on the logger's own queue
    bool setter;
    const char *failure;
};

void PrintTo(const GuardCase &c, std::ostream *os)
{
    *os << c.name;
}

class DDAbstractLoggerGuard : public ::testing::TestWithParam<GuardCase>
{
};

TEST_P(DDAbstractLoggerGuard, AccessorRefusesTheLoggingQueues)
{
    const GuardCase &c = GetParam();
    auto logger = std::make_shared<RecordingLogger>();
    // The copy must stand for the same queue, since the guard goes by the queue the caller runs
    // on.
    const platform::SerialQueue queue = c.onLoggingQueue ? DDLog::loggingQueue() : *logger->loggerQueue();
    std::string failure;
    // Running synchronously makes the text ready before it is compared, and catching inside the
    // block keeps the exception from leaving the queue.
    queue.sync([&] {
        try {
            if (c.setter)
                logger->setLogFormatter(nullptr);
            else
                logger->logFormatter();
        } catch (const InternalInconsistencyException &e) {
            failure = e.what();
        }
    });
    // If nothing was thrown the text is still empty, which fails here too.
    EXPECT_EQ(failure, c.failure);
}

// The message depends on the queue alone: getter and setter give the same one.
INSTANTIATE_TEST_SUITE_P(Queues, DDAbstractLoggerGuard,
    ::testing::Values(GuardCase { "GetterOnLoggingQueue", true, false, "Core architecture requirement failure" },
        GuardCase { "SetterOnLoggingQueue", true, true, "Core architecture requirement failure" },
        GuardCase { "GetterOnLoggerQueue", false, false, "MUST access ivar directly, NOT via self.* syntax." },
        GuardCase { "SetterOnLoggerQueue", false, true, "MUST access ivar directly, NOT via self.* syntax." }),
    [](const auto &info) { return std::string(info.param.name); });

TEST(DDAbstractLogger, ReadingTheFormatterInsideLogMessageFails)
{
    auto logger = std::make_shared<RecordingLogger>();
    std::string failure;
    // Capturing by reference keeps the logger from owning itself through its own callback.
    logger->onMessage = [&](const DDLogMessage &) {
        try {
            logger->logFormatter();
        } catch (const InternalInconsistencyException &e) {
            failure = e.what();
        }
    };
    DDLog::addLogger(logger);
    // No flush follows: the test relies on an error record being handled before the macro returns.
    DDLogError("go");
    EXPECT_EQ(failure, "MUST access ivar directly, NOT via self.* syntax.");
}
