/*
 * Drives the logging hub from statement to logger: statements queue records, the logging queue
 * hands them to the installed loggers, and flushLog() or an error statement waits until that is
 * done. Loggers that record, sleep or stop at a gate hold a delivery at a chosen point, so that
 * order, blocking, removal, re-entry, fork and application exit can be observed from outside. The
 * remaining tests look at the per-class log levels and at what a single message stores about its
 * origin.
 */
#include "LogTestSupport.h"
#include "TestSupport.h"

#include "foundation/logging/DDFileLogger.h"
#include "foundation/logging/DDLog.h"
#include "foundation/logging/DDLogFileInfo.h"
#include "foundation/logging/DDLogFileManagerDefault.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <future>
#include <chrono>
#include <sys/wait.h>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using logtest::Gate;
using logtest::RecordingLogger;

namespace {
// Changes the text visibly, so a recorded string shows whether this formatter was in force when
// its record was delivered.
class UpperCaseFormatter : public DDLogFormatter
{
public:
    std::optional<QString> formatLogMessage(const DDLogMessage &message) override { return message.logMsg().toUpper(); }
};
} // namespace

TEST(DDLog, InformationQueuedBeforeAnErrorIsWrittenWhenTheErrorReturns)
{
    QTemporaryDir folder;
    auto manager = std::make_shared<DDLogFileManagerDefault>(folder.path());
    auto fileLogger = std::make_shared<DDFileLogger>(manager);
    // A slow second logger holds every delivery back, so only a synchronous error can have been written.
    auto slow = std::make_shared<RecordingLogger>();
    slow->onMessage = [](const DDLogMessage &) { std::this_thread::sleep_for(20ms); };
    DDLog::addLogger(fileLogger);
    DDLog::addLogger(slow);

    DDLogInfo("queued %d", 1);
    DDLogWarn("queued %d", 2);
    DDLogError("failed: %@", QStringLiteral("disk"));

    // No flush comes first: the error statement itself has to wait for the two records queued
    // ahead of it as well as for its own.
    EXPECT_EQ(slow->texts(), QStringList({ "queued 1", "queued 2", "failed: disk" }));
    const QStringList paths = manager->sortedLogFilePaths();
    ASSERT_EQ(paths.size(), 1);
    const QList<QByteArray> lines = logtest::readFile(paths.first()).split('\n');
    // Each of the three records ends in a newline, so the split gives three lines and an empty
    // fourth part.
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines[0].endsWith("  queued 1"));
    EXPECT_TRUE(lines[1].endsWith("  queued 2"));
    EXPECT_TRUE(lines[2].endsWith("  failed: disk"));
    EXPECT_TRUE(lines[3].isEmpty());
}

