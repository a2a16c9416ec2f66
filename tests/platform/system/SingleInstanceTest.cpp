// One instance per session over a private D-Bus session bus: the first start owns the name, a later one hands
// its arguments over as they are, hand-overs beyond the limits or of another shape never reach the
// application, and without a bus a start runs alone.
#include "platform/system/SingleInstance.h"
#include "TestSupport.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <memory>

namespace {

using platform::SingleInstance;
using platform::SingleInstanceDBus;

// The tests on the private bus claim this one name and address their raw calls to it, so a test
// gets Primary only if the owner from the test before has let go of it.
const QString kService = QStringLiteral("com.zorvane.Nivello2.Test");

// A dbus-daemon of our own for the whole suite.
class SingleInstanceOverDBus : public ::testing::Test
{
protected:
    // Runs once, before the first test of the suite. When the daemon cannot be started or prints
    // nothing, `address` stays empty and SetUp() skips the tests instead of failing them.
    static void SetUpTestSuite()
    {
        daemon = new QProcess;
        // With --nofork the daemon stays a direct child of this process, so the kill() in
        // TearDownTestSuite() reaches it. --print-address puts the address on standard output,
        // where it is read below.
        daemon->start(QStringLiteral("dbus-daemon"),
            { QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address") });
        if (!daemon->waitForStarted(5000))
            return;
        // Waits at most 50 times 100 ms, about five seconds, and stops once a whole line is there
        // rather than at its first bytes.
        for (int i = 0; i < 50 && !daemon->canReadLine(); ++i)
            daemon->waitForReadyRead(100);
        address = QString::fromLocal8Bit(daemon->readLine()).trimmed();
    }
    static void TearDownTestSuite()
    {
        daemon->kill();
        daemon->waitForFinished(2000);
        delete daemon;
        daemon = nullptr;
    }

    void SetUp() override
    {
        if (address.isEmpty())
            GTEST_SKIP() << "no dbus-daemon here";
    }
    void TearDown() override
    {
        // Qt keeps connections by name for the whole process, and the tests reuse names such as
        // "first" and "peer". Without this the next test would be given the old connection back.
        for (const QString &name : std::as_const(connections))
            QDBusConnection::disconnectFromBus(name);
    }

    // A connection of its own, as another process would have.
    QDBusConnection connect(const QString &name)
    {
        // Noted for TearDown(). Within a test the names have to differ: connectToBus() with a
        // known name returns the existing connection, and two instances on it would be one client
        // to the bus.
        connections << name;
        return QDBusConnection::connectToBus(address, name);
    }

    // A raw call of the hand-over method with `arguments` as they are, past the sender's own checks.
    static QDBusMessage callHandOver(QDBusConnection bus, const QVariantList &arguments)
    {
        QDBusMessage call
            = QDBusMessage::createMethodCall(kService, QString::fromLatin1(SingleInstanceDBus::kObjectPath),
                QString::fromLatin1(SingleInstanceDBus::kInterface), QString::fromLatin1(SingleInstanceDBus::kMethod));
        call.setArguments(arguments);
        // BlockWithGui keeps the event loop running during the wait. The instance that answers
        // lives in this same thread, so a plain blocking call would hold up the very reply it
        // waits for. A timeout after 5 s also comes back as an error message.
        return bus.call(call, QDBus::BlockWithGui, 5000);
    }

    static inline QProcess *daemon = nullptr;
    static inline QString address;
    QStringList connections;
};

// Everything the instance was handed, in order.
struct Received
{
    // One entry for each hand-over, so an empty argument list still counts as one.
    QList<QStringList> handOvers;
    void listen(SingleInstance &instance)
    {
        QObject::connect(&instance, &SingleInstance::argumentsHandedOver,
            [this](const QStringList &arguments) { handOvers << arguments; });
    }
};

} // namespace

TEST_F(SingleInstanceOverDBus, TheFirstStartOwnsTheNameAndALaterOneHandsItsArgumentsOverAsTheyAre)
{
    SingleInstanceDBus first(connect(QStringLiteral("first")), kService);
    ASSERT_EQ(first.claim({}), SingleInstance::Claim::Primary);
    Received received;
    received.listen(first);

    // A file that would appear if a shell ever expanded the `$(touch ...)` or backtick argument
    // below; the test ends this part by checking that it does not exist.
    const QString marker = testsupport::testHome() + QStringLiteral("/ran");
    const QStringList arguments { QStringLiteral("zorvanenivello2://launchedAtLogin"),
        QStringLiteral("/home/u/My Files/a;b.txt"), QStringLiteral("/tmp/$(touch ") + marker + QStringLiteral(")"),
        QStringLiteral("/tmp/`touch ") + marker + QStringLiteral("`"), QStringLiteral("--help"),
        QStringLiteral("/home/u/line\nbreak"), QStringLiteral("/home/u/Ünïcødé ✓") };
    SingleInstanceDBus second(connect(QStringLiteral("second")), kService);
    EXPECT_EQ(second.claim(arguments), SingleInstance::Claim::HandedOver);
    // The signal arrives through the event loop, which waitFor() keeps running.
    ASSERT_TRUE(testsupport::waitFor([&] { return !received.handOvers.isEmpty(); }));
    EXPECT_EQ(received.handOvers, QList<QStringList> { arguments });
    EXPECT_FALSE(QFileInfo::exists(marker));

    // A start without arguments hands over an empty list (the reopen).
    SingleInstanceDBus third(connect(QStringLiteral("third")), kService);
    EXPECT_EQ(third.claim({}), SingleInstance::Claim::HandedOver);
    // Waits for the second entry: the first hand-over is still in the list, so a check for "not
    // empty" would pass at once.
    ASSERT_TRUE(testsupport::waitFor([&] { return received.handOvers.size() == 2; }));
    EXPECT_EQ(received.handOvers.last(), QStringList());
}

TEST_F(SingleInstanceOverDBus, AHandOverBeyondTheLimitsIsRefusedWhole)
{
    SingleInstanceDBus first(connect(QStringLiteral("first")), kService);
    ASSERT_EQ(first.claim({}), SingleInstance::Claim::Primary);
    Received received;
    received.listen(first);
    QDBusConnection peer = connect(QStringLiteral("peer"));

    // Exactly at the limit, as 'a' is one byte in UTF-8. One more character makes it too long.
    const QString longest(SingleInstance::kMaximumArgumentBytes, QLatin1Char('a'));
    // A good argument stands beside a bad one in two of the cases, so that a receiver dropping
    // just the bad one would be noticed. For the UTF-8 case, take a limit of 10: 10 / 2 + 1 gives
    // 6 characters, which are 6 UTF-16 units but 12 bytes.
    const struct
    {
        const char *name;
        QStringList arguments;
    } cases[] = {
        { "too many arguments", QStringList(SingleInstance::kMaximumArguments + 1, QStringLiteral("/a")) },
        { "one argument too long", { QStringLiteral("/ok"), longest + QLatin1Char('a') } },
        // Within the byte limit in UTF-16 units, beyond it in UTF-8.
        { "one argument too long in UTF-8", { QString(SingleInstance::kMaximumArgumentBytes / 2 + 1, QChar(0x00E9)) } },
        { "too much altogether",
            QStringList(SingleInstance::kMaximumHandOverBytes / SingleInstance::kMaximumArgumentBytes + 1, longest) },
        { "an empty argument", { QStringLiteral("/a"), QString() } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The same rule is checked twice: in the static predicate, and at the receiver, which gets
        // the list by a raw call that no sender has looked at.
        EXPECT_FALSE(SingleInstance::isAcceptableHandOver(c.arguments));
        const QDBusMessage answer = callHandOver(peer, { c.arguments });
        EXPECT_EQ(answer.type(), QDBusMessage::ErrorMessage);
        EXPECT_EQ(answer.errorName(), QString::fromLatin1(SingleInstanceDBus::kRefusedError));
    }
    // The largest acceptable hand-over goes through.
    const QStringList largest(SingleInstance::kMaximumHandOverBytes / SingleInstance::kMaximumArgumentBytes, longest);
    EXPECT_EQ(callHandOver(peer, { largest }).type(), QDBusMessage::ReplyMessage);
    ASSERT_TRUE(testsupport::waitFor([&] { return !received.handOvers.isEmpty(); }));
    // One entry in total also shows that none of the refused lists above was passed on.
    EXPECT_EQ(received.handOvers, QList<QStringList> { largest });

    // A later start with too much says so and does not send it.
    SingleInstanceDBus second(connect(QStringLiteral("second")), kService);
    EXPECT_EQ(second.claim({ QString() }), SingleInstance::Claim::Failed);
    EXPECT_FALSE(second.errorString().isEmpty());
    // Something that must not arrive cannot be waited for, so the loop runs for a short while to
    // give a wrong delivery the chance to show up.
    testsupport::spinEventLoop(std::chrono::milliseconds(50));
    EXPECT_EQ(received.handOvers.size(), 1);
}

TEST_F(SingleInstanceOverDBus, ACallOfAnotherShapeNeverReachesTheApplication)
{
    SingleInstanceDBus first(connect(QStringLiteral("first")), kService);
    ASSERT_EQ(first.claim({}), SingleInstance::Claim::Primary);
    Received received;
    received.listen(first);
    QDBusConnection peer = connect(QStringLiteral("peer"));

    // The method takes one list of strings. These are a bare string, a list of numbers, two lists,
    // and no argument at all.
    const QVariantList shapes[] = {
        { QStringLiteral("/one/string") },
        { QVariant::fromValue(QList<int> { 1, 2 }) },
        { QStringList { QStringLiteral("/a") }, QStringList { QStringLiteral("/b") } },
        {},
    };
    for (const QVariantList &shape : shapes) {
        const QDBusMessage answer = callHandOver(peer, shape);
        EXPECT_EQ(answer.type(), QDBusMessage::ErrorMessage) << answer.signature().toStdString();
    }
    // A good call afterwards is the only thing the application hears.
    EXPECT_EQ(callHandOver(peer, { QStringList { QStringLiteral("/ok") } }).type(), QDBusMessage::ReplyMessage);
    ASSERT_TRUE(testsupport::waitFor([&] { return !received.handOvers.isEmpty(); }));
    EXPECT_EQ(received.handOvers, QList<QStringList> { QStringList { QStringLiteral("/ok") } });
}

TEST_F(SingleInstanceOverDBus, AStartAfterTheInstanceEndedBecomesTheInstance)
{
    auto first = std::make_unique<SingleInstanceDBus>(connect(QStringLiteral("first")), kService);
    ASSERT_EQ(first->claim({}), SingleInstance::Claim::Primary);
    // The connection "first" stays open until TearDown(), so the name has to be released by the
    // instance's destructor and not by a client leaving the bus.
    first.reset();

    SingleInstanceDBus next(connect(QStringLiteral("next")), kService);
    EXPECT_EQ(next.claim({ QStringLiteral("/a") }), SingleInstance::Claim::Primary);
}

// Not a test of the fixture: it needs no daemon and so also runs where the others are skipped.
TEST(SingleInstance, WithoutASessionBusTheStartRunsAlone)
{
    const QString name = QStringLiteral("no-bus");
    {
        QDBusConnection none = QDBusConnection::connectToBus(
            QStringLiteral("unix:path=") + testsupport::testHome() + QStringLiteral("/no-such-bus"), name);
        ASSERT_FALSE(none.isConnected());
        SingleInstanceDBus instance(none, kService);
        // The inner block drops the handles to the connection before disconnectFromBus(), which
        // closes nothing while a copy is still held.
        EXPECT_EQ(instance.claim({ QStringLiteral("/a") }), SingleInstance::Claim::OnlyInstance);
    }
    QDBusConnection::disconnectFromBus(name);
}
