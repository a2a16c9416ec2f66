// The validator's system-wide step against a real X server: a combination another client holds is taken, a free
// one and one of our own registrations are not.
#include "TestSupport.h"
#include "platform/core/Error.h"
#include "platform/hotkeys/X11GlobalHotKeys.h"
#include "platform/input/KeyCodes.h"
#include "platform/input/KeyboardLayout.h"
#include "shell/shortcuts/SRValidator.h"

#include <QAction>
#include <QProcess>

#include <gtest/gtest.h>

#include <linux/input-event-codes.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

using namespace platform;

namespace {

class ValidatorOnX11 : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(KeyboardLayout::shared().useLayouts(QStringLiteral("us")));
        m_server.start(QStringLiteral("Xvfb"),
            { QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"), QStringLiteral("tcp") });
        ASSERT_TRUE(m_server.waitForStarted(30000)) << "Xvfb is needed";
        // A loaded two-core machine may take many seconds to bring a new X server up.
        ASSERT_TRUE(testsupport::waitFor([this] { return m_server.canReadLine(); }, std::chrono::seconds(60)))
            << "Xvfb did not name its display";
        const QByteArray display = ":" + m_server.readLine().trimmed();
        m_connection = xcb_connect(display.constData(), nullptr);
        m_other = xcb_connect(display.constData(), nullptr);
        ASSERT_EQ(xcb_connection_has_error(m_connection), 0);
        ASSERT_EQ(xcb_connection_has_error(m_other), 0);
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_other)).data->root;
        m_hotKeys = std::make_unique<X11GlobalHotKeys>(m_connection);
        SRValidator::setSystemHotKeys(m_hotKeys.get());
        SRValidator::setApplicationActions([] { return QList<QAction *>(); });
    }

    void TearDown() override
    {
        SRValidator::setSystemHotKeys(nullptr);
        SRValidator::setApplicationActions(nullptr);
        m_hotKeys.reset();
        if (m_other)
            xcb_disconnect(m_other);
        if (m_connection)
            xcb_disconnect(m_connection);
        m_server.terminate();
        m_server.waitForFinished(5000);
    }

    // Another program takes this key and modifier state on the root window.
    void grabByOther(std::uint32_t keycode, std::uint16_t state)
    {
        xcb_generic_error_t *error = xcb_request_check(m_other,
            xcb_grab_key_checked(
                m_other, 0, m_root, state, xcb_keycode_t(keycode), XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        ASSERT_EQ(error, nullptr);
    }

    QProcess m_server;
    xcb_connection_t *m_connection = nullptr;
    xcb_connection_t *m_other = nullptr;
    xcb_window_t m_root = 0;
    std::unique_ptr<X11GlobalHotKeys> m_hotKeys;
};

TEST_F(ValidatorOnX11, ACombinationAnotherClientGrabbedIsTakenOthersAreFree)
{
    constexpr qint64 kT = 17, kL = 37, kH = 4;
    // Super+Alt+T held by another program.
    grabByOther(KEY_T + 8, XCB_MOD_MASK_4 | XCB_MOD_MASK_1);
    // Our own lock shortcut, Super+Ctrl+L.
    ASSERT_FALSE(m_hotKeys->registerHotKey(
        QStringLiteral("lock"), QStringLiteral("Lock"), { kL, CocoaModifier::Control | CocoaModifier::Command }));

    const struct
    {
        const char *name;
        qint64 code;
        quint64 carbonFlags;
        bool taken;
    } cases[] = {
        { "held by another client", kT, CarbonModifier::Control | CarbonModifier::Option, true },
        { "the same key with other modifiers", kT, CarbonModifier::Control | CarbonModifier::Shift, false },
        { "our own registration", kL, CarbonModifier::Control | CarbonModifier::Command, false },
        { "nobody's", kH, CarbonModifier::Command | CarbonModifier::Option, false },
    };
    SRValidator validator;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Error error;
        EXPECT_EQ(validator.isKeyCodeAndFlagsTaken(c.code, c.carbonFlags, &error), c.taken);
        if (c.taken) {
            EXPECT_TRUE(error.userInfo.value(QStringLiteral("NSLocalizedRecoverySuggestion"))
                            .toString()
                            .contains(QStringLiteral("system-wide shortcut")));
        }
    }
    // The probe leaves nothing behind: the free combination can still be grabbed by the other program, once our
    // connection's requests (the probe's release) have reached the server.
    std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    grabByOther(KEY_H + 8, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1);
    // And our own grab survived the probe of it.
    xcb_generic_error_t *error = xcb_request_check(m_other,
        xcb_grab_key_checked(m_other, 0, m_root, XCB_MOD_MASK_4 | XCB_MOD_MASK_CONTROL, xcb_keycode_t(KEY_L + 8),
            XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->error_code, 10) << "BadAccess: still held by us";
    std::free(error);
}

} // namespace
