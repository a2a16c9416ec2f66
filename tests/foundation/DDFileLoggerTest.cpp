/*
 * Runs the file logger against real folders and checks the bytes it writes, when it starts a new
 * file, and which files it keeps. Most tests build a temporary logs folder with its manager,
 * install a logger over it, log, flush the hub and then read the files back. Flushing comes before
 * reading because records are handled on queues. Rolling only archives the current file; the next
 * record creates its successor, so counts of files lag one record behind. Age limits are tested by
 * shifting a process-wide clock and telling the timers about it.
 */
#include "LogTestSupport.h"
#include "TestSupport.h"

#include "foundation/logging/DDFileLogger.h"
#include "foundation/logging/DDLog.h"
#include "foundation/logging/DDLogFileFormatterDefault.h"
#include "foundation/logging/DDLogFileInfo.h"
#include "foundation/logging/DDLogFileManagerDefault.h"
#include "foundation/logging/HLLogFileManager.h"
#include "foundation/logging/LogTimer.h"

#include "platform/dispatch/Clock.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <sys/xattr.h>
#include <thread>

using namespace std::chrono_literals;
using logtest::readFile;

namespace {

// 7 * 86400 seconds.
constexpr double kSevenDays = 604800.0;

// A wall clock that runs with the real one, shifted by an offset the test moves.
class ShiftedClock
{
public:
    ShiftedClock()
    {
        // The function gets its own share of the offset, so it does not depend on this object's
        // address or lifetime.
        platform::Clock::setForTesting(
            [offset = m_offset] { return QDateTime::currentDateTimeUtc().addSecs(offset->load()); });
    }
    // The clock is global, so a test that left it shifted would disturb the ones after it.
    ~ShiftedClock() { platform::Clock::reset(); }

    void advance(qint64 seconds)
    {
        *m_offset += seconds;
        // Timers do not notice a jump by themselves. The offset has to move first, or they would
        // look at the old time.
        LogTimer::clockChangedForTesting();
    }

private:
    std::shared_ptr<std::atomic<qint64>> m_offset = std::make_shared<std::atomic<qint64>>(0);
};

// A logs folder, its manager and a file logger over it, installed in the hub.
template <typename Manager = DDLogFileManagerDefault> struct LoggingWorld
{
    // Declared first because the manager's initializer uses its path. Destruction runs the other
    // way, so the folder outlives this struct's manager and logger pointers.
    QTemporaryDir root;
    std::shared_ptr<Manager> manager = std::make_shared<Manager>(root.filePath("Logs"));
    std::shared_ptr<DDFileLogger> logger;

    // Kept apart from construction so that a test can put files in the folder or change the
    // manager before the logger looks at them.
    void install()
    {
        logger = std::make_shared<DDFileLogger>(manager);
        logger->setRollingFrequency(kSevenDays);
        DDLog::addLogger(logger);
    }

    // Asks the manager again on each call, so files made or deleted since the last call are seen.
    QList<std::shared_ptr<DDLogFileInfo>> files() { return manager->sortedLogFileInfos(); }
};

QByteArray messageOf(const QByteArray &line)
{
    // 10 characters of date, a blank, 12 of time and two blanks make 25. This holds for four-digit
    // years only.
    return line.mid(25); // after "yyyy/MM/dd HH:mm:ss:SSS  "
}

QList<QByteArray> messagesIn(const QString &path)
{
    QList<QByteArray> messages;
    for (const QByteArray &line : readFile(path).split('\n')) {
        // The line feed that ends the file leaves an empty last piece. Blank lines are skipped as
        // well, so tests that care about them split the text themselves.
        if (!line.isEmpty())
            messages << messageOf(line);
    }
    return messages;
}

// Support depends on the file system, so the only sure test is to set an attribute on a throwaway
// file.
bool userXattrsSupported(const QString &folder)
{
    const QString probe = folder + "/xattr-probe";
    QFile(probe).open(QIODevice::WriteOnly);
    // An empty value is enough, as only the result of the call counts.
    const bool supported = ::setxattr(QFile::encodeName(probe).constData(), "user.probe", "", 0, 0) == 0;
    QFile::remove(probe);
    return supported;
}

} // namespace

