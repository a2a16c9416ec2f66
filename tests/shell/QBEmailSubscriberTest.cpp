// The e-mail sign-up against a small HTTP server of the test's own on 127.0.0.1: what the request carries, which
// answers end the retry, and what is stored and logged on the way.
#include "shell/signup/QBEmailSubscriber.h"

#include "../foundation/LogTestSupport.h"
#include "LoopbackHttpServer.h"
#include "TestSupport.h"
#include "foundation/logging/DDLog.h"
#include "hiding/NVPreferences.h"
#include "platform/devservices/WebAccess.h"
#include "platform/system/UserDefaults.h"
#include "shell/tutorial/QBTutorialScriptBridge.h"
#include "shell/tutorial/QBTutorialWindowController.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace {

// Signs addresses up through the one shared subscriber and checks the request that reaches a
// loopback server, the result given by subscriptionFinished, and what is left in the user defaults
// and the log. Two stored values carry a sign-up from one launch to the next: the address and a
// flag that a retry is pending. subscribeEmail returns false for a refused address and otherwise
// stores it and sends; a 2xx answer clears the flag, and subscribeAgainIfNeeded sends again while
// it is set. As the subscriber outlives each fixture, this hook clears its state and both test
// overrides.
const testsupport::ResetHook subscriberReset([] {
    QBEmailSubscriber::sharedInstance().resetForTesting();
    QBEmailSubscriber::setBaseURLForTesting(std::nullopt);
    QBEmailSubscriber::setAllowsLoopbackHttpForTesting(false);
});

platform::UserDefaults &defaults()
{
    return platform::UserDefaults::standardUserDefaults();
}

bool retryPending()
{
    return defaults().boolForKey(QString::fromLatin1(kQBSubscribeOnNextLaunch));
}

// Null, not just empty, when nothing is stored; the test for refused text depends on that.
QString storedAddress()
{
    return defaults().stringForKey(QString::fromLatin1(kQBSubscriptionEmail));
}

class QBEmailSubscriberTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The server speaks plain http, which is not a usable sign-up address by itself, so the
        // loopback allowance on the next line is needed as well.
        QBEmailSubscriber::setBaseURLForTesting(server.url());
        QBEmailSubscriber::setAllowsLoopbackHttpForTesting(true);
        DDLog::addLogger(logger);
    }
    void TearDown() override { DDLog::removeLogger(logger); }

    // Signs `address` up and waits for the answer; whether it ended the retry.
    std::optional<bool> subscribeAndWait(const QString &address)
    {
        // The spy is connected before the call, because a request that fails at once emits the
        // signal inside subscribeEmail and would otherwise be missed.
        QSignalSpy finished(&subscriber, &QBEmailSubscriber::subscriptionFinished);
        // The result has three outcomes: true for a sign-up that was taken, false for one that
        // failed, and nullopt when the address was refused here or no answer came within ten
        // seconds.
        if (!subscriber.subscribeEmail(address))
            return std::nullopt;
        // A request that cannot go out fails before subscribeEmail returns.
        if (finished.isEmpty() && !finished.wait(10000))
            return std::nullopt;
        return finished.takeFirst().value(0).toBool();
    }

    QStringList logTexts() const
    {
        // Flushed first, so that lines still on their way reach the logger before its texts are
        // read.
        DDLog::flushLog();
        return logger->texts();
    }

    QBEmailSubscriber &subscriber = QBEmailSubscriber::sharedInstance();
    // One server for each test, so `targets` starts empty and its index is the number of the
    // request within the test.
    LoopbackHttpServer server;
    std::shared_ptr<logtest::RecordingLogger> logger = std::make_shared<logtest::RecordingLogger>();
};