TEST(DDLog, ThousandRecordsInFlightBlockTheNextCallerUntilOneIsDelivered)
{
    auto logger = std::make_shared<RecordingLogger>();
    Gate gate;
    // Each delivery needs one permit from the gate, so a record stays in flight until the test
    // opens the gate for it.
    logger->onMessage = [&gate](const DDLogMessage &) { gate.pass(); };
    DDLog::addLogger(logger);

    for (int i = 0; i < DDLogMaxQueuedRecords; ++i)
        DDLogInfo("record %d", i);

    std::atomic<bool> returned { false };
    std::thread caller([&] {
        DDLogInfo("one too many");
        returned = true;
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(returned) << "the caller went on with 1000 records in flight";

    gate.open(1); // the first record is delivered, which frees one slot
    EXPECT_TRUE(testsupport::waitFor([&] { return returned.load(); }));
    caller.join();

    // One permit has been used for "record 0". The other 999 records of the loop and "one too
    // many" are still waiting, which makes exactly 1000 more.
    gate.open(DDLogMaxQueuedRecords);
    DDLog::flushLog();
    const QStringList texts = logger->texts();
    ASSERT_EQ(texts.size(), DDLogMaxQueuedRecords + 1);
    EXPECT_EQ(texts.first(), "record 0");
    EXPECT_EQ(texts.at(DDLogMaxQueuedRecords - 1), "record 999");
    EXPECT_EQ(texts.last(), "one too many");
}

TEST(DDLog, SixteenThreadsAtTheBoundLoseAndReorderNothing)
{
    QTemporaryDir folder;
    auto manager = std::make_shared<DDLogFileManagerDefault>(folder.path());
    manager->setMaximumNumberOfLogFiles(0); // keep every file
    auto fileLogger = std::make_shared<DDFileLogger>(manager);
    DDLog::addLogger(fileLogger);

    // The logging queue is held, so the statements pile up against the bound.
    Gate hold;
    // The job occupies the serial logging queue until the gate opens, so no record can be
    // delivered and no slot comes back in the meantime.
    DDLog::loggingQueue().async([&hold] { hold.pass(); });
    constexpr int kThreads = 16;
    constexpr int kPerThread = 2000; // about 1.6 MB of lines: the 1 MiB roll falls among them
    std::atomic<int> returned { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &returned] {
            for (int i = 0; i < kPerThread; ++i) {
                DDLogInfo("thread %d line %d", t, i);
                ++returned;
            }
        });
    }
    ASSERT_TRUE(testsupport::waitFor([&] { return returned.load() >= DDLogMaxQueuedRecords; }));
    std::this_thread::sleep_for(100ms);
    // Each thread has 2000 statements to make, more than the bound, so none can finish early. All
    // sixteen end up asleep in a statement that has not been counted.
    EXPECT_EQ(returned.load(), DDLogMaxQueuedRecords) << "statements went on with 1000 records in flight";

    hold.open(1);
    for (std::thread &thread : threads)
        thread.join();
    DDLog::flushLog();

    QList<std::shared_ptr<DDLogFileInfo>> files = manager->sortedLogFileInfos();
    EXPECT_GE(files.size(), 2);
    std::vector<int> next(kThreads, 0);
    int lines = 0;
    // Walks the list from its end, because it starts with the newest file. Read from oldest to
    // newest, the numbers of each thread must rise by one across the file boundaries too.
    for (auto file = files.crbegin(); file != files.crend(); ++file) {
        for (const QByteArray &line : logtest::readFile((*file)->filePath()).split('\n')) {
            if (line.isEmpty())
                continue;
            const QList<QByteArray> words = line.mid(25).split(' ');
            ASSERT_EQ(words.size(), 4) << line.constData();
            const int t = words[1].toInt();
            ASSERT_TRUE(t >= 0 && t < kThreads) << line.constData();
            EXPECT_EQ(words[3].toInt(), next[t]) << "thread " << t << " out of order";
            // Continues from the number actually read, not the one expected, so a single gap gives
            // one failure instead of one for each line after it.
            next[t] = words[3].toInt() + 1;
            ++lines;
        }
    }
    // The order check alone would not notice a thread whose last lines are missing; the total
    // does.
    EXPECT_EQ(lines, kThreads * kPerThread);
}

TEST(DDLog, JobQueuedThroughTheHubStaysBetweenTheRecordsQueuedBeforeAndAfterIt)
{
    auto upper = std::make_shared<UpperCaseFormatter>();
    auto logger = std::make_shared<RecordingLogger>();
    Gate gate;
    // Only "held" stops at the gate. The records after it pass freely once it has been let go.
    logger->onMessage = [&gate](const DDLogMessage &message) {
        if (message.logMsg() == "held")
            gate.pass();
    };
    DDLog::addLogger(logger);

    // While "held" is being delivered, its batch is still taking records.
    DDLogInfo("held");
    DDLogInfo("before");
    // The change takes its place in the queue behind "before". That record is delivered only after
    // the gate opens, when this call has long been made, and still has to come out in lower case.
    logger->setLogFormatter(upper);
    DDLogInfo("after");
    gate.open(1);
    DDLog::flushLog();

    EXPECT_EQ(logger->texts(), QStringList({ "held", "before", "AFTER" }));
}

// One way of waiting on the hub. The logger is passed in for the case that asks the logger itself;
// the others ignore it.
struct WaitCase
{
    const char *name;
    std::function<void(const std::shared_ptr<RecordingLogger> &)> wait;
};

// GoogleTest finds this by argument lookup when it describes a parameter; without it a failure
// would show the raw bytes of the struct.
void PrintTo(const WaitCase &c, std::ostream *os)
{
    *os << c.name;
}

class DDLogWaiting : public ::testing::TestWithParam<WaitCase>
{
};