struct LineCase
{
    const char *name;
    const char *timeZone;
    const char *timestamp; // ISO 8601, UTC
    const char *message;
    const char *line;
};

void PrintTo(const LineCase &c, std::ostream *os)
{
    *os << c.name;
}

class DDFileLoggerLine : public ::testing::TestWithParam<LineCase>
{
};

TEST_P(DDFileLoggerLine, LineIsTheLocalTimestampTwoBlanksAndTheMessage)
{
    const LineCase &c = GetParam();
    ::setenv("TZ", c.timeZone, 1);
    ::tzset();
    const QDateTime when = QDateTime::fromString(QString::fromLatin1(c.timestamp), Qt::ISODateWithMs);
    ASSERT_TRUE(when.isValid());
    // A clock that stands still makes the milliseconds of the line predictable.
    platform::Clock::setForTesting([when] { return when; });

    LoggingWorld world;
    world.install();
    // The message goes in as an argument, so a percent sign in it would not be read as a format.
    DDLogError("%s", c.message);
    platform::Clock::reset();

    ASSERT_EQ(world.files().size(), 1);
    // Compares the whole file, so a stray byte before or after the line would fail too.
    EXPECT_EQ(readFile(world.files().first()->filePath()), QByteArray(c.line));
}

// In a TZ value the sign is reversed: IST-5:30 is 5:30 ahead of UTC, so 20:00 on 31 December
// becomes 01:30 on 1 January of the next year. A message that already ends in a line feed gets no
// second one.
INSTANTIATE_TEST_SUITE_P(Cases, DDFileLoggerLine,
    ::testing::Values(
        LineCase { "Utc", "UTC0", "2024-03-05T07:08:09.045Z", "plain", "2024/03/05 07:08:09:045  plain\n" },
        LineCase { "MessageEndingInLineFeed", "UTC0", "2024-03-05T07:08:09.045Z", "ends\n",
            "2024/03/05 07:08:09:045  ends\n" },
        LineCase { "LocalTimeZone", "IST-5:30", "2024-12-31T20:00:00.007Z", "new year",
            "2025/01/01 01:30:00:007  new year\n" },
        LineCase { "Utf8Text", "UTC0", "2024-03-05T07:08:09.999Z", "Überprüfung ✓",
            "2024/03/05 07:08:09:999  Überprüfung ✓\n" }),
    [](const auto &info) { return std::string(info.param.name); });

// Two ways to the same line are compared, the formatted string and the bytes appended to a buffer.
// The case at -1 lies one millisecond before 1970 and must give second 59 with 999 milliseconds,
// which a division rounding towards zero would miss. The last case needs a fifth digit for the
// year.
TEST(DDLogFileFormatterDefault, LineBytesMatchTheFormattedTextAcrossSecondsAndUnusualYears)
{
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    struct Case
    {
        qint64 msecsSinceEpoch;
        const char *date;
    };
    // In this order: the second case reuses the first one's second.
    const Case cases[] = {
        { 1709622489045, "2024/03/05 07:08:09:045" },
        { 1709622489999, "2024/03/05 07:08:09:999" },
        { 1709622490000, "2024/03/05 07:08:10:000" },
        { -1, "1969/12/31 23:59:59:999" },
        { 253402300800000, "10000/01/01 00:00:00:000" },
    };
    // One formatter serves all cases, so anything it remembers from one time is put to the test by
    // the next.
    DDLogFileFormatterDefault formatter;
    for (const Case &c : cases) {
        const QDateTime when = QDateTime::fromMSecsSinceEpoch(c.msecsSinceEpoch, Qt::UTC);
        platform::Clock::setForTesting([when] { return when; });
        // The message takes its time from the clock when it is built, so the clock can be reset
        // right after.
        const DDLogMessage message("Überprüfung ✓", 7, DDLogFlagInfo, 0, nullptr, nullptr, 0, QVariant(), 0);
        platform::Clock::reset();

        const QByteArray expected = QByteArray(c.date) + "  Überprüfung ✓";
        EXPECT_EQ(formatter.formatLogMessage(message)->toUtf8(), expected) << c.date;
        // Text already in the buffer must survive, since the line is to be appended to it.
        QByteArray appended = "before ";
        formatter.appendFormattedLogMessage(message, appended);
        EXPECT_EQ(appended, "before " + expected) << c.date;
    }
}

