/*
 * Runs the portal and KGlobalAccel hotkey backends against mock D-Bus services and checks what
 * they register, which activations they pass on and how they report refusals. Each test gets a
 * private bus, a mock process on it and one connection, shared by the backend under test and the
 * test's own control calls. Those calls steer the mock; the test then compares the backend's
 * return values, the state read back from the mock and the ids collected from the activated
 * signal. Activations arrive through the event loop, so a test has to wait for them or flush the
 * queue before it checks.
 */
#include "PrivateBus.h"
#include "TestSupport.h"
#include "platform/hotkeys/HotKeyNames.h"
#include "platform/hotkeys/KGlobalAccelHotKeys.h"
#include "platform/hotkeys/PortalGlobalHotKeys.h"
#include "platform/input/KeyCodes.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <memory>

using namespace platform::CocoaModifier;
using platform::HotKeyCombo;
using platform::KGlobalAccelHotKeys;
using platform::PortalGlobalHotKeys;
using platformtest::PrivateBus;

namespace {

// Key codes are Cocoa positions, and the modifiers change names on the way out: Control becomes
// Super and Command becomes Ctrl. So { 4, Control | Command } is "CTRL+LOGO+h" for the portal and
// Meta+Ctrl+H as a Qt key.
const HotKeyCombo kSuperCtrlH { 4, Control | Command };
const HotKeyCombo kSuperCtrlL { 37, Control | Command };

// A private session bus with one python-dbusmock service made from a template beside the tests, and the
// program's own connection to that bus.
class DBusMockFixture : public ::testing::Test
{
protected:
    // GTEST_SKIP and the fatal assertions return from this helper alone, so it has to stay the
    // last step of SetUp(); gtest then leaves out the test body. m_service is set only once the
    // mock owns its name, and control() depends on it.
    void startMock(const char *templateFile, const QString &service)
    {
        if (!m_bus.start())
            GTEST_SKIP() << "dbus-daemon is needed";
        m_connection = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(m_bus.address, QStringLiteral("hotkeys-test")));
        ASSERT_TRUE(m_connection->isConnected());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Without this the mock would inherit the address of the developer's own session bus and
        // claim the service name there.
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus.address);
        m_mock.setProcessEnvironment(environment);
        m_mock.start(QStringLiteral("/usr/bin/python3"),
            { QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--template"),
                QStringLiteral(NIVELLO_HOTKEY_MOCKS "/") + QLatin1String(templateFile) });
        // The process having started is not enough: the backends can talk to the service only once
        // its name is on the bus. If the name does not appear within the wait, the test is skipped
        // rather than failed.
        if (!testsupport::waitFor([&] { return m_connection->interface()->isServiceRegistered(service).value(); }))
            GTEST_SKIP() << "python3-dbusmock is needed";
        m_service = service;
    }

    // Also runs after a skipped or failed SetUp(), so the mock may not have started and
    // m_connection may be null. Our handle is dropped before the named connection is closed,
    // because Qt keeps a connection open while a handle to it remains. The name has to be freed,
    // as the next test connects under the same one.
    void TearDown() override
    {
        m_mock.kill();
        m_mock.waitForFinished(2000);
        m_connection.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("hotkeys-test"));
    }

    // Blocks until the mock answers. A failed call comes back as an error message, so callers that
    // read the arguments check the reply type first.
    QDBusMessage control(const QString &path, const QString &method, const QVariantList &arguments = {})
    {
        QDBusMessage call
            = QDBusMessage::createMethodCall(m_service, path, QStringLiteral("org.freedesktop.DBus.Mock"), method);
        call.setArguments(arguments);
        return m_connection->call(call);
    }

    // The mock's signals come before the reply to the control call that sent them: they are queued by now.
    static void deliverSignals()
    {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }

    // Declared first and so destroyed last, after the connection and the mock process that use the
    // bus.
    PrivateBus m_bus;
    std::unique_ptr<QDBusConnection> m_connection;
    QProcess m_mock;
    QString m_service;
};

class PortalHotKeys : public DBusMockFixture
{
protected:
    void SetUp() override { startMock("portal_mock.py", QStringLiteral("org.freedesktop.portal.Desktop")); }

    // The (id, preferred trigger) pairs of the last binding.
    QList<QPair<QString, QString>> bound()
    {
        const QDBusMessage reply = control(QStringLiteral("/org/freedesktop/portal/desktop"), QStringLiteral("Bound"));
        QList<QPair<QString, QString>> pairs;
        if (reply.type() != QDBusMessage::ReplyMessage)
            return pairs;
        // Has to be const: beginStructure() and the like have a writing and a reading overload,
        // and constness picks the reading one. Each begin call needs its matching end call before
        // the next element is read.
        const QDBusArgument argument = reply.arguments().constFirst().value<QDBusArgument>();
        argument.beginArray();
        while (!argument.atEnd()) {
            QString id;
            QString trigger;
            argument.beginStructure();
            argument >> id >> trigger;
            argument.endStructure();
            pairs.append({ id, trigger });
        }
        argument.endArray();
        return pairs;
    }
};