TEST_P(DDLogWaiting, WaitIsNotStarvedByAThreadThatKeepsLogging)
{
    auto logger = std::make_shared<RecordingLogger>();
    // A small cost per delivery helps the chattering thread keep records queued, which is the
    // situation a wait could be starved in.
    logger->onMessage = [](const DDLogMessage &) { std::this_thread::sleep_for(20us); };
    DDLog::addLogger(logger);
    std::atomic<bool> stop { false };
    std::thread chatter([&stop] {
        for (int i = 0; !stop; ++i)
            DDLogInfo("chatter %d", i);
    });
    std::this_thread::sleep_for(50ms);

    const auto wait = GetParam().wait;
    // The callable holds its own copies of the wait and the logger, so it does not depend on the
    // local variables of this test.
    const bool finished = logtest::finishesWithin(20s, [wait, logger] { wait(logger); });
    // Stopped and joined before the result is checked, since destroying a thread that is still
    // joinable ends the process.
    stop = true;
    chatter.join();
    DDLog::flushLog();
    EXPECT_TRUE(finished) << "the wait lasted as long as the other thread kept logging";
}

// The last argument supplies the end of each test name, for example "/FlushLog", in place of a
// running index.
INSTANTIATE_TEST_SUITE_P(Waits, DDLogWaiting,
    ::testing::Values(WaitCase { "FlushLog", [](const auto &) { DDLog::flushLog(); } },
        WaitCase { "ErrorStatement", [](const auto &) { DDLogError("an error among the chatter"); } },
        WaitCase { "GuardedGetter", [](const auto &logger) { logger->logFormatter(); } }),
    [](const auto &info) { return std::string(info.param.name); });

TEST(DDLog, AbsentFormatQueuesNothingAndTakesNoSlot)
{
    auto logger = std::make_shared<RecordingLogger>();
    DDLog::addLogger(logger);
    // Were a slot taken per call, the calls beyond 1000 would never return.
    ASSERT_TRUE(logtest::finishesWithin(10s, [] {
        for (int i = 0; i < DDLogMaxQueuedRecords + 10; ++i)
            DDLog::log(true, DDLogLevelAll, DDLogFlagInfo, 0, __FILE__, __func__, __LINE__, QVariant(), nullptr);
    }));
    // A genuine statement afterwards shows that the hub still accepts records and that none of the
    // null formats arrived as an empty text.
    DDLogInfo("real");
    DDLog::flushLog();
    EXPECT_EQ(logger->texts(), QStringList({ "real" }));
}

namespace {
class RemovalRecordingLogger : public RecordingLogger
{
public:
    void willRemoveLogger() override { ++removals; }
    // Atomic because the test reads it while a removal may still be under way on another thread.
    std::atomic<int> removals { 0 };
};
} // namespace

TEST(DDLog, LoggerInstalledTwiceGetsEveryRecordTwiceAndRemovalTakesOneEntry)
{
    auto twice = std::make_shared<RemovalRecordingLogger>();
    auto never = std::make_shared<RemovalRecordingLogger>();
    DDLog::addLogger(twice);
    DDLog::addLogger(twice);
    DDLogInfo("a");
    DDLog::removeLogger(twice);
    DDLog::removeLogger(never); // not installed: nothing happens
    DDLog::removeLogger(nullptr);
    DDLogInfo("b");
    DDLog::flushLog();
    // Two entries give "a" twice. Removing one of them leaves the other, so "b" arrives once.
    EXPECT_EQ(twice->texts(), QStringList({ "a", "a", "b" }));
    EXPECT_EQ(never->removals, 0);

    DDLog::removeAllLoggers();
    DDLogInfo("c");
    DDLog::flushLog();
    EXPECT_EQ(twice->texts(), QStringList({ "a", "a", "b" }));
    // One removal comes from removeLogger() and one from removeAllLoggers(): the logger is told
    // once for each entry, not once for each object.
    EXPECT_TRUE(testsupport::waitFor([&] { return twice->removals == 2; }));
}

// A removal that takes a while (a file logger rolls its file) and logs on the way, as a roll that fails does.
class SlowRemovalLogger : public RecordingLogger
{
public:
    void willRemoveLogger() override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        DDLogError("removal logs");
        DDLog::flushLog(); // from the removal itself: returns without waiting for itself
        ended = true;
    }
    std::atomic<bool> ended { false };
};