namespace {
// A formatter derived from the standard one; its own text must be the one written.
class ShoutingFormatter : public DDLogFileFormatterDefault
{
public:
    std::optional<QString> formatLogMessage(const DDLogMessage &message) override
    {
        return DDLogFileFormatterDefault::formatLogMessage(message)->toUpper();
    }
};
} // namespace

TEST(DDFileLogger, FormatterDerivedFromTheStandardOneWritesItsOwnText)
{
    LoggingWorld world;
    world.install();
    world.logger->setLogFormatter(std::make_shared<ShoutingFormatter>());
    DDLogInfo("quiet");
    DDLog::flushLog();
    ASSERT_EQ(world.files().size(), 1);
    // Upper-case text in the file shows that the override was used and not the standard
    // formatter's own output.
    EXPECT_EQ(messagesIn(world.files().first()->filePath()), QList<QByteArray>({ "QUIET" }));
}

TEST(DDFileLogger, LinesArrivingTogetherRollRightAfterTheLineThatReachesTheMaximum)
{
    LoggingWorld world;
    // Zero means no limit, so no rolled file is deleted before its lines are counted.
    world.manager->setMaximumNumberOfLogFiles(0);
    world.install();
    world.logger->setMaximumFileSize(1000);
    // Makes sure the new maximum is in force before the first line arrives.
    DDLog::flushLog();

    // The logging queue is held, so the lines reach the logger as one batch.
    logtest::Gate hold;
    // This block occupies the serial logging queue until the gate opens, so the records logged
    // meanwhile pile up behind it.
    DDLog::loggingQueue().async([&hold] { hold.pass(); });
    constexpr int kLines = 60;
    // 23 + 2 + 8 + 20 + 1. At 54 bytes a line, 18 lines make 972 and the 19th brings the file to
    // 1026, so 60 lines fill three files and leave three lines for a fourth.
    constexpr qint64 kLineLength = 54; // timestamp, two blanks, "line NN ", 20 letters, line feed
    for (int i = 0; i < kLines; ++i)
        DDLogInfo("line %02d %s", i, "abcdefghijklmnopqrst");
    hold.open(1);
    DDLog::flushLog();

    // Files made within one clock tick share a birth time, so their order comes from their first lines.
    QList<QList<QByteArray>> contents;
    QList<qint64> sizes;
    for (const auto &file : world.files()) {
        contents.append(messagesIn(file->filePath()));
        sizes.append(QFileInfo(file->filePath()).size());
    }
    ASSERT_GE(contents.size(), 3);
    QList<qsizetype> order;
    for (qsizetype i = 0; i < contents.size(); ++i)
        order.append(i);
    // Indices are sorted, not the lists, so contents and sizes stay paired. The two-digit line
    // numbers make byte order the same as number order, and value(0) gives an empty text for a
    // file without lines.
    std::sort(order.begin(), order.end(),
        [&](qsizetype a, qsizetype b) { return contents[a].value(0) < contents[b].value(0); });
    QList<QByteArray> all;
    for (qsizetype n = 0; n < order.size(); ++n) {
        const qint64 size = sizes[order[n]];
        // The last file is left out, as it may still be below the maximum.
        if (n + 1 < order.size()) {
            EXPECT_GE(size, 1000) << "rolled before the maximum";
            // Without its last line the file must have been under the limit: 1026 - 54 = 972.
            EXPECT_LT(size - kLineLength, 1000) << "not rolled after the line that reached the maximum";
        }
        all += contents[order[n]];
    }
    // Together with the loop below, this shows that rolling inside a batch neither loses, repeats
    // nor reorders a line.
    ASSERT_EQ(all.size(), kLines);
    for (int i = 0; i < kLines; ++i)
        EXPECT_TRUE(all[i].startsWith("line " + QByteArray::number(i).rightJustified(2, '0'))) << all[i].constData();
}

