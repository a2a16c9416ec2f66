/*
 * Sends desktop events over private buses and counts the signals that the listener makes of them:
 * sleep, power-off, loss of the active session and screen lock. The suite points the process's
 * environment at its own buses, starts a mock logind and adds a session, and sets `ready` only
 * when all of that worked. The test then plays the events one after another, waiting for each
 * count before it goes on, and checks the totals at the end. A separate test needs no bus and
 * replaces the shared listener with a fake.
 */
#include "../PrivateBus.h"
#include "platform/system/SessionEvents.h"
#include "TestSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QProcess>

#include <gtest/gtest.h>

#include <memory>
#include <unistd.h>

using platformtest::PrivateBus;

namespace {

// The system bus with python-dbusmock's logind in place of the real one, a session bus, and one logind
// session "c1" of this user that the listener finds through XDG_SESSION_ID.
class SessionEventsOverDBus : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        systemBus = new PrivateBus;
        sessionBus = new PrivateBus;
        if (!systemBus->start() || !sessionBus->start())
            return;
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", systemBus->address.toLocal8Bit().constData(), 1);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", sessionBus->address.toLocal8Bit().constData(), 1);
        ::setenv("XDG_SESSION_ID", "c1", 1);
        // Must follow the setenv() calls: the child inherits them, and `--system` then leads it to
        // the private bus. Qt also opens systemBus() on first use and keeps it, so an earlier use
        // in this process would stay with another bus.
        logind = new QProcess;
        logind->start(QStringLiteral("/usr/bin/python3"),
            { QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--template"), QStringLiteral("logind"),
                QStringLiteral("--system") });
        const bool up = testsupport::waitFor([] {
            return QDBusConnection::systemBus().interface()->isServiceRegistered(
                QStringLiteral("org.freedesktop.login1"));
        });
        if (!up)
            return;
        QDBusMessage add = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"),
            QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.DBus.Mock"),
            QStringLiteral("AddSession"));
        // getuid() makes the session belong to the user who runs the test. The final true marks it
        // as active, so that the later switch away is a real change.
        add << QStringLiteral("c1") << QStringLiteral("seat0") << quint32(::getuid()) << QStringLiteral("someone")
            << true;
        // An error reply leaves `ready` false, and the tests skip instead of failing for want of a
        // session.
        ready = QDBusConnection::systemBus().call(add).type() == QDBusMessage::ReplyMessage;
    }
    static void TearDownTestSuite()
    {
        if (logind) {
            logind->kill();
            logind->waitForFinished(2000);
        }
        delete logind;
        delete systemBus;
        delete sessionBus;
    }

    void SetUp() override
    {
        if (!ready)
            GTEST_SKIP() << "no private D-Bus with a mock logind here (dbus-daemon, python3-dbusmock)";
    }

    // The interface is a parameter because the test speaks both to the mock's own controls and to
    // the logind interfaces it imitates. Most callers ignore the reply: a failed call shows up as
    // a count that is never reached.
    static QDBusMessage callMock(
        const QString &path, const QString &interface, const QString &method, const QVariantList &args)
    {
        QDBusMessage call
            = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"), path, interface, method);
        call.setArguments(args);
        return QDBusConnection::systemBus().call(call);
    }

    static inline PrivateBus *systemBus = nullptr;
    static inline PrivateBus *sessionBus = nullptr;
    static inline QProcess *logind = nullptr;
    static inline bool ready = false;
};

} // namespace

