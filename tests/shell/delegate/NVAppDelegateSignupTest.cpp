// What the launch and the opening of the gate do for the e-mail sign-up and the rating prompt.
#include "../LoopbackHttpServer.h"
#include "AppDelegateTestSupport.h"
#include "depot/sourcelist/NVSourceListItemsModel.h"
#include "shell/rating/iRate.h"
#include "shell/signup/QBEmailSubscriber.h"

#include <QUrlQuery>

namespace {

using namespace appdelegatetest;

// Runs the delegate's launch against a loopback HTTP server and checks what is sent and stored.
// The fixture points the subscriber at that server before a test launches; each test then sets up
// its stored defaults or vault, launches, and looks at the server's recorded targets or at the
// shared rating object. Alerts are answered with their cancel code, so none waits for a person.
class ScriptedPresenter final : public NVAlertPresenter
{
public:
    NVAlertResponse runAlert(const NVAlert &alert) override { return { alert.cancelAnswerCode(), false }; }
    std::optional<QString> chooseFolder(const QString &) override { return std::nullopt; }
};

class NVAppDelegateSignupTest : public AppDelegateFixture
{
protected:
    void SetUp() override
    {
        setUpDelegate(std::make_shared<ScriptedPresenter>(), false);
        QBEmailSubscriber::setBaseURLForTesting(server.url());
        QBEmailSubscriber::setAllowsLoopbackHttpForTesting(true);
    }

    static platform::UserDefaults &defaults() { return platform::UserDefaults::standardUserDefaults(); }

    LoopbackHttpServer server;
};

TEST_F(NVAppDelegateSignupTest, ALaunchSendsAPendingSignUpAgain)
{
    // Both values must be stored before the launch, which is what acts on them.
    defaults().setBool(true, QString::fromLatin1(kQBSubscribeOnNextLaunch));
    defaults().setObject(QStringLiteral("anna+news@example.com"), QString::fromLatin1(kQBSubscriptionEmail));
    launch();

    // The flag going false is the signal to look at the server; the size check then keeps first()
    // off an empty list.
    ASSERT_TRUE(
        testsupport::waitFor([] { return !defaults().boolForKey(QString::fromLatin1(kQBSubscribeOnNextLaunch)); }));
    ASSERT_EQ(server.targets.size(), 1);
    // Full decoding turns %40 into @ and %2B into +, and QUrlQuery leaves a bare + alone.
    EXPECT_EQ(QUrlQuery(QUrl(QString::fromLatin1(server.targets.first())))
                  .queryItemValue(QStringLiteral("email"), QUrl::FullyDecoded),
        QStringLiteral("anna+news@example.com"));
}

TEST_F(NVAppDelegateSignupTest, ALaunchWithoutAPendingSignUpSendsNothing)
{
    // An address without the flag: a stored address alone must not cause a request.
    defaults().setObject(QStringLiteral("anna@example.com"), QString::fromLatin1(kQBSubscriptionEmail));
    launch();
    runQueuedWork();
    // Absence gives no event to wait for, so a late request gets 100 ms to arrive.
    testsupport::spinEventLoop(std::chrono::milliseconds(100));
    EXPECT_TRUE(server.targets.isEmpty());
}

// Every opening of the gate gives the rating prompt its delegate again; none of its statistics is touched.
TEST_F(NVAppDelegateSignupTest, EveryUnlockConfiguresTheRatingPromptAndStoresNothing)
{
    makePrimaryVault();
    launch();
    const QStringList ratingKeys = { QString::fromLatin1(kiRateFirstUsedKey), QString::fromLatin1(kiRateUseCountKey),
        QString::fromLatin1(kiRateEventCountKey), QString::fromLatin1(kiRateRatedVersionKey),
        QString::fromLatin1(kiRateDeclinedVersionKey), QString::fromLatin1(kiRateLastVersionUsedKey),
        QString::fromLatin1(kiRateLastRemindedKey) };
    for (int round = 0; round < 2; ++round) {
        unlockAndSettle();
        EXPECT_EQ(iRate::sharedInstance().delegate(), delegate.get());
        EXPECT_EQ(iRate::sharedInstance().appStoreID(), 0u);
        // Locking again makes the second round's unlock a real opening.
        NVPasswordLockManager::sharedInstance().setLocked(true);
        runQueuedWork();
    }
    // Even a stored 0 would be valid and fail here.
    for (const QString &key : ratingKeys)
        EXPECT_FALSE(defaults().objectForKey(key).isValid()) << key.toStdString();
    // The shared rating object outlives the delegate, so it must drop its pointer.
    delegate.reset();
    EXPECT_EQ(iRate::sharedInstance().delegate(), nullptr) << "no pointer to a delegate that is gone";
}

} // namespace