TEST(DDFileLogger, FirstRecordMakesAnAnnouncedFileThatTheStandardStreamsFollow)
{
    logtest::StandardStreamsGuard streams;
    LoggingWorld<HLLogFileManager> world;
    world.install();
    DDLogInfo("started");
    DDLog::flushLog();
    // Standard error is unbuffered, so the text is in the file without a flush of the stream.
    std::fputs("a line on standard error\n", stderr);

    ASSERT_EQ(world.files().size(), 1);
    const QList<QByteArray> lines = readFile(world.files().first()->filePath()).split('\n');
    // Two blank lines from the redirection, the record, the line from standard error, and the
    // empty piece after the last line feed.
    ASSERT_EQ(lines.size(), 5);
    EXPECT_TRUE(lines[0].isEmpty());
    EXPECT_TRUE(lines[1].isEmpty());
    EXPECT_EQ(messageOf(lines[2]), "started");
    EXPECT_EQ(lines[3], "a line on standard error");
    EXPECT_EQ(world.logger->rollingFrequency(), kSevenDays);
    // Installing sets only the rolling frequency, so the size limit must still be the default.
    EXPECT_EQ(world.logger->maximumFileSize(), DDFileLogger::kDefaultMaximumFileSize);
}

// The logger and the redirected stream write to one file. A logger that went on from a position it
// had remembered would write "two" over the text in between.
TEST(DDFileLogger, TextWrittenToStandardErrorBetweenTwoLinesSurvives)
{
    logtest::StandardStreamsGuard streams;
    LoggingWorld<HLLogFileManager> world;
    world.install();
    DDLogInfo("one");
    DDLog::flushLog();
    std::fputs("between the lines\n", stderr);
    DDLogInfo("two");
    DDLog::flushLog();

    ASSERT_EQ(world.files().size(), 1);
    const QList<QByteArray> lines = readFile(world.files().first()->filePath()).split('\n');
    // The two blank lines, three lines of text and the empty last piece.
    ASSERT_EQ(lines.size(), 6);
    EXPECT_EQ(messageOf(lines[2]), "one");
    EXPECT_EQ(lines[3], "between the lines");
    EXPECT_EQ(messageOf(lines[4]), "two");
}

struct LaunchCase
{
    const char *name;
    qint64 newestSize;
    qint64 newestAgeSeconds;
    bool continued;
};

void PrintTo(const LaunchCase &c, std::ostream *os)
{
    *os << c.name;
}

class DDFileLoggerLaunch : public ::testing::TestWithParam<LaunchCase>
{
};

TEST_P(DDFileLoggerLaunch, NewestFileIsContinuedOnlyWhileYoungAndSmall)
{
    const LaunchCase &c = GetParam();
    ShiftedClock clock;
    LoggingWorld world;
    const QString newest = world.manager->createNewLogFile();
    QFile file(newest);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The line feed is part of the size, so the file has exactly newestSize bytes and the record
    // starts on a line of its own.
    file.write(QByteArray(c.newestSize - 1, 'x') + '\n');
    file.close();
    // The file has to age before the logger is installed, because the decision to continue it
    // depends on its age at that point.
    clock.advance(c.newestAgeSeconds);

    world.install();
    DDLogInfo("launched");
    DDLog::flushLog();

    // By path, not by order: files made within one tick of the file system's clock share a creation date. The
    // file the launch makes is born at the real time, which the shifted clock already takes for old: it may be
    // rolled in turn at once, so only where the launch's line went is asked of it.
    const auto files = world.files();
    ASSERT_EQ(files.size(), c.continued ? 1 : 2);
    std::shared_ptr<DDLogFileInfo> old, current;
    for (const auto &file : files)
        (file->filePath() == newest ? old : current) = file;
    ASSERT_TRUE(old);
    EXPECT_EQ(old->isArchived(), !c.continued);
    if (!c.continued) {
        ASSERT_TRUE(current);
    }
    EXPECT_EQ(messagesIn((c.continued ? old : current)->filePath()).last(), "launched");
    // The added line has 25 bytes of prefix, 8 of "launched" and a line feed, 34 in all. A file
    // not continued must keep its size.
    EXPECT_EQ(QFileInfo(newest).size(), c.newestSize + (c.continued ? 34 : 0));
}

