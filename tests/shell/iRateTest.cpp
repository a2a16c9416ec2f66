// The rating component: its statistics in the user defaults, when the prompt and the satisfaction question are
// due, what the prompt's answers do, and the ratings page handed to the desktop once.
#include "shell/rating/iRate.h"

#include "../foundation/LogTestSupport.h"
#include "TestSupport.h"
#include "foundation/logging/DDLog.h"
#include "platform/dispatch/Clock.h"
#include "platform/system/UserDefaults.h"
#include "shell/NVAlertManager.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <optional>

namespace {

// The rating object is shared by the tests of this process, so the test support is given a way to
// put its state back.
const testsupport::ResetHook ratingReset([] { iRate::sharedInstance().resetForTesting(); });

// The time is fixed, so waits can be tested at their exact limits, and in UTC, where no change to
// summer time makes a day longer or shorter.
const QDateTime kNow = QDateTime(QDate(2026, 3, 10), QTime(12, 0), Qt::UTC);

// Takes fractions of a day by counting in seconds: 1.5 days are 129600 seconds before kNow.
QDateTime daysAgo(double days)
{
    return kNow.addSecs(static_cast<qint64>(-days * 24 * 60 * 60));
}

platform::UserDefaults &defaults()
{
    return platform::UserDefaults::standardUserDefaults();
}

// Stands in for the user: keeps a copy of each alert it is asked to run and answers with the next
// scripted code. With no answer left it gives the alert's own cancel code, so an unexpected alert
// does not block the test but shows up in the list.
class ScriptedPresenter final : public NVAlertPresenter
{
public:
    std::vector<NVAlert> shown;
    QList<int> answers;

    NVAlertResponse runAlert(const NVAlert &alert) override
    {
        shown.push_back(alert);
        return { answers.isEmpty() ? alert.cancelAnswerCode() : answers.takeFirst(), false };
    }
    std::optional<QString> chooseFolder(const QString &) override { return std::nullopt; }
};

class iRateTest : public ::testing::Test
{
protected:
    // The opener and the window provider point into this fixture, so each test installs its own.
    // The opener reads openerSucceeds when it is called, which lets a test change the outcome
    // after set-up.
    void SetUp() override
    {
        platform::Clock::setForTesting([] { return kNow; });
        NVAlertManager::setPresenter(presenter);
        rating.setApplicationVersion(QStringLiteral("2.4"));
        rating.setRatingsURL(QUrl(QStringLiteral("https://example.com/nivello/rate")));
        rating.setURLOpener([this](const QUrl &url) {
            opened << url;
            return openerSucceeds;
        });
        // With a window at hand from the start, a prompt is shown within the call that asks for
        // it; the waiting test replaces this provider.
        rating.setPromptWindowProvider([this] { return &window; });
        DDLog::addLogger(logger);
    }
    void TearDown() override
    {
        DDLog::removeLogger(logger);
        NVAlertManager::setPresenter(nullptr);
    }

    // Flushes first, so that a message logged just before the call is already in the recorder's
    // list.
    QStringList logTexts() const
    {
        DDLog::flushLog();
        return logger->texts();
    }

