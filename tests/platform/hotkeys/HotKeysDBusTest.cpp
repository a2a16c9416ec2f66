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
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

using namespace platform::CocoaModifier;
using platform::HotKeyCombo;
using platform::KGlobalAccelHotKeys;
using platform::PortalGlobalHotKeys;
using platformtest::PrivateBus;

namespace {

const HotKeyCombo kSuperCtrlH { 4, Control | Command };
const HotKeyCombo kSuperCtrlL { 37, Control | Command };
const HotKeyCombo kSuperCtrlK { 40, Control | Command };

// A private session bus with one python-dbusmock service made from a template beside the tests, and the
// program's own connection to that bus.
class DBusMockFixture : public ::testing::Test
{
protected:
    void startMock(const char *templateFile, const QString &service)
    {
        if (!m_bus.start())
            GTEST_SKIP() << "dbus-daemon is needed";
        m_connection = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(m_bus.address, QStringLiteral("hotkeys-test")));
        ASSERT_TRUE(m_connection->isConnected());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus.address);
        m_mock.setProcessEnvironment(environment);
        m_mock.start(QStringLiteral("/usr/bin/python3"),
            { QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--template"),
                QStringLiteral(NIVELLO_HOTKEY_MOCKS "/") + QLatin1String(templateFile) });
        if (!testsupport::waitFor([&] { return m_connection->interface()->isServiceRegistered(service).value(); }))
            GTEST_SKIP() << "python3-dbusmock is needed";
        m_service = service;
    }

    void TearDown() override
    {
        m_mock.kill();
        m_mock.waitForFinished(2000);
        m_connection.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("hotkeys-test"));
    }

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

    PrivateBus m_bus;
    std::unique_ptr<QDBusConnection> m_connection;
    QProcess m_mock;
    QString m_service;
};

class PortalHotKeys : public DBusMockFixture
{
protected:
    void SetUp() override { startMock("portal_mock.py", QStringLiteral("org.freedesktop.portal.Desktop")); }

    static QString desktop() { return QStringLiteral("/org/freedesktop/portal/desktop"); }
    QDBusMessage portal(const QString &method, const QVariantList &arguments = {})
    {
        return control(desktop(), method, arguments);
    }

    struct Activity
    {
        QStringList sessions;
        uint bindings = 0;
        QStringList closed;
    };
    // The sessions made, the bindings asked for, and the sessions closed so far.
    Activity activity()
    {
        const QDBusMessage reply = portal(QStringLiteral("Activity"));
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 3)
            return {};
        return { reply.arguments().at(0).toStringList(), reply.arguments().at(1).toUInt(),
            reply.arguments().at(2).toStringList() };
    }
    // How many answers the portal keeps back, as a desktop asking the user would.
    uint held() { return portal(QStringLiteral("Held")).arguments().value(0).toUInt(); }
    bool waitForHeld(uint count)
    {
        return testsupport::waitFor([&] { return held() == count; });
    }

    // The (id, preferred trigger) pairs of the last binding.
    QList<QPair<QString, QString>> bound()
    {
        const QDBusMessage reply = control(QStringLiteral("/org/freedesktop/portal/desktop"), QStringLiteral("Bound"));
        QList<QPair<QString, QString>> pairs;
        if (reply.type() != QDBusMessage::ReplyMessage)
            return pairs;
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

int qtKey(HotKeyCombo combo)
{
    return platform::qtKeyCombinationForCombo(combo).value_or(0);
}

} // namespace

// Records the ids and reasons reported lost.
struct LostRecorder
{
    explicit LostRecorder(platform::GlobalHotKeys &hotKeys)
    {
        QObject::connect(&hotKeys, &platform::GlobalHotKeys::lost,
            [this](const QString &id, const platform::Error &reason) { reasons.insert(id, reason); });
    }
    QStringList ids() const
    {
        QStringList sorted = reasons.keys();
        sorted.sort();
        return sorted;
    }
    QMap<QString, platform::Error> reasons;
};