// 604790 is ten seconds short of seven days. The other two cases meet their limit exactly, which
// shows that reaching it is enough to end a file.
INSTANTIATE_TEST_SUITE_P(Cases, DDFileLoggerLaunch,
    ::testing::Values(LaunchCase { "YoungAndSmall", 100, 604790, true },
        LaunchCase { "ReachedMaximumSize", 1048576, 0, false }, LaunchCase { "ReachedMaximumAge", 100, 604800, false }),
    [](const auto &info) { return std::string(info.param.name); });

struct SizeCase
{
    const char *name;
    qint64 lineLength;
    bool rolled;
};

void PrintTo(const SizeCase &c, std::ostream *os)
{
    *os << c.name;
}

class DDFileLoggerSize : public ::testing::TestWithParam<SizeCase>
{
};

TEST_P(DDFileLoggerSize, WriteThatReachesTheMaximumRollsRightAfterIt)
{
    const SizeCase &c = GetParam();
    LoggingWorld world;
    world.install();
    // Takes off the 26 bytes the logger adds, so the written line is exactly lineLength long.
    const QByteArray message(c.lineLength - 26, 'm'); // timestamp, two blanks, line feed
    DDLogInfo("%s", message.constData());
    DDLog::flushLog();
    // Still one file even after a roll, since the successor is made only when the next record
    // comes.
    ASSERT_EQ(world.files().size(), 1);
    EXPECT_EQ(world.files().first()->isArchived(), c.rolled);

    DDLogInfo("next");
    DDLog::flushLog();
    const auto files = world.files();
    ASSERT_EQ(files.size(), c.rolled ? 2 : 1);
    // After a roll the newer file is the one not archived: two files made within one tick of the file system's
    // clock may sort either way.
    auto newer = files.first();
    auto older = files.last();
    if (c.rolled && newer->isArchived())
        std::swap(newer, older);
    // Without a roll both names mean the same file, which then has the long message first and
    // "next" last.
    EXPECT_EQ(messagesIn(newer->filePath()).last(), "next");
    EXPECT_EQ(messagesIn(older->filePath()).first(), message);
}

// The limits are tested one byte apart around 1048576, or 1024 * 1024. The longest line goes whole
// into one file, as a record is not split.
INSTANTIATE_TEST_SUITE_P(Cases, DDFileLoggerSize,
    ::testing::Values(SizeCase { "ExactlyTheMaximum", 1048576, true }, SizeCase { "OneByteShort", 1048575, false },
        SizeCase { "SingleLineLongerThanTheMaximum", 1048576 + 5000, true }),
    [](const auto &info) { return std::string(info.param.name); });