class KGlobalAccelHotKeysTest : public DBusMockFixture
{
protected:
    void SetUp() override { startMock("kglobalaccel_mock.py", QStringLiteral("org.kde.kglobalaccel")); }

    // Each registered action's key.
    QMap<QString, int> keys()
    {
        const QDBusMessage reply = control(QStringLiteral("/kglobalaccel"), QStringLiteral("Keys"));
        QMap<QString, int> map;
        if (reply.type() != QDBusMessage::ReplyMessage)
            return map;
        const QDBusArgument argument = reply.arguments().constFirst().value<QDBusArgument>();
        argument.beginMap();
        while (!argument.atEnd()) {
            QString action;
            int key = 0;
            argument.beginMapEntry();
            argument >> action >> key;
            argument.endMapEntry();
            map.insert(action, key);
        }
        argument.endMap();
        return map;
    }
};

// 0 stands for a combination without a Qt key, as in the name tests.
int qtKey(HotKeyCombo combo)
{
    return platform::qtKeyCombinationForCombo(combo).value_or(0);
}

} // namespace

TEST_F(PortalHotKeys, BindsBothShortcutsWithTheirTriggersAndAnswersTheirActivation)
{
    ASSERT_TRUE(PortalGlobalHotKeys::isAvailable(*m_connection));
    PortalGlobalHotKeys hotKeys(*m_connection);
    hotKeys.setResponseTimeout(10000);
    QStringList activated;
    QObject::connect(&hotKeys, &platform::GlobalHotKeys::activated, [&](const QString &id) { activated << id; });

    ASSERT_EQ(
        hotKeys.registerHotKey(QStringLiteral("hide-all"), QStringLiteral("Hide all"), kSuperCtrlH), std::nullopt);
    ASSERT_EQ(hotKeys.registerHotKey(QStringLiteral("lock"), QStringLiteral("Lock"), kSuperCtrlL), std::nullopt);
    // The whole set each time, as one session binds once.
    const QList<QPair<QString, QString>> expected { { QStringLiteral("hide-all"), QStringLiteral("CTRL+LOGO+h") },
        { QStringLiteral("lock"), QStringLiteral("CTRL+LOGO+l") } };
    QList<QPair<QString, QString>> got = bound();
    // Sorted so that the order of binding does not matter; "hide-all" comes before "lock", as in
    // the expected list.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expected);
    // What the compositor chose, in its words.
    EXPECT_EQ(hotKeys.assignedTrigger(QStringLiteral("lock")), QStringLiteral("Press CTRL+Meta+l"));

    control(QStringLiteral("/org/freedesktop/portal/desktop"), QStringLiteral("Activate"), { QStringLiteral("lock") });
    ASSERT_TRUE(testsupport::waitFor([&] { return !activated.isEmpty(); }));
    EXPECT_EQ(activated, QStringList { QStringLiteral("lock") });

    // Suspended, and after unregistering, an activation runs nothing.
    activated.clear();
    hotKeys.suspend();
    control(QStringLiteral("/org/freedesktop/portal/desktop"), QStringLiteral("Activate"), { QStringLiteral("lock") });
    // Has to come before resume(): an activation still in the queue would otherwise be handled
    // with the shortcuts active again, and the suspended case would not be tested.
    deliverSignals();
    hotKeys.resume();
    hotKeys.unregisterHotKey(QStringLiteral("hide-all"));
    control(
        QStringLiteral("/org/freedesktop/portal/desktop"), QStringLiteral("Activate"), { QStringLiteral("hide-all") });
    // Doubles as an end marker. Signals from one sender arrive in order, so once this activation
    // is seen, the unwanted one sent before it has been handled too, and a list of exactly one
    // "lock" shows that it was dropped.
    control(QStringLiteral("/org/freedesktop/portal/desktop"), QStringLiteral("Activate"), { QStringLiteral("lock") });
    ASSERT_TRUE(testsupport::waitFor([&] { return !activated.isEmpty(); }));
    EXPECT_EQ(activated, QStringList { QStringLiteral("lock") }) << "only the last, unsuspended, registered one";
}