// Characters with a meaning in a query travel inside the one value: none adds, ends or changes a parameter.
TEST_F(QBEmailSubscriberTest, TheWholeAddressIsOneQueryValueWhateverItHolds)
{
    // Each address holds something a query could misread: a plus that may decode to a space, an
    // ampersand or equals sign that splits parameters, a hash that starts a fragment, a percent
    // escape, and letters outside ASCII.
    const QStringList addresses = {
        QStringLiteral("anna+news@example.com"),
        QStringLiteral("x&admin=1@example.com"),
        QStringLiteral("x#frag@example.com"),
        QStringLiteral("100%41off@example.com"),
        QStringLiteral("a=b@example.org"),
        QStringLiteral("jörg@bücher.de"),
    };
    const QStringList expectedKeys = { QStringLiteral("email"), QStringLiteral("product"), QStringLiteral("version"),
        QStringLiteral("user"), QStringLiteral("OS"), QStringLiteral("lang") };
    for (qsizetype i = 0; i < addresses.size(); ++i) {
        const QString &address = addresses.at(i);
        SCOPED_TRACE(address.toStdString());
        ASSERT_EQ(subscribeAndWait(address), std::optional<bool>(true));
        // The server keeps the earlier requests, so after round i it holds i + 1 and the newest is
        // at index i.
        ASSERT_EQ(server.targets.size(), i + 1);
        // StrictMode does not repair a badly encoded target, so a stray character shows up as a
        // failure instead of being corrected while parsing.
        const QUrl received(QString::fromLatin1(server.targets.at(i)), QUrl::StrictMode);
        EXPECT_EQ(received.path(), QStringLiteral("/news/backend/nivello2signup"));
        // A bare "#" would end the query here and push the rest of the address, and the parameters
        // after it, into the fragment.
        EXPECT_TRUE(received.fragment().isEmpty());
        const QUrlQuery query(received);
        QStringList keys;
        for (const auto &item : query.queryItems())
            keys << item.first;
        EXPECT_EQ(keys, expectedKeys);
        // Decoding once must give back the typed text. "100%41off" has to travel with its percent
        // sign escaped, as "100%2541off"; sent as typed it would arrive as "100Aoff".
        EXPECT_EQ(query.queryItemValue(QStringLiteral("email"), QUrl::FullyDecoded), address);
        EXPECT_EQ(storedAddress(), address);
    }
}

TEST_F(QBEmailSubscriberTest, TheTrackingParametersFollowTheAddress)
{
    ASSERT_EQ(subscribeAndWait(QStringLiteral("anna@example.com")), std::optional<bool>(true));
    ASSERT_EQ(server.targets.size(), 1);
    // Compared as raw bytes, which fixes the encoding itself: the at sign goes out as "%40", and
    // the tracking parameters are joined on unchanged after one "&".
    EXPECT_EQ(server.targets.first(),
        "/news/backend/nivello2signup?email=anna%40example.com&"
            + NVPreferences::sharedInstance().defaultTrackingParameters().toUtf8());
}

TEST_F(QBEmailSubscriberTest, OnlyTextThatCanBeAnAddressIsAccepted)
{
    // The refused texts cover the edges of the rule: a domain without a dot, empty or repeated
    // parts, a second at sign, spaces and line breaks, display-name forms, a label starting with a
    // hyphen, a last label of digits, and an underscore in the domain. The last case has 65
    // letters before the at sign, one above the limit of 64 for a mail address's local part.
    const std::vector<std::pair<QString, bool>> cases = {
        { QStringLiteral("anna@example.com"), true },
        { QStringLiteral("anna.b+tag@mail.example.co.uk"), true },
        { QStringLiteral("o'brien@example.ie"), true },
        { QStringLiteral("jörg@bücher.de"), true },
        { QString(), false },
        { QStringLiteral("anna"), false },
        { QStringLiteral("anna@localhost"), false },
        { QStringLiteral("@example.com"), false },
        { QStringLiteral("anna@"), false },
        { QStringLiteral("anna@@example.com"), false },
        { QStringLiteral("an@na@example.com"), false },
        { QStringLiteral("an na@example.com"), false },
        { QStringLiteral("anna@example.com\r\nX-Other: 1"), false },
        { QStringLiteral("<anna@example.com>"), false },
        { QStringLiteral("Anna <anna@example.com>"), false },
        { QStringLiteral(".anna@example.com"), false },
        { QStringLiteral("an..na@example.com"), false },
        { QStringLiteral("anna@-example.com"), false },
        { QStringLiteral("anna@example..com"), false },
        { QStringLiteral("anna@example.123"), false },
        { QStringLiteral("anna@exa_mple.com"), false },
        { QString(65, QLatin1Char('a')) + QStringLiteral("@example.com"), false },
    };
    for (const auto &[text, plausible] : cases)
        EXPECT_EQ(QBEmailSubscriber::isPlausibleEmailAddress(text), plausible) << text.toStdString();
}

TEST_F(QBEmailSubscriberTest, RefusedTextIsNeitherStoredNorSent)
{
    EXPECT_FALSE(subscriber.subscribeEmail(QStringLiteral("x&admin=1")));
    // Gives the event loop time to deliver a request, since an empty list right after the call
    // would prove nothing.
    testsupport::spinEventLoop(std::chrono::milliseconds(100));
    EXPECT_TRUE(server.targets.isEmpty());
    EXPECT_TRUE(storedAddress().isNull());
    EXPECT_FALSE(retryPending());
}