// Both ways of removing a logger run through the same steps, and the trace tells which of them a
// failure belongs to.
TEST(DDLog, FlushWaitsForLoggersRemovedBeforeIt)
{
    for (const bool all : { false, true }) {
        SCOPED_TRACE(all ? "removeAllLoggers" : "removeLogger");
        auto logger = std::make_shared<SlowRemovalLogger>();
        DDLog::addLogger(logger);
        DDLogInfo("before");
        if (all)
            DDLog::removeAllLoggers();
        else
            DDLog::removeLogger(logger);
        DDLog::flushLog();
        // The removal sleeps for 100 ms before it sets the flag, so a flush that did not wait for
        // it would find the flag still false.
        EXPECT_TRUE(logger->ended);
        // What the logger logs during its own removal must not come back to it, so "removal logs"
        // is absent here.
        EXPECT_EQ(logger->texts(), QStringList({ "before" }));
    }
}

TEST(DDLog, StatementsWithoutLoggersAreAcceptedAndLost)
{
    DDLogInfo("nobody listens");
    // An error statement waits for delivery, and must return even when there is no logger to
    // deliver to.
    DDLogError("nobody listens either");
    DDLog::flushLog();
    auto logger = std::make_shared<RecordingLogger>();
    DDLog::addLogger(logger);
    DDLogInfo("heard");
    DDLog::flushLog();
    // Records are not kept for a logger that is installed later; it starts with the first
    // statement made after it was added.
    EXPECT_EQ(logger->texts(), QStringList({ "heard" }));
}

// A pretended number of processors and whether two loggers are then expected to work on the same
// record at the same time.
struct DeliveryCase
{
    const char *name;
    unsigned processors;
    bool parallel;
};

void PrintTo(const DeliveryCase &c, std::ostream *os)
{
    *os << c.name;
}

class DDLogDelivery : public ::testing::TestWithParam<DeliveryCase>
{
};

TEST_P(DDLogDelivery, EveryLoggerGetsARecordBeforeTheNextOne)
{
    // Replaces the real processor count before the first record is queued, so both ways of
    // delivering are tested whatever machine runs this.
    DDLog::setProcessorCountForTesting(GetParam().processors);
    std::mutex mutex;
    QStringList events;
    const auto note = [&](const QString &event) {
        std::lock_guard lock(mutex);
        events << event;
    };
    std::promise<void> secondStarted;
    auto secondStartedFuture = secondStarted.get_future().share();
    auto first = std::make_shared<RecordingLogger>();
    auto second = std::make_shared<RecordingLogger>();
    std::atomic<bool> sawSecondWhileRunning { false };
    first->onMessage = [&](const DDLogMessage &message) {
        note("first " + message.logMsg());
        if (message.logMsg() == "1")
            sawSecondWhileRunning = secondStartedFuture.wait_for(300ms) == std::future_status::ready;
        note("first done " + message.logMsg());
    };
    second->onMessage = [&](const DDLogMessage &message) {
        note("second " + message.logMsg());
        // Limited to the first record because setting the value of a promise a second time throws.
        if (message.logMsg() == "1")
            secondStarted.set_value();
    };
    DDLog::addLogger(first);
    DDLog::addLogger(second);
    DDLogInfo("1");
    DDLogInfo("2");
    DDLog::flushLog();

    EXPECT_EQ(sawSecondWhileRunning, GetParam().parallel);
    // Record 2 reaches nobody before both loggers are done with record 1.
    const qsizetype lastOfFirstRecord = std::max(events.indexOf("first done 1"), events.indexOf("second 1"));
    EXPECT_LT(lastOfFirstRecord, events.indexOf("first 2"));
    EXPECT_LT(lastOfFirstRecord, events.indexOf("second 2"));
    // Two records with three events each. The count also catches a missing event, whose index of
    // -1 could slip through the comparisons above.
    EXPECT_EQ(events.size(), 6);
}

INSTANTIATE_TEST_SUITE_P(Hosts, DDLogDelivery,
    ::testing::Values(DeliveryCase { "OneProcessor", 1, false }, DeliveryCase { "SeveralProcessors", 8, true }),
    [](const auto &info) { return std::string(info.param.name); });