TEST(DDFileLogger, MaximumSizeSetterChecksTheOpenFileAndZeroStopsSizeRolling)
{
    LoggingWorld world;
    world.install();
    DDLogInfo("thirty bytes or so");
    // The line already in the file has 25 + 18 + 1 = 44 bytes, over the new maximum, so the setter
    // itself has to roll it; no further record comes to do so.
    world.logger->setMaximumFileSize(10);
    DDLog::flushLog();
    ASSERT_EQ(world.files().size(), 1);
    EXPECT_TRUE(world.files().first()->isArchived());

    // At the earlier limit of 10, "a" alone would have filled a file. With zero both records stay
    // together.
    world.logger->setMaximumFileSize(0);
    DDLogInfo("a");
    DDLogInfo("b");
    DDLog::flushLog();
    const auto files = world.files();
    ASSERT_EQ(files.size(), 2);
    // The file being written is the one not archived; creation times of two files made within one tick of the
    // file system's clock may tie, so their order says nothing here.
    const auto current = std::find_if(files.begin(), files.end(), [](const auto &info) { return !info->isArchived(); });
    ASSERT_NE(current, files.end());
    EXPECT_EQ(messagesIn((*current)->filePath()), QList<QByteArray>({ "a", "b" }));
}

struct AgeCase
{
    const char *name;
    double rollingFrequency;
    bool rolled;
};

void PrintTo(const AgeCase &c, std::ostream *os)
{
    *os << c.name;
}

class DDFileLoggerAge : public ::testing::TestWithParam<AgeCase>
{
};

TEST_P(DDFileLoggerAge, TimerArchivesTheFileAtItsMaximumAgeWithoutARecord)
{
    const AgeCase &c = GetParam();
    ShiftedClock clock;
    LoggingWorld world;
    world.install();
    // Replaces the seven days set by the installation; zero turns rolling by age off.
    world.logger->setRollingFrequency(c.rollingFrequency);
    DDLogInfo("young");
    DDLog::flushLog();
    ASSERT_EQ(world.files().size(), 1);
    const auto first = world.files().first();

    // One second past the limit, so the timer is due without depending on the exact boundary.
    clock.advance(qint64(kSevenDays) + 1);
    if (c.rolled) {
        // The timer works on its own time, so the result is awaited. No record is logged before
        // this, which leaves the timer as the only cause.
        EXPECT_TRUE(testsupport::waitFor([&] { return first->isArchived(); }));
    } else {
        // Gives a timer that should not fire the chance to do so.
        std::this_thread::sleep_for(200ms);
        EXPECT_FALSE(first->isArchived());
    }

    DDLogInfo("later");
    DDLog::flushLog();
    const auto files = world.files();
    ASSERT_EQ(files.size(), c.rolled ? 2 : 1);
    EXPECT_EQ(messagesIn(files.first()->filePath()).last(), "later");
}

INSTANTIATE_TEST_SUITE_P(Cases, DDFileLoggerAge,
    ::testing::Values(AgeCase { "SevenDays", kSevenDays, true }, AgeCase { "AgeRollingOff", 0, false }),
    [](const auto &info) { return std::string(info.param.name); });

TEST(DDFileLogger, AtMostSevenArchivedFilesRemainBesideTheCurrentOne)
{
    LoggingWorld world;
    world.manager->setMaximumNumberOfLogFiles(7);
    world.install();
    // Each record thus leaves an archived file behind, ten in all.
    world.logger->setMaximumFileSize(1); // every record fills its file
    for (int i = 0; i < 10; ++i) {
        DDLogInfo("record %d", i);
        DDLog::flushLog();
        std::this_thread::sleep_for(15ms); // distinct creation dates
    }
    // Lifts the limit so that the last file stays open and unarchived.
    world.logger->setMaximumFileSize(0);
    DDLogInfo("current");
    DDLog::flushLog();

    const auto files = world.files();
    // Seven archived ones and the current one, which does not count towards the maximum.
    ASSERT_EQ(files.size(), 8);
    EXPECT_FALSE(files.first()->isArchived());
    EXPECT_EQ(messagesIn(files.first()->filePath()), QList<QByteArray>({ "current" }));
    for (int i = 1; i < 8; ++i) {
        EXPECT_TRUE(files[i]->isArchived());
        // Position 1 holds record 9 and position 7 holds record 3; records 0 to 2 went with the
        // deleted files.
        EXPECT_EQ(messagesIn(files[i]->filePath()), QList<QByteArray>({ "record " + QByteArray::number(10 - i) }));
    }
}