// Only an answer that took the sign-up ends the retry; any other keeps it pending and says why in the log,
// without the address.
TEST_F(QBEmailSubscriberTest, OnlyA2xxAnswerEndsTheRetry)
{
    const std::vector<std::pair<int, bool>> cases
        = { { 200, true }, { 204, true }, { 302, false }, { 404, false }, { 500, false }, { 503, false } };
    for (const auto &[status, succeeds] : cases) {
        SCOPED_TRACE(status);
        // The flag starts at the opposite of what is expected, so the answer has to change it: for
        // 200 it starts true and must be cleared, for 404 it starts false and must be set.
        defaults().setBool(!succeeds, QString::fromLatin1(kQBSubscribeOnNextLaunch));
        // The init-capture copies the value, because a structured binding cannot be captured
        // directly before C++20 and the server calls the lambda later.
        server.status = [status = status](qsizetype) { return status; };
        ASSERT_EQ(subscribeAndWait(QStringLiteral("anna+x@example.com")), std::optional<bool>(succeeds));
        EXPECT_EQ(retryPending(), !succeeds);
        EXPECT_EQ(storedAddress(), QStringLiteral("anna+x@example.com"));
        const QString failure = QStringLiteral("Subscribe connection failed with error: the server answered with "
                                               "HTTP status %1")
                                    .arg(status);
        // contains() on a QStringList looks for a whole line, and each status occurs once in the
        // cases, so lines logged in earlier rounds cannot satisfy this check.
        EXPECT_EQ(logTexts().contains(failure), !succeeds) << logTexts().join('\n').toStdString();
    }
    for (const QString &line : logTexts())
        EXPECT_FALSE(line.contains(QStringLiteral("anna"))) << line.toStdString();
}

TEST_F(QBEmailSubscriberTest, ANetworkFailureIsLoggedAndLeavesTheRetryPending)
{
    // With the server closed, the base address set in SetUp still points at its port, so the
    // request goes out and fails on the network instead of getting a status.
    server.close();
    ASSERT_EQ(subscribeAndWait(QStringLiteral("anna@example.com")), std::optional<bool>(false));
    EXPECT_TRUE(retryPending());
    EXPECT_EQ(storedAddress(), QStringLiteral("anna@example.com"));
    // filter() keeps the lines holding this text, so the count also shows that one failure is not
    // logged twice.
    const QStringList failures = logTexts().filter(QStringLiteral("Subscribe connection failed with error: "));
    ASSERT_EQ(failures.size(), 1) << logTexts().join('\n').toStdString();
    EXPECT_FALSE(failures.first().contains(QStringLiteral("anna"))) << failures.first().toStdString();
}

// Without the module of the web requests nothing is sent, the failure is logged with its reason and the sign-up
// waits for a later run; with the module back the next one goes.
TEST_F(QBEmailSubscriberTest, WithoutTheWebAccessModuleTheSignUpStaysPending)
{
    platform::webaccess::setModulePathForTesting(QStringLiteral("/nonexistent/nivello-webaccess.so"));
    // The guard restores the module path even when an ASSERT below leaves the test early;
    // otherwise the later tests would run without the module.
    const auto restore = qScopeGuard([] { platform::webaccess::setModulePathForTesting(std::nullopt); });
    // False and not nullopt: the address is still accepted and kept, and the failure comes through
    // the signal like any other.
    ASSERT_EQ(subscribeAndWait(QStringLiteral("anna@example.com")), std::optional<bool>(false));
    EXPECT_TRUE(retryPending());
    EXPECT_EQ(storedAddress(), QStringLiteral("anna@example.com"));
    EXPECT_TRUE(server.targets.isEmpty());
    const QStringList failures = logTexts().filter(QStringLiteral("Subscribe connection failed with error: "));
    ASSERT_EQ(failures.size(), 1) << logTexts().join('\n').toStdString();
    EXPECT_TRUE(failures.first().contains(QStringLiteral("/nonexistent/"))) << failures.first().toStdString();

    platform::webaccess::setModulePathForTesting(std::nullopt);
    ASSERT_EQ(subscribeAndWait(QStringLiteral("anna@example.com")), std::optional<bool>(true));
    EXPECT_FALSE(retryPending());
    // One target after two sign-ups shows that the first did not reach the server, not even late.
    EXPECT_EQ(server.targets.size(), 1);
}

