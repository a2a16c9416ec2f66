/*
 * Compares, byte for byte, what the terminal logger writes to standard error. Each test fixes the
 * clock and the time zone, sends standard error to a file, logs through the shared logger and
 * flushes before reading the file. Colour sequences, the built-in prefix and the effect of a
 * formatter are all checked in this way.
 */
#include "LogTestSupport.h"

#include "foundation/logging/DDLog.h"
#include "foundation/logging/DDTTYLogger.h"

#include "platform/dispatch/Clock.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

// "2024-03-05 07:08:09:045 <process>[<pid>:<thread>] " for a record made on this thread at the fixed time.
QByteArray nativePrefix()
{
    return "2024-03-05 07:08:09:045 " + QByteArray(program_invocation_short_name) + '[' + QByteArray::number(::getpid())
        + ':' + QByteArray::number(::gettid(), 16) + "] ";
}

class FixedTime
{
public:
    // The zone is set as well as the clock, because the prefix shows local time and would
    // otherwise depend on the host.
    FixedTime()
    {
        ::setenv("TZ", "UTC0", 1);
        ::tzset();
        const QDateTime when = QDateTime::fromString("2024-03-05T07:08:09.045Z", Qt::ISODateWithMs);
        platform::Clock::setForTesting([when] { return when; });
    }
    ~FixedTime() { platform::Clock::reset(); }
};

// Returns the record's text either unchanged or with a mark in front, to tell a formatter that
// changes something from one that does not.
class EchoFormatter : public DDLogFormatter
{
public:
    explicit EchoFormatter(bool ownText)
        : m_ownText(ownText)
    { }
    std::optional<QString> formatLogMessage(const DDLogMessage &message) override
    {
        return m_ownText ? message.logMsg() : "formatted: " + message.logMsg();
    }

private:
    bool m_ownText;
};

} // namespace

TEST(DDTTYLogger, ColouredLinesOnA256ColourTerminal)
{
    // The rest runs only in a process of its own, where no earlier test can have used the class
    // and settled its terminal type.
    if (!testsupport::runsInFreshProcess())
        return;
    ::setenv("TERM", "xterm-256color", 1); // read once, when the class is first used
    FixedTime time;
    QTemporaryDir folder;
    const QString console = folder.filePath("stderr.txt");
    logtest::StandardStreamsGuard streams;
    streams.captureStandardError(console);

    const auto logger = DDTTYLogger::sharedInstance();
    ASSERT_TRUE(DDTTYLogger::isaColorTTY());
    EXPECT_EQ(logger->loggerQueue()->label(), "cocoa.lumberjack.ttyLogger");
    logger->setColorsEnabled(true);
    DDLog::addLogger(logger);
    DDLogWarn("careful");
    // Same flag as the warning before it but context 1, and it is expected without colour.
    DDLog::log(true, DDLogLevelAll, DDLogFlagWarning, 1, __FILE__, __func__, __LINE__, QVariant(), "other context");
    // The text already ends in a newline, and the expected line has just one.
    DDLogInfo("plain\n");
    // Pure red becomes entry 196 of the 256-colour palette: 16 + 36 * 5 + 6 * 0 + 0. The invalid
    // second colour adds no background sequence.
    logger->setForegroundColor(QColor(255, 0, 0), QColor(), DDLogFlagInfo);
    DDLogInfo("red");
    DDLog::flushLog();

    const QByteArray warning = "\x1b[38;5;172m" + nativePrefix() + "careful\n\x1b[0m";
    const QByteArray otherContext = nativePrefix() + "other context\n";
    const QByteArray plain = nativePrefix() + "plain\n";
    const QByteArray red = "\x1b[38;5;196m" + nativePrefix() + "red\n\x1b[0m";
    EXPECT_EQ(logtest::readFile(console), warning + otherContext + plain + red);
    EXPECT_TRUE(logger->colorsEnabled());
}

TEST(DDTTYLogger, FormatterTextIsWrittenWithoutTheNativePrefix)
{
    FixedTime time;
    QTemporaryDir folder;
    const QString console = folder.filePath("stderr.txt");
    logtest::StandardStreamsGuard streams;
    streams.captureStandardError(console);

    const auto logger = DDTTYLogger::sharedInstance();
    DDLog::addLogger(logger);
    // The change keeps its place among the records, so "one" is formatted by this formatter even
    // if it is written after the next one has been set.
    logger->setLogFormatter(std::make_shared<EchoFormatter>(false));
    DDLogInfo("one");
    // A formatter that hands back the record's own text counts as none.
    logger->setLogFormatter(std::make_shared<EchoFormatter>(true));
    DDLogInfo("two");
    DDLog::flushLog();

    EXPECT_EQ(logtest::readFile(console), "formatted: one\n" + nativePrefix() + "two\n");
}