TEST(DDLog, PendingRecordsAreDeliveredWhenTheApplicationQuits)
{
    auto logger = std::make_shared<RecordingLogger>();
    // Makes delivery outlast the start of the event loop, so the record is still pending when the
    // application is told to quit.
    logger->onMessage = [](const DDLogMessage &) { std::this_thread::sleep_for(100ms); };
    DDLog::addLogger(logger);
    DDLogInfo("last words");
    // The zero timer fires only once exec() is running; a quit() made before that would have no
    // effect.
    QTimer::singleShot(0, qApp, [] { QCoreApplication::quit(); });
    QCoreApplication::exec();
    // There is no flush here on purpose of the check: leaving the event loop has to deliver the
    // record by itself.
    EXPECT_EQ(logger->texts(), QStringList({ "last words" }));
}

namespace {
// Standard error goes into a file of the test's own until the end of the test.
struct CapturedConsole
{
    CapturedConsole() { streams.captureStandardError(path); }
    QByteArray text() const { return logtest::readFile(path); }

    // Declaration order matters. The path is built from the folder, and the stream guard, declared
    // last, is destroyed first, before the folder that holds the captured file is removed.
    QTemporaryDir folder;
    const QString path = folder.filePath("console.txt");
    logtest::StandardStreamsGuard streams;
};
} // namespace

struct ReentryCase
{
    const char *name;
    bool fromLoggerQueue; // else from the logging queue
};

void PrintTo(const ReentryCase &c, std::ostream *os)
{
    *os << c.name;
}

class DDLogReentry : public ::testing::TestWithParam<ReentryCase>
{
};

TEST_P(DDLogReentry, StatementOnTheHubsOwnQueuesGoesToTheConsole)
{
    const CapturedConsole console;

    auto logger = std::make_shared<RecordingLogger>();
    if (GetParam().fromLoggerQueue) {
        logger->onMessage = [](const DDLogMessage &message) {
            // Answers "outer" only, so the inner statement could not set off another one even if
            // it did reach this logger.
            if (message.logMsg() == "outer")
                DDLogError("inner from the logger");
        };
    }
    DDLog::addLogger(logger);
    const bool fromLoggerQueue = GetParam().fromLoggerQueue;
    // An error waits for delivery. Made on a queue that takes part in delivering, it would wait
    // for itself, and the time limit turns that deadlock into a failed test.
    ASSERT_TRUE(logtest::finishesWithin(10s, [fromLoggerQueue] {
        if (fromLoggerQueue)
            DDLogError("outer");
        else
            DDLog::loggingQueue().sync([] { DDLogError("inner from the hub"); });
        DDLog::flushLog();
    })) << "the statement waited for its own queue";

    const QString expected = GetParam().fromLoggerQueue ? "inner from the logger" : "inner from the hub";
    EXPECT_TRUE(console.text().contains(expected.toUtf8()));
    // The console takes the place of normal delivery here, so the text must not reach the logger
    // as well.
    EXPECT_FALSE(logger->texts().contains(expected));
}

INSTANTIATE_TEST_SUITE_P(Queues, DDLogReentry,
    ::testing::Values(ReentryCase { "LoggerQueue", true }, ReentryCase { "LoggingQueue", false }),
    [](const auto &info) { return std::string(info.param.name); });

// A child made by fork() has none of its parent's threads, and a thread of the parent was delivering on the logging
// queue at the fork. The child's error statement, which waits for delivery, must not wait for that thread: it
// goes to the child's console.
TEST(DDLog, ErrorInAChildForkedDuringADeliveryGoesToItsConsole)
{
    const CapturedConsole console;

    auto logger = std::make_shared<RecordingLogger>();
    // The first gate tells the test that delivery has begun; the second keeps the delivering
    // thread inside the handler across the fork.
    Gate delivering, hold;
    logger->onMessage = [&](const DDLogMessage &message) {
        if (message.logMsg() != "in delivery at the fork")
            return;
        delivering.open(1);
        hold.pass();
    };
    DDLog::addLogger(logger);
    DDLogInfo("in delivery at the fork");
    delivering.pass();

    // fork() copies unwritten stdio buffers, so they are emptied first to keep the child from
    // writing the parent's output again.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    // The assertion below leaves the test at once, so the delivering thread has to be released
    // before it.
    if (child < 0)
        hold.open(1);
    ASSERT_GE(child, 0);
    if (child == 0) {
        DDLogError("from the child");
        // The flush has to return in the child too. _exit() then ends it without running the exit
        // handlers it inherited from the parent.
        DDLog::flushLog();
        ::_exit(0);
    }
    int status = -1;
    // WNOHANG makes waitpid() return 0 while the child still runs, so the parent polls with a
    // limit instead of blocking on a stuck child.
    const bool ended = testsupport::waitFor([&] { return ::waitpid(child, &status, WNOHANG) == child; }, 20s);
    if (!ended) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    // Opened before the result is asserted, so that a failure does not leave the delivering thread
    // stuck at a gate that is about to go out of scope.
    hold.open(1);
    DDLog::flushLog();

    ASSERT_TRUE(ended) << "the child waited for a thread it does not have";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(console.text().contains("from the child"));
    EXPECT_EQ(logger->texts(), QStringList({ "in delivery at the fork" }));
}