// A build without a usable sign-up address (none, or one that is not https) offers no sign-up: an address is
// neither taken, kept nor sent, nothing is left to retry, and nothing is logged at every start. What an earlier
// build kept goes at the next launch, with one line.
TEST_F(QBEmailSubscriberTest, WithoutAUsableSignUpAddressNothingIsTakenKeptSentOrRetried)
{
    // The flag beside each address is the loopback allowance. Plain http fails without it, and ftp
    // on the loopback fails with it, so the allowance does not open the way to other schemes.
    const std::vector<std::pair<QUrl, bool>> cases = {
        { QUrl(), true },
        { server.url(), false }, // plain http
        { QUrl(QStringLiteral("ftp://127.0.0.1/")), true },
    };
    const QString dropped
        = QStringLiteral("E-mail sign-up: this build has no sign-up address; the pending sign-up is dropped.");
    for (const auto &[base, loopbackHttp] : cases) {
        SCOPED_TRACE(base.toString().toStdString());
        // The logger gathers lines over all rounds, so the check at the end of each round looks
        // just at those added since here.
        const qsizetype linesBefore = logTexts().size();
        QBEmailSubscriber::setBaseURLForTesting(base);
        QBEmailSubscriber::setAllowsLoopbackHttpForTesting(loopbackHttp);
        EXPECT_FALSE(QBEmailSubscriber::isSignUpOffered());

        EXPECT_FALSE(subscriber.subscribeEmail(QStringLiteral("anna@example.com")));
        EXPECT_FALSE(retryPending());
        // Checks that the key holds no value at all, which is stricter than an empty address.
        EXPECT_FALSE(defaults().objectForKey(QString::fromLatin1(kQBSubscriptionEmail)).isValid());

        // Written directly to the defaults, since subscribeEmail has just refused to store
        // anything; this is the state an earlier build would leave.
        defaults().setBool(true, QString::fromLatin1(kQBSubscribeOnNextLaunch));
        defaults().setObject(QStringLiteral("anna@example.com"), QString::fromLatin1(kQBSubscriptionEmail));
        // The first call removes both values and logs the line, and the second finds nothing
        // pending and stays silent, so two launches give one line.
        for (int launch = 0; launch < 2; ++launch)
            subscriber.subscribeAgainIfNeeded();
        EXPECT_FALSE(defaults().objectForKey(QString::fromLatin1(kQBSubscribeOnNextLaunch)).isValid());
        EXPECT_FALSE(defaults().objectForKey(QString::fromLatin1(kQBSubscriptionEmail)).isValid());
        // The exact list also shows that the refused subscribeEmail above logged nothing.
        EXPECT_EQ(logTexts().mid(linesBefore), QStringList { dropped });
    }
    testsupport::spinEventLoop(std::chrono::milliseconds(100));
    EXPECT_TRUE(server.targets.isEmpty());

    // With a usable address back, the offer returns at once, so the answer follows the present
    // settings and is not kept from an earlier call.
    QBEmailSubscriber::setBaseURLForTesting(server.url());
    QBEmailSubscriber::setAllowsLoopbackHttpForTesting(true);
    EXPECT_TRUE(QBEmailSubscriber::isSignUpOffered());
}

// The earlier request is aborted: its answer, however late and whatever it says, no longer changes anything.
TEST_F(QBEmailSubscriberTest, ANewSignUpAbortsTheEarlierSoItsLateAnswerChangesNothing)
{
    // nullopt leaves the first request unanswered, so it is still open when the second starts. The
    // return type is written out because nullopt and 500 would otherwise be deduced as different
    // types.
    server.status = [](qsizetype index) -> std::optional<int> {
        if (index == 0)
            return std::nullopt;
        return 500;
    };
    QSignalSpy finished(&subscriber, &QBEmailSubscriber::subscriptionFinished);
    ASSERT_TRUE(subscriber.subscribeEmail(QStringLiteral("old@example.com")));
    // The first request must have arrived before the next sign-up aborts it; otherwise the second
    // one could become index 0 and be the one held.
    ASSERT_TRUE(testsupport::waitFor([&] { return server.targets.size() == 1; }));
    ASSERT_TRUE(subscriber.subscribeEmail(QStringLiteral("new@example.com")));
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_EQ(finished.takeFirst().value(0).toBool(), false);

    // The earlier request was cancelled, not merely forgotten: its connection is closed.
    EXPECT_TRUE(testsupport::waitFor([&] { return !server.isHeldOpen(0); }));
    (void)server.answer(0, 200);
    // Time for the late 200 to have an effect. Had it counted, it would have cleared the retry
    // that the second request's 500 left pending.
    testsupport::spinEventLoop(std::chrono::milliseconds(300));
    // Also shows that the abort gave no signal of its own: one was taken above, and a second would
    // still be here.
    EXPECT_TRUE(finished.isEmpty());
    EXPECT_TRUE(retryPending());
    EXPECT_EQ(storedAddress(), QStringLiteral("new@example.com"));
    EXPECT_EQ(subscriber.userEmail(), QStringLiteral("new@example.com"));
}

