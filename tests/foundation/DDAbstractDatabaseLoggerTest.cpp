/*
 * Drives a database logger that stores nothing and only counts its hook calls, to pin down when
 * records are saved and old ones deleted. Records go in through the DDLog macros, and the
 * expectations then compare the atomic counters with running totals. Setters and getters double as
 * waiting points for queued records, so the order of statements matters. The timer test replaces
 * the process-wide clock and puts it back at its end.
 */
#include "LogTestSupport.h"
#include "TestSupport.h"

#include "foundation/logging/DDAbstractDatabaseLogger.h"
#include "foundation/logging/DDLog.h"
#include "foundation/logging/LogTimer.h"

#include "platform/dispatch/Clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace std::chrono_literals;

namespace {

class CountingDatabaseLogger : public DDAbstractDatabaseLogger
{
public:
    std::atomic<int> taken { 0 }, saves { 0 }, deletes { 0 }, savesAndDeletes { 0 };

protected:
    bool db_log(const DDLogMessage &message) override
    {
        // Returning false keeps the record out of the count of unsaved ones.
        if (message.logMsg() == "refused")
            return false;
        ++taken;
        return true;
    }
    void db_save() override { ++saves; }
    void db_delete() override { ++deletes; }
    void db_saveAndDelete() override { ++savesAndDeletes; }
};

} // namespace

TEST(DDAbstractDatabaseLogger, SavesByCountOnFlushAndOnRemoval)
{
    auto logger = std::make_shared<CountingDatabaseLogger>();
    // With no interval, the saves below come from the count, a flush or the removal.
    logger->setSaveInterval(0);
    logger->setSaveThreshold(3);
    DDLog::addLogger(logger);

    DDLogInfo("a");
    DDLogInfo("b");
    EXPECT_EQ(logger->saveThreshold(), 3u); // waits for the records queued before it
    EXPECT_EQ(logger->saves, 0);
    DDLogInfo("c"); // third taken record
    DDLogInfo("refused"); // counts nothing
    DDLogInfo("d");
    DDLogInfo("e");
    logger->setSaveThreshold(2); // two unsaved: saved at once
    EXPECT_EQ(logger->saveThreshold(), 2u);
    // Save one came from a, b and c at threshold 3, save two from d and e at threshold 2.
    EXPECT_EQ(logger->saves, 2);

    DDLog::flushLog(); // nothing unsaved: no hook
    EXPECT_EQ(logger->saves, 2);

    logger->setDeleteOnEverySave(true);
    DDLogInfo("f");
    DDLog::flushLog();
    // The joint hook runs in place of db_save, which is why saves goes from 2 to only 3 below.
    EXPECT_EQ(logger->savesAndDeletes, 1);

    logger->setDeleteOnEverySave(false);
    DDLogInfo("g");
    DDLog::removeLogger(logger);
    EXPECT_TRUE(testsupport::waitFor([&] { return logger->saves == 3; }));
    // The records a to g; the refused one is missing.
    EXPECT_EQ(logger->taken, 7);
}

TEST(DDAbstractDatabaseLogger, SaveTimerFiresOnceAnIntervalAfterTheFirstUnsavedRecord)
{
    auto offset = std::make_shared<std::atomic<qint64>>(0);
    platform::Clock::setForTesting([offset] { return QDateTime::currentDateTimeUtc().addSecs(offset->load()); });
    auto logger = std::make_shared<CountingDatabaseLogger>();
    DDLog::addLogger(logger);
    DDLogInfo("pending");
    // The shift of 61 seconds below just passes this default.
    EXPECT_EQ(logger->saveInterval(), 60.0);

    *offset += 61;
    LogTimer::clockChangedForTesting();
    EXPECT_TRUE(testsupport::waitFor([&] { return logger->saves == 1; }));

    // Saved: the timer waits for the next first unsaved record.
    *offset += 61;
    LogTimer::clockChangedForTesting();
    // An absent call cannot be polled for, so a wrong second save gets time to show.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(logger->saves, 1);
    platform::Clock::reset();
}

TEST(DDAbstractDatabaseLogger, ShorteningOrSwitchingOnMaxAgeDeletesAtOnce)
{
    auto logger = std::make_shared<CountingDatabaseLogger>();
    DDLog::addLogger(logger);
    struct Step
    {
        double maxAge;
        int deletes;
    };
    // Each step starts from the age the one before it left, and the counts are running totals, so
    // the order matters.
    const Step steps[] = {
        { 3600, 1 }, // shortened
        { 7200, 1 }, // lengthened
        { 0, 1 }, // switched off
        { 100, 2 }, // switched on
        { 100, 2 }, // unchanged
    };
    for (const Step &step : steps) {
        logger->setMaxAge(step.maxAge);
        EXPECT_EQ(logger->maxAge(), step.maxAge);
        EXPECT_EQ(logger->deletes, step.deletes) << "after maxAge " << step.maxAge;
    }
}