TEST_F(PortalHotKeys, BindsBothShortcutsInOneSessionWithTheirTriggersAndAnswersTheirActivation)
{
    ASSERT_TRUE(PortalGlobalHotKeys::isAvailable(*m_connection));
    PortalGlobalHotKeys hotKeys(*m_connection);
    hotKeys.setResponseTimeout(10000);
    LostRecorder lost(hotKeys);
    QStringList activated;
    QObject::connect(&hotKeys, &platform::GlobalHotKeys::activated, [&](const QString &id) { activated << id; });

    ASSERT_EQ(
        hotKeys.registerHotKey(QStringLiteral("hide-all"), QStringLiteral("Hide all"), kSuperCtrlH), std::nullopt);
    ASSERT_EQ(hotKeys.registerHotKey(QStringLiteral("lock"), QStringLiteral("Lock"), kSuperCtrlL), std::nullopt);
    ASSERT_TRUE(testsupport::waitFor([&] { return !hotKeys.assignedTrigger(QStringLiteral("hide-all")).isEmpty(); }));
    // Registrations of one turn share one session and one binding: a confirming desktop asks once.
    const Activity done = activity();
    EXPECT_EQ(done.sessions.size(), 1);
    EXPECT_EQ(done.bindings, 1u);
    const QList<QPair<QString, QString>> expected { { QStringLiteral("hide-all"), QStringLiteral("CTRL+LOGO+h") },
        { QStringLiteral("lock"), QStringLiteral("CTRL+LOGO+l") } };
    QList<QPair<QString, QString>> got = bound();
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expected);
    // What the compositor chose, in its words.
    EXPECT_EQ(hotKeys.assignedTrigger(QStringLiteral("lock")), QStringLiteral("Press CTRL+Meta+l"));
    EXPECT_TRUE(lost.reasons.isEmpty());

    portal(QStringLiteral("Activate"), { QStringLiteral("lock") });
    ASSERT_TRUE(testsupport::waitFor([&] { return !activated.isEmpty(); }));
    EXPECT_EQ(activated, QStringList { QStringLiteral("lock") });

    // Suspended, and after unregistering, an activation runs nothing.
    activated.clear();
    hotKeys.suspend();
    portal(QStringLiteral("Activate"), { QStringLiteral("lock") });
    deliverSignals();
    hotKeys.resume();
    hotKeys.unregisterHotKey(QStringLiteral("hide-all"));
    portal(QStringLiteral("Activate"), { QStringLiteral("hide-all") });
    portal(QStringLiteral("Activate"), { QStringLiteral("lock") });
    ASSERT_TRUE(testsupport::waitFor([&] { return !activated.isEmpty(); }));
    EXPECT_EQ(activated, QStringList { QStringLiteral("lock") }) << "only the last, unsuspended, registered one";
}

TEST_F(PortalHotKeys, ANewRegistrationReplacesAndClosesThePreviousSession)
{
    PortalGlobalHotKeys hotKeys(*m_connection);
    hotKeys.setResponseTimeout(10000);
    QStringList activated;
    QObject::connect(&hotKeys, &platform::GlobalHotKeys::activated, [&](const QString &id) { activated << id; });
    hotKeys.registerHotKey(QStringLiteral("hide-all"), QStringLiteral("Hide all"), kSuperCtrlH);
    hotKeys.registerHotKey(QStringLiteral("lock"), QStringLiteral("Lock"), kSuperCtrlL);
    ASSERT_TRUE(testsupport::waitFor([&] { return !hotKeys.assignedTrigger(QStringLiteral("lock")).isEmpty(); }));

    ASSERT_EQ(hotKeys.registerHotKey(QStringLiteral("lock"), QStringLiteral("Lock"), kSuperCtrlK), std::nullopt);
    ASSERT_TRUE(testsupport::waitFor(
        [&] { return hotKeys.assignedTrigger(QStringLiteral("lock")) == QStringLiteral("Press CTRL+Meta+k"); }));
    const Activity done = activity();
    EXPECT_EQ(done.sessions.size(), 2);
    EXPECT_EQ(done.bindings, 2u);
    EXPECT_EQ(done.closed, QStringList { done.sessions.value(0) }) << "the first session, once replaced";
    EXPECT_EQ(bound().size(), 2) << "the whole set again";

    // Presses reported for the closed session run nothing.
    portal(QStringLiteral("ActivateInSession"), { QStringLiteral("lock"), 0 });
    deliverSignals();
    EXPECT_TRUE(activated.isEmpty());
    portal(QStringLiteral("Activate"), { QStringLiteral("hide-all") });
    ASSERT_TRUE(testsupport::waitFor([&] { return !activated.isEmpty(); }));
    EXPECT_EQ(activated, QStringList { QStringLiteral("hide-all") });
}