TEST_F(QBEmailSubscriberTest, APendingSignUpIsSentAgainUntilOneIsTaken)
{
    defaults().setBool(true, QString::fromLatin1(kQBSubscribeOnNextLaunch));
    defaults().setObject(QStringLiteral("anna+x@example.com"), QString::fromLatin1(kQBSubscriptionEmail));
    // The first request is turned down and keeps the flag, the second is taken and clears it.
    server.status = [](qsizetype index) { return index == 0 ? 503 : 200; };

    for (int launch = 0; launch < 3; ++launch) {
        QSignalSpy finished(&subscriber, &QBEmailSubscriber::subscriptionFinished);
        subscriber.subscribeAgainIfNeeded();
        // The third call sends nothing and so gives no signal; waiting for one would just use up
        // the ten seconds.
        if (launch < 2) {
            ASSERT_TRUE(finished.wait(10000));
        }
    }
    testsupport::spinEventLoop(std::chrono::milliseconds(100));
    ASSERT_EQ(server.targets.size(), 2) << "the third launch has nothing left to send";
    // The resent address comes from the defaults, so both requests are checked to see that storing
    // and reading back left its plus sign intact.
    for (const QByteArray &target : server.targets)
        EXPECT_EQ(
            QUrlQuery(QUrl(QString::fromLatin1(target))).queryItemValue(QStringLiteral("email"), QUrl::FullyDecoded),
            QStringLiteral("anna+x@example.com"));
    EXPECT_FALSE(retryPending());
}

// A stored text that is no address (edited by hand, say) would be retried at every launch for ever.
TEST_F(QBEmailSubscriberTest, AStoredTextThatIsNoAddressEndsTheRetry)
{
    defaults().setBool(true, QString::fromLatin1(kQBSubscribeOnNextLaunch));
    defaults().setObject(QStringLiteral("not an address"), QString::fromLatin1(kQBSubscriptionEmail));
    // No wait for the signal: the stored text is refused before a request is made, and the flag is
    // cleared all the same.
    subscriber.subscribeAgainIfNeeded();
    testsupport::spinEventLoop(std::chrono::milliseconds(100));
    EXPECT_TRUE(server.targets.isEmpty());
    EXPECT_FALSE(retryPending());
}

// The tutorial's last page reaches the subscriber through the pages' bridge, which tells it whether to ask.
TEST_F(QBEmailSubscriberTest, TheTutorialsBridgeSignsTheTypedAddressUp)
{
    QBTutorialWindowController controller;
    auto *bridge = new QBTutorialScriptBridge(&controller);
    EXPECT_TRUE(bridge->offersSignUp());
    // The page gets the refusal as the return value, with no request and no signal, so the spy is
    // needed just for the next call.
    EXPECT_FALSE(bridge->subscribeEmail(QStringLiteral("anna")));
    QSignalSpy finished(&subscriber, &QBEmailSubscriber::subscriptionFinished);
    // The spaces around the typed address are dropped before it is sent; the query value checked
    // below has none.
    EXPECT_TRUE(bridge->subscribeEmail(QStringLiteral("  anna@example.com ")));
    ASSERT_TRUE(finished.wait(10000));
    ASSERT_EQ(server.targets.size(), 1);
    EXPECT_EQ(QUrlQuery(QUrl(QString::fromLatin1(server.targets.first())))
                  .queryItemValue(QStringLiteral("email"), QUrl::FullyDecoded),
        QStringLiteral("anna@example.com"));

    // The same bridge now gives the other answer, so it asks for the present setting at each call
    // and a valid address is refused too.
    QBEmailSubscriber::setBaseURLForTesting(QUrl());
    EXPECT_FALSE(bridge->offersSignUp());
    EXPECT_FALSE(bridge->subscribeEmail(QStringLiteral("anna@example.com")));
}

} // namespace