    // A reference to the shared object, not a copy: what a test sets here stays set after the
    // fixture is gone.
    iRate &rating = iRate::sharedInstance();
    std::shared_ptr<ScriptedPresenter> presenter = std::make_shared<ScriptedPresenter>();
    QList<QUrl> opened;
    bool openerSucceeds = true;
    QWidget window;
    std::shared_ptr<logtest::RecordingLogger> logger = std::make_shared<logtest::RecordingLogger>();
};

TEST_F(iRateTest, APromptIsDueOnlyAfterTheWaitsSinceFirstUseAnswerAndReminder)
{
    struct Case
    {
        const char *what;
        // An empty value means that the event never took place, which differs from one long ago:
        // without a first use or an answer no prompt is due, while without a reminder there is
        // simply nothing more to wait for.
        std::optional<double> firstUsed, answered, reminded; // days ago
        bool rated, declined, disabled, due;
    };
    // Defaults: 2 days after first use, the satisfaction answer at least 2 − 1 = 1 day old, 2 days of reminder.
    const Case cases[] = {
        { "all waits passed", 3, 1.5, std::nullopt, false, false, false, true },
        { "exactly at the waits", 2, 1, 2, false, false, false, true },
        { "too soon after first use", 1.9, 1.5, std::nullopt, false, false, false, false },
        { "never used", std::nullopt, 1.5, std::nullopt, false, false, false, false },
        { "no satisfaction answer", 3, std::nullopt, std::nullopt, false, false, false, false },
        { "answer too fresh", 3, 0.5, std::nullopt, false, false, false, false },
        { "reminded lately", 10, 5, 1, false, false, false, false },
        { "reminder over", 10, 5, 2.5, false, false, false, true },
        { "this version rated", 10, 5, std::nullopt, true, false, false, false },
        { "this version declined", 10, 5, std::nullopt, false, true, false, false },
        { "disabled", 10, 5, std::nullopt, false, false, true, false },
    };
    for (const Case &c : cases) {
        // Each case sets or removes the dates and flags listed in its row, because the shared
        // object would otherwise carry them over from the case before.
        SCOPED_TRACE(c.what);
        rating.setFirstUsed(c.firstUsed ? daysAgo(*c.firstUsed) : QDateTime());
        // Removes the entry itself, so that the "never used" case runs with no stored date at all.
        if (!c.firstUsed)
            defaults().removeObjectForKey(QString::fromLatin1(kiRateFirstUsedKey));
        if (c.answered)
            defaults().setObject(daysAgo(*c.answered), QString::fromLatin1(kiRateEnjoyAskDateKey));
        else
            defaults().removeObjectForKey(QString::fromLatin1(kiRateEnjoyAskDateKey));
        rating.setLastReminded(c.reminded ? daysAgo(*c.reminded) : QDateTime());
        rating.setRatedThisVersion(c.rated);
        rating.setDeclinedThisVersion(c.declined);
        rating.disabled = c.disabled;
        // The limits are inclusive: ages of exactly 2, 1 and 2 days are due, while a first use 1.9
        // days ago is not.
        EXPECT_EQ(rating.shouldPromptForRating(), c.due);
    }
}

// "Rated" and "declined" belong to one version: a new version is asked again.
TEST_F(iRateTest, RatedAndDeclinedAreRecordedAgainstTheVersion)
{
    rating.setRatedThisVersion(true);
    rating.setDeclinedThisVersion(true);
    EXPECT_EQ(defaults().stringForKey(QString::fromLatin1(kiRateRatedVersionKey)), QStringLiteral("2.4"));
    // Nothing is cleared here. The stored version is still 2.4, and both flags turn false because
    // it no longer equals the current version.
    rating.setApplicationVersion(QStringLiteral("2.5"));
    EXPECT_FALSE(rating.ratedThisVersion());
    EXPECT_FALSE(rating.declinedThisVersion());
    rating.setRatedThisVersion(true);
    // Taking the rating back removes the entry instead of storing some other value under it.
    rating.setRatedThisVersion(false);
    EXPECT_FALSE(defaults().objectForKey(QString::fromLatin1(kiRateRatedVersionKey)).isValid());
}

TEST_F(iRateTest, ANewVersionStartsTheStatisticsAgainAndEveryLaunchAddsAUse)
{
    rating.applicationLaunched();
    rating.logEvent();
    EXPECT_EQ(rating.firstUsed(), kNow);
    EXPECT_EQ(rating.usesCount(), 1u);
    EXPECT_EQ(rating.eventCount(), 1u);

    platform::Clock::setForTesting([] { return kNow.addDays(3); });
    // Gives the reminder, the satisfaction answer and its date values of their own, so that the
    // launch of version 2.5 below has something to clear.
    rating.setLastReminded(kNow);
    defaults().setBool(true, QString::fromLatin1(kiRateUserEnjoysKey));
    defaults().setObject(kNow, QString::fromLatin1(kiRateEnjoyAskDateKey));
    rating.applicationLaunched();
    EXPECT_EQ(rating.firstUsed(), kNow) << "the same version keeps its first use";
    EXPECT_EQ(rating.usesCount(), 2u);
    EXPECT_EQ(rating.userEnjoysApplication(), std::optional<bool>(true));

    rating.setApplicationVersion(QStringLiteral("2.5"));
    // The launch, not the change of version number alone, starts the statistics again: first use
    // moves to the current time, uses restart at 1 because this launch counts, and events go back
    // to 0.
    rating.applicationLaunched();
    EXPECT_EQ(rating.firstUsed(), kNow.addDays(3));
    EXPECT_EQ(rating.usesCount(), 1u);
    EXPECT_EQ(rating.eventCount(), 0u);
    EXPECT_FALSE(rating.lastReminded().isValid());
    EXPECT_FALSE(rating.userEnjoysApplication());
    EXPECT_FALSE(rating.enjoyAskDate().isValid());
    EXPECT_EQ(defaults().stringForKey(QString::fromLatin1(kiRateLastVersionUsedKey)), QStringLiteral("2.5"));
}

TEST_F(iRateTest, TheSatisfactionQuestionComesOnceADayAfterFirstUseAndANoContactsSupport)
{
    int supportContacts = 0;
    rating.setContactSupportAction([&] { ++supportContacts; });
    rating.setFirstUsed(daysAgo(0.5));
    rating.promptIfNeeded();
    EXPECT_TRUE(presenter->shown.empty()) << "too soon";

    rating.setFirstUsed(daysAgo(1.5));
    // Code 0 is the NO to the satisfaction question. It is stored as false, which is distinct from
    // the empty value of a question not yet answered.
    presenter->answers = { 0 };
    rating.promptIfNeeded();
    ASSERT_EQ(presenter->shown.size(), 1u);
    EXPECT_EQ(presenter->shown.front().messageText, QStringLiteral("Do you enjoy using Nivello 2?"));
    EXPECT_EQ(rating.userEnjoysApplication(), std::optional<bool>(false));
    EXPECT_EQ(rating.enjoyAskDate(), kNow);
    EXPECT_EQ(supportContacts, 1);

    // Answered: neither the question nor, after a NO, the prompt comes again.
    platform::Clock::setForTesting([] { return kNow.addDays(30); });
    // First use is now 31.5 days old and the answer 30 days old, well past the waits of 2 days and
    // 1 day, so only the stored NO holds the rating prompt back.
    rating.promptIfNeeded();
    EXPECT_EQ(presenter->shown.size(), 1u);
}

// The prompt's three answers: rate opens the page (and records the rating), cancel declines this version,
// remind records the day.
TEST_F(iRateTest, ThePromptsAnswersRateDeclineOrRemind)
{
    struct Case
    {
        // The code the presenter returns for the prompt: 1 rates, 0 declines and −1 asks to be
        // reminded.
        int answer;
        bool opens, rated, declined, reminded;
    };
    const Case cases[] = {
        { 1, true, true, false, false },
        { 0, false, false, true, false },
        { -1, false, false, false, true },
    };
    rating.setApplicationName(QStringLiteral("Nivello"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer);
        // Makes the prompt due again after the previous case ended it: no flag or reminder is
        // left, first use is 5 days old, and a YES given 3 days ago keeps the satisfaction
        // question from coming instead.
        rating.setRatedThisVersion(false);
        rating.setDeclinedThisVersion(false);
        rating.setLastReminded(QDateTime());
        rating.setFirstUsed(daysAgo(5));
        defaults().setBool(true, QString::fromLatin1(kiRateUserEnjoysKey));
        defaults().setObject(daysAgo(3), QString::fromLatin1(kiRateEnjoyAskDateKey));
        presenter->shown.clear();
        opened.clear();
        presenter->answers = { c.answer };

        rating.promptIfNeeded();
        ASSERT_EQ(presenter->shown.size(), 1u);
        const NVAlert &prompt = presenter->shown.front();
        EXPECT_EQ(prompt.messageText, QStringLiteral("Rate Nivello"));
        EXPECT_EQ(prompt.buttonTitles,
            (QStringList {
                QStringLiteral("Rate It Now"), QStringLiteral("No, Thanks"), QStringLiteral("Remind Me Later") }));
        // The prompting state has to end with the answer, whichever it was.
        EXPECT_FALSE(rating.isPromptingNow());
        EXPECT_EQ(opened.size(), c.opens ? 1 : 0);
        EXPECT_EQ(rating.ratedThisVersion(), c.rated);
        EXPECT_EQ(rating.declinedThisVersion(), c.declined);
        EXPECT_EQ(rating.lastReminded(), c.reminded ? kNow : QDateTime());
        // The reason differs by answer: this version is now rated, or declined, or the reminder is
        // 0 days old where 2 are needed.
        EXPECT_FALSE(rating.shouldPromptForRating()) << "each answer ends the prompt for now";
    }
}

TEST_F(iRateTest, ThePromptWaitsForAWindowToSitOn)
{
    QWidget *target = nullptr;
    int asked = 0;
    // Counts its calls and returns no window until the test sets target, which shows whether the
    // wait goes on asking.
    rating.setPromptWindowProvider([&] {
        ++asked;
        return target;
    });
    rating.promptForRating();
    rating.promptForRating(); // a second request while waiting starts no second wait, hence no second prompt
    EXPECT_TRUE(presenter->shown.empty());
    // If each of the two requests asked once by itself, that would make two calls; the third shows
    // that the question is repeated while the event loop runs.
    ASSERT_TRUE(testsupport::waitFor([&] { return asked >= 3; }));
    EXPECT_TRUE(presenter->shown.empty());
    target = &window;
    ASSERT_TRUE(testsupport::waitFor([&] { return !presenter->shown.empty(); }));
    // Runs the event loop on after the first prompt, so that a second wait, had one been started,
    // would have time to show its own.
    testsupport::spinEventLoop(std::chrono::milliseconds(600));
    EXPECT_EQ(presenter->shown.size(), 1u);
}

// The page goes to the desktop once: Linux has no store application whose start is awaited. Only a page that
// was handed on records this version as rated.
TEST_F(iRateTest, TheRatingsPageOpensOnceAndOnlyAnOpenedPageCountsAsRated)
{
    struct Case
    {
        const char *what;
        QUrl page;
        bool openerSucceeds;
        // Counts calls of the opener, not successes: a page that the desktop refuses is still
        // tried once, while an empty address never gets that far.
        int opens;
        bool rated;
        QString log;
    };
    const QUrl page(QStringLiteral("https://example.com/nivello/rate"));
    const Case cases[] = {
        { "opened", page, true, 1, true, QString() },
        { "no browser", page, false, 1, false,
            QStringLiteral("Could not open the ratings page https://example.com/nivello/rate.") },
        { "none configured", QUrl(), true, 0, false,
            QStringLiteral("No ratings page is configured in this build; none is opened.") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        rating.setRatedThisVersion(false);
        rating.setRatingsURL(c.page);
        openerSucceeds = c.openerSucceeds;
        opened.clear();
        rating.openRatingsPageInAppStore();
        // Leaves time for a second, delayed opening to arrive before the calls are counted.
        testsupport::spinEventLoop(std::chrono::milliseconds(50));
        EXPECT_EQ(opened.size(), c.opens);
        // first() must not be called on an empty list, and the case without a page leaves it
        // empty.
        if (c.opens) {
            EXPECT_EQ(opened.first(), page);
        }
        EXPECT_EQ(rating.ratedThisVersion(), c.rated);
        if (!c.log.isEmpty()) {
            // The recorder keeps the messages of earlier cases too, so the text is searched for in
            // the whole list; the two expected messages differ, so one cannot pass for the other.
            EXPECT_TRUE(logTexts().contains(c.log)) << logTexts().join('\n').toStdString();
        }
    }
}

} // namespace