TEST_F(PortalHotKeys, RegistrationReturnsAtOnceAndTheProgramRunsWhileThePortalAsks)
{
    PortalGlobalHotKeys hotKeys(*m_connection);
    hotKeys.setResponseTimeout(10000);
    LostRecorder lost(hotKeys);
    QStringList activated;
    QObject::connect(&hotKeys, &platform::GlobalHotKeys::activated, [&](const QString &id) { activated << id; });
    portal(QStringLiteral("Hold"), { true });

    // An event posted before registering runs once registering has returned, not inside it.
    bool returned = false;
    std::optional<bool> ranAfterReturn;
    QTimer::singleShot(0, [&] { ranAfterReturn = returned; });
    ASSERT_EQ(
        hotKeys.registerHotKey(QStringLiteral("hide-all"), QStringLiteral("Hide all"), kSuperCtrlH), std::nullopt);
    ASSERT_EQ(hotKeys.registerHotKey(QStringLiteral("lock"), QStringLiteral("Lock"), kSuperCtrlL), std::nullopt);
    returned = true;
    ASSERT_TRUE(waitForHeld(1)) << "the session asked for, its answer pending";
    ASSERT_TRUE(ranAfterReturn.has_value());
    EXPECT_TRUE(*ranAfterReturn);
    EXPECT_TRUE(hotKeys.assignedTrigger(QStringLiteral("lock")).isEmpty());

    // The recorder suspends the keys while the desktop still asks; the answer changes nothing about that.
    hotKeys.suspend();
    portal(QStringLiteral("ReleaseOldest"));
    ASSERT_TRUE(waitForHeld(1)) << "the binding asked for";
    portal(QStringLiteral("ReleaseOldest"));
    ASSERT_TRUE(testsupport::waitFor([&] { return !hotKeys.assignedTrigger(QStringLiteral("lock")).isEmpty(); }));
    EXPECT_TRUE(lost.reasons.isEmpty());
    portal(QStringLiteral("Activate"), { QStringLiteral("lock") });
    deliverSignals();
    EXPECT_TRUE(activated.isEmpty());
    hotKeys.resume();
    portal(QStringLiteral("Activate"), { QStringLiteral("lock") });
    ASSERT_TRUE(testsupport::waitFor([&] { return !activated.isEmpty(); }));
    EXPECT_EQ(activated, QStringList { QStringLiteral("lock") });
}

TEST_F(PortalHotKeys, ARefusalComesLaterAsLostForEveryShortcutTheDesktopDidNotBind)
{
    struct Case
    {
        const char *name;
        const char *control;
        QVariant argument;
        QStringList lostIds;
        const char *reasonWords;
    };
    const QList<Case> cases {
        { "one id left out", "Refuse", QStringLiteral("lock"), { QStringLiteral("lock") }, "did not bind" },
        { "declined", "SetBindResponse", 1u, { QStringLiteral("hide-all"), QStringLiteral("lock") }, "declined" },
        { "failed", "SetBindResponse", 2u, { QStringLiteral("hide-all"), QStringLiteral("lock") }, "could not bind" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PortalGlobalHotKeys hotKeys(*m_connection);
        hotKeys.setResponseTimeout(10000);
        LostRecorder lost(hotKeys);
        portal(QString::fromLatin1(c.control), { c.argument });

        ASSERT_EQ(
            hotKeys.registerHotKey(QStringLiteral("hide-all"), QStringLiteral("Hide all"), kSuperCtrlH), std::nullopt);
        ASSERT_EQ(hotKeys.registerHotKey(QStringLiteral("lock"), QStringLiteral("Lock"), kSuperCtrlL), std::nullopt);
        ASSERT_TRUE(testsupport::waitFor([&] { return !lost.reasons.isEmpty(); }));
        deliverSignals();
        EXPECT_EQ(lost.ids(), c.lostIds);
        for (const platform::Error &reason : std::as_const(lost.reasons)) {
            EXPECT_EQ(reason.code, platform::HotKeyError::BackendFailed);
            EXPECT_TRUE(reason.description().contains(QLatin1String(c.reasonWords)))
                << reason.description().toStdString();
        }
        // What the desktop did bind stays; what it refused counts as unregistered.
        EXPECT_EQ(hotKeys.assignedTrigger(QStringLiteral("hide-all")).isEmpty(),
            c.lostIds.contains(QStringLiteral("hide-all")));
        EXPECT_TRUE(hotKeys.assignedTrigger(QStringLiteral("lock")).isEmpty());

        portal(QStringLiteral("SetBindResponse"), { 0u });
    }
}

TEST_F(PortalHotKeys, AShortcutWithoutAKeyIsRefusedAtOnce)
{
    PortalGlobalHotKeys hotKeys(*m_connection);
    const std::optional<platform::Error> error
        = hotKeys.registerHotKey(QStringLiteral("hide-all"), QStringLiteral("Hide all"), { -1, Command });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, platform::HotKeyError::NoKey);
    deliverSignals();
    EXPECT_TRUE(activity().sessions.isEmpty());
}