TEST_F(SessionEventsOverDBus, EachDesktopEventBecomesItsOneSignal)
{
    platform::SessionEventsDBus events;
    EXPECT_EQ(events.sessionPath(), QStringLiteral("/org/freedesktop/login1/session/c1"));
    int sleep = 0, powerOff = 0, resigned = 0, locked = 0;
    QObject::connect(&events, &platform::SessionEvents::willSleep, [&] { ++sleep; });
    QObject::connect(&events, &platform::SessionEvents::willPowerOff, [&] { ++powerOff; });
    QObject::connect(&events, &platform::SessionEvents::sessionDidResignActive, [&] { ++resigned; });
    QObject::connect(&events, &platform::SessionEvents::screenDidLock, [&] { ++locked; });
    const QString manager = QStringLiteral("/org/freedesktop/login1");
    const QString session = QStringLiteral("/org/freedesktop/login1/session/c1");
    const QString mock = QStringLiteral("org.freedesktop.DBus.Mock");

    // The end of a sleep (false) and of a shutdown that was called off are not events.
    for (const bool start : { false, true }) {
        // The inner list is wrapped in a variant so that it travels as one array argument, holding
        // the values of the emitted signal.
        callMock(manager, mock, QStringLiteral("EmitSignal"),
            { QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), QStringLiteral("b"),
                QVariant::fromValue(QVariantList { start }) });
        callMock(manager, mock, QStringLiteral("EmitSignal"),
            { QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForShutdown"),
                QStringLiteral("b"), QVariant::fromValue(QVariantList { start }) });
    }
    // If false were counted too, this could pass at 1 on the way to 2, which is why both counts
    // are checked again at the end.
    EXPECT_TRUE(testsupport::waitFor([&] { return sleep == 1 && powerOff == 1; }));

    callMock(session, QStringLiteral("org.freedesktop.login1.Session"), QStringLiteral("Lock"), {});
    EXPECT_TRUE(testsupport::waitFor([&] { return locked == 1; }));

    // A switch away makes the session inactive; becoming active again is no event.
    for (const bool active : { false, true })
        callMock(session, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"),
            { QStringLiteral("org.freedesktop.login1.Session"), QStringLiteral("Active"),
                QVariant::fromValue(QDBusVariant(active)) });
    // The session was added as active, so false is the switch away and true the return. Counting
    // both would give 2.
    EXPECT_TRUE(testsupport::waitFor([&] { return resigned == 1; }));

    // A screen saver on the session bus, from a peer connection of its own.
    QDBusConnection peer = QDBusConnection::connectToBus(sessionBus->address, QStringLiteral("screensaver-peer"));
    ASSERT_TRUE(peer.isConnected());
    const struct
    {
        const char *path, *interface;
    } savers[] = { { "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver" },
        { "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver" } };
    for (const auto &saver : savers) {
        for (const bool active : { true, false }) {
            // A signal made this way has no destination, so the bus passes it to whoever
            // subscribed to it, as with a real screen saver.
            QDBusMessage signal = QDBusMessage::createSignal(
                QString::fromLatin1(saver.path), QString::fromLatin1(saver.interface), QStringLiteral("ActiveChanged"));
            signal << active;
            peer.send(signal);
        }
    }
    // One lock came from logind and one from each of the two screen savers, which makes 3. Their
    // change back to false must add nothing.
    EXPECT_TRUE(testsupport::waitFor([&] { return locked == 3; }));
    // Leaves time for surplus signals to arrive, so the exact totals below also catch events that
    // were counted twice or by mistake.
    testsupport::spinEventLoop(std::chrono::milliseconds(100));
    EXPECT_EQ(locked, 3);
    EXPECT_EQ(sleep, 1);
    EXPECT_EQ(powerOff, 1);
    EXPECT_EQ(resigned, 1);
    QDBusConnection::disconnectFromBus(QStringLiteral("screensaver-peer"));
}

TEST(SessionEvents, AnInstalledFakeIsTheSharedListener)
{
    platform::SessionEventsFake fake;
    // Has to come before the connect() below, which asks sharedInstance() for the object to listen
    // to.
    platform::SessionEvents::setSharedInstanceForTesting(&fake);
    int locked = 0;
    QObject::connect(
        &platform::SessionEvents::sharedInstance(), &platform::SessionEvents::screenDidLock, [&] { ++locked; });
    fake.sendScreenDidLock();
    // No waiting is needed: sender and receiver share a thread, so the lambda runs inside the
    // emission.
    EXPECT_EQ(locked, 1);
    // `fake` is a local object, so it is taken out of the shared place before it is destroyed;
    // otherwise later users would reach a dead object.
    platform::SessionEvents::setSharedInstanceForTesting(nullptr);
}
