#include "TestSupport.h"
#include "platform/hotkeys/X11GlobalHotKeys.h"
#include "platform/input/KeyCodes.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <linux/input-event-codes.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <set>

using platform::HotKeyCombo;
using platform::X11GlobalHotKeys;
using platform::CocoaModifier::CapsLock;
using platform::CocoaModifier::Command;
using platform::CocoaModifier::Control;
using platform::CocoaModifier::Function;
using platform::CocoaModifier::Shift;

namespace {

constexpr qint64 kCodeH = 4;
constexpr qint64 kCodeL = 37;
constexpr std::uint32_t kKeycodeH = KEY_H + 8;
constexpr std::uint32_t kKeycodeL = KEY_L + 8;
constexpr std::uint32_t kCtrl = XCB_MOD_MASK_CONTROL;
constexpr std::uint32_t kSuper = XCB_MOD_MASK_4;
constexpr std::uint32_t kLock = XCB_MOD_MASK_LOCK;
constexpr std::uint32_t kNum = XCB_MOD_MASK_2;

// An X server of our own (Xvfb), the program's connection to it, whose events go through the application's native
// event filters as Qt's own connection's would, and a second client standing for another program.
class HotKeysOnX11 : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_server.start(QStringLiteral("Xvfb"),
            { QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"), QStringLiteral("tcp") });
        ASSERT_TRUE(m_server.waitForStarted(30000)) << "Xvfb is needed";
        // A loaded two-core machine may take many seconds to bring a new X server up.
        ASSERT_TRUE(testsupport::waitFor([this] { return m_server.canReadLine(); }, std::chrono::seconds(60)))
            << "Xvfb did not name its display";
        m_display = QStringLiteral(":") + QString::fromLatin1(m_server.readLine()).trimmed();
        m_connection = xcb_connect(m_display.toLatin1().constData(), nullptr);
        m_other = xcb_connect(m_display.toLatin1().constData(), nullptr);
        ASSERT_EQ(xcb_connection_has_error(m_connection), 0);
        ASSERT_EQ(xcb_connection_has_error(m_other), 0);
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_other)).data->root;
        m_hotKeys = std::make_unique<X11GlobalHotKeys>(m_connection);
        QObject::connect(
            m_hotKeys.get(), &platform::GlobalHotKeys::activated, [this](const QString &id) { m_activated << id; });
    }

    void TearDown() override
    {
        m_hotKeys.reset();
        if (m_other)
            xcb_disconnect(m_other);
        if (m_connection)
            xcb_disconnect(m_connection);
        m_server.terminate();
        m_server.waitForFinished(5000);
    }

    // Hands every event the server sent before this call to the native event filters, then runs what they queued.
    void dispatchAllEvents()
    {
        std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
        while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
            qintptr result = 0;
            QAbstractEventDispatcher::instance()->filterNativeEvent("xcb_generic_event_t", event, &result);
            std::free(event);
        }
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }

    // Presses keys as a user would, through the server's keyboard (xdotool's XTEST); the keys are released again.
    void press(const QString &keys)
    {
        QProcess xdotool;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), m_display);
        xdotool.setProcessEnvironment(environment);
        xdotool.start(QStringLiteral("xdotool"), { QStringLiteral("key"), keys });
        ASSERT_TRUE(xdotool.waitForFinished(10000)) << "xdotool is needed";
        ASSERT_EQ(xdotool.exitCode(), 0);
    }

    // Whether a grab of this key and modifier state is held by some client: the other program's own grab is then
    // refused with BadAccess.
    bool heldByUs(std::uint32_t keycode, std::uint32_t state)
    {
        // Our connection's requests (a release just flushed) reach the server first.
        std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
        xcb_generic_error_t *error = xcb_request_check(m_other,
            xcb_grab_key_checked(m_other, 0, m_root, std::uint16_t(state), xcb_keycode_t(keycode), XCB_GRAB_MODE_ASYNC,
                XCB_GRAB_MODE_ASYNC));
        if (!error) {
            xcb_ungrab_key(m_other, xcb_keycode_t(keycode), m_root, std::uint16_t(state));
            xcb_flush(m_other);
            return false;
        }
        const bool badAccess = error->error_code == 10;
        std::free(error);
        return badAccess;
    }

    // The other program takes this key and state for itself.
    void grabByOther(std::uint32_t keycode, std::uint32_t state)
    {
        std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
        xcb_generic_error_t *error = xcb_request_check(m_other,
            xcb_grab_key_checked(m_other, 0, m_root, std::uint16_t(state), xcb_keycode_t(keycode), XCB_GRAB_MODE_ASYNC,
                XCB_GRAB_MODE_ASYNC));
        ASSERT_EQ(error, nullptr);
    }

    QProcess m_server;
    QString m_display;
    xcb_connection_t *m_connection = nullptr;
    xcb_connection_t *m_other = nullptr;
    xcb_window_t m_root = 0;
    std::unique_ptr<X11GlobalHotKeys> m_hotKeys;
    QStringList m_activated;
};