// A desktop that asks the user may answer a replaced round after the new one is bound: that answer must leave the
// new round's session, triggers and shortcuts alone.
TEST_F(PortalHotKeys, ALateSessionOfAReplacedRoundIsClosedAndChangesNothing)
{
    PortalGlobalHotKeys hotKeys(*m_connection);
    hotKeys.setResponseTimeout(10000);
    LostRecorder lost(hotKeys);
    QStringList activated;
    QObject::connect(&hotKeys, &platform::GlobalHotKeys::activated, [&](const QString &id) { activated << id; });
    portal(QStringLiteral("Hold"), { true });
    hotKeys.registerHotKey(QStringLiteral("hide-all"), QStringLiteral("Hide all"), kSuperCtrlH);
    hotKeys.registerHotKey(QStringLiteral("lock"), QStringLiteral("Lock"), kSuperCtrlL);
    ASSERT_TRUE(waitForHeld(1));

    hotKeys.registerHotKey(QStringLiteral("lock"), QStringLiteral("Lock"), kSuperCtrlK);
    ASSERT_TRUE(waitForHeld(2));
    portal(QStringLiteral("ReleaseNewest"));
    ASSERT_TRUE(waitForHeld(2)) << "the new round's binding asked for";
    portal(QStringLiteral("ReleaseNewest"));
    ASSERT_TRUE(waitForHeld(1));
    ASSERT_TRUE(testsupport::waitFor([&] { return !hotKeys.assignedTrigger(QStringLiteral("lock")).isEmpty(); }));

    portal(QStringLiteral("ReleaseOldest"));
    ASSERT_TRUE(testsupport::waitFor([&] { return activity().closed.size() == 1; }))
        << "the replaced round's session, closed once it came";
    deliverSignals();
    const Activity done = activity();
    ASSERT_EQ(done.sessions.size(), 2);
    EXPECT_EQ(done.closed, QStringList { done.sessions.constFirst() });
    EXPECT_EQ(done.bindings, 1u) << "nothing bound in the replaced session";
    EXPECT_EQ(held(), 0u);
    EXPECT_EQ(hotKeys.assignedTrigger(QStringLiteral("lock")), QStringLiteral("Press CTRL+Meta+k"));
    EXPECT_TRUE(lost.reasons.isEmpty());
    portal(QStringLiteral("Activate"), { QStringLiteral("lock") });
    ASSERT_TRUE(testsupport::waitFor([&] { return !activated.isEmpty(); }));
    EXPECT_EQ(activated, QStringList { QStringLiteral("lock") });
}