TEST_F(PortalHotKeys, ADeclinedOrUnboundShortcutIsRefused)
{
    PortalGlobalHotKeys hotKeys(*m_connection);
    hotKeys.setResponseTimeout(10000);

    // Set before registering, since registerHotKey() returns the outcome itself and leaves no
    // later moment to steer the mock.
    control(QStringLiteral("/org/freedesktop/portal/desktop"), QStringLiteral("Refuse"), { QStringLiteral("lock") });
    std::optional<platform::Error> error
        = hotKeys.registerHotKey(QStringLiteral("lock"), QStringLiteral("Lock"), kSuperCtrlL);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, platform::HotKeyError::BackendFailed);

    // The suffix matters: 1u travels as an unsigned D-Bus integer, a plain 1 as a signed one.
    control(QStringLiteral("/org/freedesktop/portal/desktop"), QStringLiteral("SetBindResponse"), { 1u });
    error = hotKeys.registerHotKey(QStringLiteral("hide-all"), QStringLiteral("Hide all"), kSuperCtrlH);
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->description().contains(QStringLiteral("declined"))) << error->description().toStdString();

    // A key code of -1 has no trigger text, and the error has a code of its own, apart from the
    // BackendFailed of a shortcut the portal left unbound.
    error = hotKeys.registerHotKey(QStringLiteral("hide-all"), QStringLiteral("Hide all"), { -1, Command });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, platform::HotKeyError::NoKey);
}

TEST_F(KGlobalAccelHotKeysTest, RegistersTheQtKeysOfItsComponentAndAnswersTheirPresses)
{
    ASSERT_TRUE(KGlobalAccelHotKeys::isAvailable(*m_connection));
    KGlobalAccelHotKeys hotKeys(*m_connection);
    QStringList activated;
    QObject::connect(&hotKeys, &platform::GlobalHotKeys::activated, [&](const QString &id) { activated << id; });

    ASSERT_EQ(
        hotKeys.registerHotKey(QStringLiteral("hide-all"), QStringLiteral("Hide all"), kSuperCtrlH), std::nullopt);
    ASSERT_EQ(hotKeys.registerHotKey(QStringLiteral("lock"), QStringLiteral("Lock"), kSuperCtrlL), std::nullopt);
    const QMap<QString, int> registered = keys();
    // One key is spelled out and the other goes through qtKey(). Using the helper for both would
    // compare the conversion only with itself.
    EXPECT_EQ(
        registered.value(QStringLiteral("hide-all")), (Qt::MetaModifier | Qt::ControlModifier).toInt() | Qt::Key_H);
    EXPECT_EQ(registered.value(QStringLiteral("lock")), qtKey(kSuperCtrlL));

    control(QStringLiteral("/kglobalaccel"), QStringLiteral("Press"), { QStringLiteral("hide-all") });
    ASSERT_TRUE(testsupport::waitFor([&] { return !activated.isEmpty(); }));
    EXPECT_EQ(activated, QStringList { QStringLiteral("hide-all") });

    activated.clear();
    hotKeys.suspend();
    control(QStringLiteral("/kglobalaccel"), QStringLiteral("Press"), { QStringLiteral("hide-all") });
    deliverSignals();
    hotKeys.resume();
    hotKeys.unregisterHotKey(QStringLiteral("hide-all"));
    EXPECT_FALSE(keys().contains(QStringLiteral("hide-all")));
    control(QStringLiteral("/kglobalaccel"), QStringLiteral("Press"), { QStringLiteral("hide-all") });
    // As in the portal test, the press of the shortcut still registered marks the end: when it
    // arrives, the press of the removed one has already been dealt with.
    control(QStringLiteral("/kglobalaccel"), QStringLiteral("Press"), { QStringLiteral("lock") });
    ASSERT_TRUE(testsupport::waitFor([&] { return !activated.isEmpty(); }));
    EXPECT_EQ(activated, QStringList { QStringLiteral("lock") });
}

TEST_F(KGlobalAccelHotKeysTest, AKeyOfAnotherProgramIsRefusedAndReportedTaken)
{
    KGlobalAccelHotKeys hotKeys(*m_connection);
    // Taken by its Qt key, the form in which this service knows combinations, and before
    // registering, so that the backend meets a key already in use.
    control(QStringLiteral("/kglobalaccel"), QStringLiteral("Take"), { qtKey(kSuperCtrlH) });

    EXPECT_EQ(hotKeys.isTakenBySystem(kSuperCtrlH), true);
    // Asked while nobody holds this combination; the same question at the end of the test comes
    // when we hold it ourselves, and has to give the same answer.
    EXPECT_EQ(hotKeys.isTakenBySystem(kSuperCtrlL), false);
    const std::optional<platform::Error> error
        = hotKeys.registerHotKey(QStringLiteral("hide-all"), QStringLiteral("Hide all"), kSuperCtrlH);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, platform::HotKeyError::TakenByOtherProgram);
    // A refused registration must not leave its action behind in the service.
    EXPECT_FALSE(keys().contains(QStringLiteral("hide-all")));

    // Our own registration is not another program's.
    ASSERT_EQ(hotKeys.registerHotKey(QStringLiteral("lock"), QStringLiteral("Lock"), kSuperCtrlL), std::nullopt);
    EXPECT_EQ(hotKeys.isTakenBySystem(kSuperCtrlL), false);
}