// Which grabs a stored combination becomes: the modifiers mapped (Caps Lock passed on, Function dropped), with
// every Num Lock and Caps Lock state added.
struct GrabCase
{
    const char *name;
    HotKeyCombo combo;
    std::set<std::uint32_t> held; // of the L key
    std::uint32_t notHeld;
};

const GrabCase kGrabCases[] = {
    { "Super+Ctrl", { kCodeL, Control | Command },
        { kCtrl | kSuper, kCtrl | kSuper | kNum, kCtrl | kSuper | kLock, kCtrl | kSuper | kNum | kLock }, kCtrl },
    { "Caps Lock passed on", { kCodeL, CapsLock | Command }, { kCtrl | kLock, kCtrl | kLock | kNum }, kCtrl },
    { "Function dropped", { kCodeL, Function | Shift },
        { XCB_MOD_MASK_SHIFT, XCB_MOD_MASK_SHIFT | kNum, XCB_MOD_MASK_SHIFT | kLock,
            XCB_MOD_MASK_SHIFT | kLock | kNum },
        0 },
};

} // namespace

TEST_F(HotKeysOnX11, ACombinationIsGrabbedInEveryLockStateWithItsModifiersMapped)
{
    for (const GrabCase &c : kGrabCases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(m_hotKeys->registerHotKey(QStringLiteral("lock"), QStringLiteral("Lock"), c.combo), std::nullopt);
        for (const std::uint32_t state : c.held)
            EXPECT_TRUE(heldByUs(kKeycodeL, state)) << "state " << state;
        EXPECT_FALSE(heldByUs(kKeycodeL, c.notHeld));
        m_hotKeys->unregisterHotKey(QStringLiteral("lock"));
        for (const std::uint32_t state : c.held)
            EXPECT_FALSE(heldByUs(kKeycodeL, state)) << "released: state " << state;
    }
}

TEST_F(HotKeysOnX11, ACombinationWithoutAKeyIsRefused)
{
    for (const qint64 code : { qint64(-1), qint64(0xFFFFFFFF), qint64(10000) }) {
        const std::optional<platform::Error> error
            = m_hotKeys->registerHotKey(QStringLiteral("lock"), QStringLiteral("Lock"), { code, Command | Control });
        ASSERT_TRUE(error) << code;
        EXPECT_EQ(error->code, platform::HotKeyError::NoKey);
    }
}

TEST_F(HotKeysOnX11, SuperCtrlLPressedAnywhereActivatesTheShortcutUnlessSuspended)
{
    ASSERT_EQ(m_hotKeys->registerHotKey(QStringLiteral("lock"), QStringLiteral("Lock"), { kCodeL, Control | Command }),
        std::nullopt);
    ASSERT_EQ(
        m_hotKeys->registerHotKey(QStringLiteral("hide-all"), QStringLiteral("Hide"), { kCodeH, Control | Command }),
        std::nullopt);

    press(QStringLiteral("ctrl+super+l"));
    EXPECT_TRUE(testsupport::waitFor([this] {
        dispatchAllEvents();
        return !m_activated.isEmpty();
    }));
    EXPECT_EQ(m_activated, QStringList { QStringLiteral("lock") });

    // Another modifier set is not the shortcut.
    m_activated.clear();
    press(QStringLiteral("ctrl+l"));
    press(QStringLiteral("super+shift+l"));
    dispatchAllEvents();
    EXPECT_TRUE(m_activated.isEmpty());

    // While a recorder records, the grab is released: the press is not the shortcut, and another program could see it.
    m_hotKeys->suspend();
    m_hotKeys->suspend();
    EXPECT_FALSE(heldByUs(kKeycodeL, kCtrl | kSuper));
    press(QStringLiteral("ctrl+super+l"));
    dispatchAllEvents();
    m_hotKeys->resume();
    press(QStringLiteral("ctrl+super+h"));
    dispatchAllEvents();
    EXPECT_TRUE(m_activated.isEmpty()) << "every suspend needs its resume";

    m_hotKeys->resume();
    EXPECT_TRUE(heldByUs(kKeycodeL, kCtrl | kSuper));
    press(QStringLiteral("ctrl+super+h"));
    EXPECT_TRUE(testsupport::waitFor([this] {
        dispatchAllEvents();
        return !m_activated.isEmpty();
    }));
    EXPECT_EQ(m_activated, QStringList { QStringLiteral("hide-all") });
}