TEST_F(PortalHotKeys, ALateRefusalOfAReplacedRoundRefusesNothing)
{
    PortalGlobalHotKeys hotKeys(*m_connection);
    hotKeys.setResponseTimeout(10000);
    LostRecorder lost(hotKeys);
    portal(QStringLiteral("Hold"), { true });
    portal(QStringLiteral("SetBindResponse"), { 1u });
    hotKeys.registerHotKey(QStringLiteral("hide-all"), QStringLiteral("Hide all"), kSuperCtrlH);
    hotKeys.registerHotKey(QStringLiteral("lock"), QStringLiteral("Lock"), kSuperCtrlL);
    ASSERT_TRUE(waitForHeld(1));
    portal(QStringLiteral("ReleaseOldest"));
    ASSERT_TRUE(testsupport::waitFor([&] { return activity().bindings == 1; })) << "the first binding, to be declined";

    portal(QStringLiteral("SetBindResponse"), { 0u });
    hotKeys.registerHotKey(QStringLiteral("lock"), QStringLiteral("Lock"), kSuperCtrlK);
    ASSERT_TRUE(waitForHeld(2));
    portal(QStringLiteral("ReleaseNewest"));
    ASSERT_TRUE(testsupport::waitFor([&] { return activity().bindings == 2; }));
    ASSERT_TRUE(waitForHeld(2));
    portal(QStringLiteral("ReleaseNewest"));
    ASSERT_TRUE(testsupport::waitFor([&] { return !hotKeys.assignedTrigger(QStringLiteral("lock")).isEmpty(); }));

    portal(QStringLiteral("ReleaseOldest")); // the first round's "declined"
    ASSERT_TRUE(waitForHeld(0));
    deliverSignals();
    EXPECT_TRUE(lost.reasons.isEmpty());
    EXPECT_EQ(hotKeys.assignedTrigger(QStringLiteral("hide-all")), QStringLiteral("Press CTRL+Meta+h"));
    EXPECT_EQ(hotKeys.assignedTrigger(QStringLiteral("lock")), QStringLiteral("Press CTRL+Meta+k"));
}

TEST_F(PortalHotKeys, ARoundThePortalNeverAnswersIsRefusedAndItsLateSessionClosed)
{
    PortalGlobalHotKeys hotKeys(*m_connection);
    hotKeys.setResponseTimeout(50);
    LostRecorder lost(hotKeys);
    portal(QStringLiteral("Hold"), { true });
    hotKeys.registerHotKey(QStringLiteral("hide-all"), QStringLiteral("Hide all"), kSuperCtrlH);
    hotKeys.registerHotKey(QStringLiteral("lock"), QStringLiteral("Lock"), kSuperCtrlL);
    ASSERT_TRUE(testsupport::waitFor([&] { return lost.reasons.size() == 2; }));
    EXPECT_TRUE(lost.reasons.value(QStringLiteral("lock")).description().contains(QLatin1String("did not answer")));

    portal(QStringLiteral("ReleaseOldest"));
    ASSERT_TRUE(testsupport::waitFor([&] { return activity().closed.size() == 1; }));
    deliverSignals();
    EXPECT_EQ(activity().bindings, 0u);
    EXPECT_TRUE(hotKeys.assignedTrigger(QStringLiteral("lock")).isEmpty());
    EXPECT_EQ(lost.reasons.size(), 2);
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
    control(QStringLiteral("/kglobalaccel"), QStringLiteral("Press"), { QStringLiteral("lock") });
    ASSERT_TRUE(testsupport::waitFor([&] { return !activated.isEmpty(); }));
    EXPECT_EQ(activated, QStringList { QStringLiteral("lock") });
}

TEST_F(KGlobalAccelHotKeysTest, AKeyOfAnotherProgramIsRefusedAndReportedTaken)
{
    KGlobalAccelHotKeys hotKeys(*m_connection);
    control(QStringLiteral("/kglobalaccel"), QStringLiteral("Take"), { qtKey(kSuperCtrlH) });

    EXPECT_EQ(hotKeys.isTakenBySystem(kSuperCtrlH), true);
    EXPECT_EQ(hotKeys.isTakenBySystem(kSuperCtrlL), false);
    const std::optional<platform::Error> error
        = hotKeys.registerHotKey(QStringLiteral("hide-all"), QStringLiteral("Hide all"), kSuperCtrlH);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, platform::HotKeyError::TakenByOtherProgram);
    EXPECT_FALSE(keys().contains(QStringLiteral("hide-all")));

    // Our own registration is not another program's.
    ASSERT_EQ(hotKeys.registerHotKey(QStringLiteral("lock"), QStringLiteral("Lock"), kSuperCtrlL), std::nullopt);
    EXPECT_EQ(hotKeys.isTakenBySystem(kSuperCtrlL), false);
}