namespace {
// Has the two static functions for reading and setting a level, which is what the registry looks
// for in a class.
struct Tunable
{
    static inline int level = 3;
    static int ddLogLevel() { return level; }
    static void ddSetLogLevel(int newLevel) { level = newLevel; }
};
struct Plain
{
};
} // namespace

TEST(DDLog, ClassRegistryTakesOnlyClassesWithBothLevelOperations)
{
    // True before registerClass() has been called: the answer depends on the operations the type
    // offers, not on the list of registered names.
    EXPECT_TRUE(DDLog::isRegisteredClass<Tunable>());
    EXPECT_FALSE(DDLog::isRegisteredClass<Plain>());
    EXPECT_EQ(DDLog::logLevelForClass<Plain>(), -1);

    DDLog::registerClass<Tunable>("Tunable");
    EXPECT_EQ(DDLog::registeredClassNames(), QStringList({ "Tunable" }));
    // Setting by name has to reach the static functions of the class, so the lookup by type and
    // the lookup by name both report 7.
    DDLog::setLogLevelForClassWithName("Tunable", 7);
    EXPECT_EQ(DDLog::logLevelForClass<Tunable>(), 7);
    EXPECT_EQ(DDLog::logLevelForClassWithName("Tunable"), 7);
    // An unknown name gives -1, the same answer as a class without level operations.
    EXPECT_EQ(DDLog::logLevelForClassWithName("Plain"), -1);
}

TEST(DDLogMessage, FileNameWithoutFolderAndExtension)
{
    struct Case
    {
        const char *path;
        const char *expected;
    };
    // Only the last path component counts, and in it only the last dot: the dot in "some.folder"
    // is ignored and "archive.tar.gz" keeps "archive.tar". A path that ends in a slash has an
    // empty name.
    const Case cases[] = {
        { "/src/vault/Record.txt", "Record" },
        { "/src/some.folder/Makefile", "Makefile" },
        { "archive.tar.gz", "archive.tar" },
        { "/src/vault/", "" },
    };
    for (const Case &c : cases)
        EXPECT_EQ(DDExtractFileNameWithoutExtension(c.path, false), QString::fromUtf8(c.expected)) << c.path;
    // Tested with isNull() because QString compares a null string equal to an empty one, which
    // would hide the difference from the trailing slash case.
    EXPECT_TRUE(DDExtractFileNameWithoutExtension(nullptr, false).isNull());
}

TEST(DDLogMessage, RecordDescribesTheCallingThreadAndQueue)
{
    platform::SerialQueue queue("com.example.worker");
    std::shared_ptr<DDLogMessage> message;
    queue.sync([&] {
        // Built inside the queue's block because the record notes its surroundings when it is
        // constructed.
        message = std::make_shared<DDLogMessage>(
            "text", 7, DDLogFlagWarning, 0, "/a/b/Source.cpp", "run", 12, QVariant(), 0);
    });
    EXPECT_STREQ(message->queueLabel(), "com.example.worker");
    // sync() runs the block on the calling thread, so the thread id, written in hexadecimal, is
    // the one of this test.
    EXPECT_EQ(message->threadID(), QString::number(::gettid(), 16));
    EXPECT_EQ(message->fileName(), "Source");
    EXPECT_EQ(message->methodName(), "run");
    // Made outside a queue, a record has no label, and null source names are accepted.
    EXPECT_EQ(DDLogMessage("x", 7, 1, 0, nullptr, nullptr, 0, QVariant(), 0).queueLabel(), nullptr);
}