// Reads the mark with an outside tool, so the name of the attribute on disk is checked and not
// only that the program can read back what it wrote.
TEST(DDFileLogger, RolledFileCarriesTheArchivedAttribute)
{
    const QString getfattr = QStandardPaths::findExecutable("getfattr");
    if (getfattr.isEmpty())
        GTEST_SKIP() << "getfattr (package attr) is not installed";
    LoggingWorld world;
    world.install();
    DDLogInfo("one");
    DDLog::flushLog();
    if (!userXattrsSupported(world.manager->logsDirectory()))
        GTEST_SKIP() << "the file system of the test HOME keeps no user extended attributes";
    // Taken before the roll; the check afterwards looks at the same path, so archiving must not
    // rename the file.
    const QString path = world.files().first()->filePath();
    const auto hasMark = [&] {
        // The tool exits with zero only if it could read the attribute.
        return QProcess::execute(getfattr, { "--absolute-names", "-n", "user.lumberjack.log.archived", path }) == 0;
    };
    EXPECT_FALSE(hasMark());

    world.logger->rollLogFile();
    // The roll is queued, so the mark can be expected only after this.
    DDLog::flushLog();
    EXPECT_TRUE(hasMark());
}

TEST(DDFileLogger, RemovingTheLoggerClosesAndArchivesTheCurrentFile)
{
    LoggingWorld world;
    world.install();
    DDLogInfo("one");
    DDLog::removeLogger(world.logger);
    DDLog::flushLog();
    // The file is closed and marked some time after the removal, so the folder is read again until
    // that shows.
    ASSERT_TRUE(testsupport::waitFor([&] { return world.files().size() == 1 && world.files().first()->isArchived(); }));
    EXPECT_EQ(messagesIn(world.files().first()->filePath()), QList<QByteArray>({ "one" }));
}

struct LostFileCase
{
    const char *name;
    bool removeWhileOpen; // else a folder stands where the newest log file should be
};

void PrintTo(const LostFileCase &c, std::ostream *os)
{
    *os << c.name;
}

class DDFileLoggerLostFile : public ::testing::TestWithParam<LostFileCase>
{
};

TEST_P(DDFileLoggerLostFile, NextRecordGoesToANewFile)
{
    LoggingWorld world;
    // The name fits the pattern for log files, so the manager can take the folder for one.
    const QString folderInTheWay = world.manager->logsDirectory() + "/log-FFFFFF.txt";
    if (!GetParam().removeWhileOpen) {
        // mkdir makes no parent folders, so this relies on the manager having already created the
        // logs folder.
        ASSERT_TRUE(QDir().mkdir(folderInTheWay));
    }
    world.install();
    DDLogInfo("first");
    DDLog::flushLog();
    if (GetParam().removeWhileOpen) {
        ASSERT_EQ(world.files().size(), 1);
        // On Linux an open file can still be written after its name is gone, so such writes would
        // vanish without an error. The logger has to notice the loss itself.
        ASSERT_TRUE(QFile::remove(world.files().first()->filePath()));
    }
    DDLogInfo("second");
    DDLog::flushLog();

    QList<QByteArray> all;
    for (const auto &info : world.files()) {
        // Leaves out the folder in the way, which has no lines to read.
        if (QFileInfo(info->filePath()).isFile())
            all += messagesIn(info->filePath());
    }
    // "first" was lost with the removed file. With the folder in the way nothing was deleted, so
    // both records must be there.
    const QList<QByteArray> expected
        = GetParam().removeWhileOpen ? QList<QByteArray> { "second" } : QList<QByteArray> { "first", "second" };
    EXPECT_EQ(all, expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, DDFileLoggerLostFile,
    ::testing::Values(LostFileCase { "RemovedWhileOpen", true }, LostFileCase { "FolderInsteadOfFile", false }),
    [](const auto &info) { return std::string(info.param.name); });