TEST_F(HotKeysOnX11, ACombinationHeldByAnotherProgramIsRefusedWithBadAccessAndLeavesNoGrabBehind)
{
    // The other program holds Super+Ctrl+H only with Num Lock on.
    grabByOther(kKeycodeH, kCtrl | kSuper | kNum);
    const std::optional<platform::Error> error
        = m_hotKeys->registerHotKey(QStringLiteral("hide-all"), QStringLiteral("Hide"), { kCodeH, Control | Command });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, platform::HotKeyError::TakenByOtherProgram);
    EXPECT_TRUE(error->description().contains(QStringLiteral("BadAccess"))) << error->description().toStdString();
    // The states that were granted are given back.
    EXPECT_FALSE(heldByUs(kKeycodeH, kCtrl | kSuper));
    EXPECT_FALSE(heldByUs(kKeycodeH, kCtrl | kSuper | kLock));
    // A press reaches no shortcut of ours.
    press(QStringLiteral("ctrl+super+h"));
    dispatchAllEvents();
    EXPECT_TRUE(m_activated.isEmpty());
}

TEST_F(HotKeysOnX11, TakenBySystemAsksTheServerButNeverCountsOurOwnShortcuts)
{
    grabByOther(kKeycodeH, kCtrl | kSuper);
    ASSERT_EQ(m_hotKeys->registerHotKey(QStringLiteral("lock"), QStringLiteral("Lock"), { kCodeL, Control | Command }),
        std::nullopt);

    EXPECT_EQ(m_hotKeys->isTakenBySystem({ kCodeH, Control | Command }), true);
    EXPECT_EQ(m_hotKeys->isTakenBySystem({ kCodeH, platform::CocoaModifier::Option }), false);
    EXPECT_EQ(m_hotKeys->isTakenBySystem({ kCodeL, Control | Command }), false);
    EXPECT_EQ(m_hotKeys->isTakenBySystem({ -1, Control }), std::nullopt);
    // Asking took nothing away: our shortcut is still held, and the free combination is free again.
    EXPECT_TRUE(heldByUs(kKeycodeL, kCtrl | kSuper));
    EXPECT_FALSE(heldByUs(kKeycodeH, XCB_MOD_MASK_1));
}

TEST_F(HotKeysOnX11, AShortcutTakenByAnotherProgramWhileSuspendedIsReportedLostAtResume)
{
    QList<QPair<QString, qint64>> lost;
    QObject::connect(
        m_hotKeys.get(), &platform::GlobalHotKeys::lost, [&](const QString &id, const platform::Error &reason) {
            lost.append({ id, reason.code });
        });
    ASSERT_EQ(m_hotKeys->registerHotKey(QStringLiteral("lock"), QStringLiteral("Lock"), { kCodeL, Control | Command }),
        std::nullopt);
    ASSERT_EQ(
        m_hotKeys->registerHotKey(QStringLiteral("hide-all"), QStringLiteral("Hide"), { kCodeH, Control | Command }),
        std::nullopt);

    m_hotKeys->suspend();
    grabByOther(kKeycodeL, kCtrl | kSuper);
    m_hotKeys->resume();

    EXPECT_EQ(lost,
        (QList<QPair<QString, qint64>> { { QStringLiteral("lock"), platform::HotKeyError::TakenByOtherProgram } }));
    EXPECT_TRUE(heldByUs(kKeycodeH, kCtrl | kSuper)) << "the other shortcut is taken again";
    EXPECT_FALSE(heldByUs(kKeycodeL, kCtrl | kSuper | kNum)) << "nothing of the lost one is kept";
}
