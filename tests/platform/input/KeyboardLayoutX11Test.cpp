#include "TestSupport.h"
#include "platform/input/KeyboardLayout.h"

#include <QAbstractEventDispatcher>
#include <QProcess>

#include <gtest/gtest.h>

#include <linux/input-event-codes.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

using platform::KeyboardLayout;

namespace {

constexpr std::uint32_t kKeyA = KEY_A + 8;
constexpr std::uint32_t kKeyY = KEY_Y + 8;

// An X server of our own (Xvfb) and one client connection to it, whose events go through the application's
// native event filters as Qt's own connection's would.
class KeyboardLayoutOnX11 : public ::testing::Test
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
        ASSERT_EQ(xcb_connection_has_error(m_connection), 0);
    }

    void TearDown() override
    {
        KeyboardLayout::shared().setChangeHandler(nullptr);
        (void)KeyboardLayout::shared().useLayouts(QStringLiteral("us"));
        if (m_connection)
            xcb_disconnect(m_connection);
        m_server.terminate();
        m_server.waitForFinished(5000);
    }

    // Hands every event the server sent before this call to the native event filters.
    void dispatchAllEvents()
    {
        std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
        dispatchEvents();
    }

    // Hands the connection's pending events to the native event filters.
    void dispatchEvents()
    {
        while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
            qintptr result = 0;
            QAbstractEventDispatcher::instance()->filterNativeEvent("xcb_generic_event_t", event, &result);
            std::free(event);
        }
    }

    bool setLayouts(const QString &layouts)
    {
        return QProcess::execute(QStringLiteral("setxkbmap"),
                   { QStringLiteral("-display"), m_display, QStringLiteral("-layout"), layouts })
            == 0;
    }

    bool nameBecomes(std::uint32_t keycode, const QString &name)
    {
        return testsupport::waitFor([&] {
            dispatchEvents();
            return KeyboardLayout::shared().nameText(keycode) == name;
        });
    }

    QProcess m_server;
    QString m_display;
    xcb_connection_t *m_connection = nullptr;
};

} // namespace

TEST_F(KeyboardLayoutOnX11, FollowsTheServersKeyMapAsItChanges)
{
    KeyboardLayout &layout = KeyboardLayout::shared();
    ASSERT_TRUE(setLayouts(QStringLiteral("de")));
    ASSERT_TRUE(layout.useLayouts(QStringLiteral("us")));
    int changes = 0;
    layout.setChangeHandler([&changes] { ++changes; });

    ASSERT_TRUE(layout.followX11(m_connection));
    EXPECT_EQ(layout.nameText(kKeyY), QStringLiteral("z")); // the server's layout, not the "us" map
    EXPECT_EQ(changes, 1);

    ASSERT_TRUE(setLayouts(QStringLiteral("fr")));
    EXPECT_TRUE(nameBecomes(kKeyA, QStringLiteral("q")));
    EXPECT_GE(changes, 2);
    EXPECT_EQ(layout.nameText(kKeyY), QStringLiteral("y"));

    // A Cyrillic layout first: keys are still named by the Latin one beside it, typed by the active one.
    ASSERT_TRUE(setLayouts(QStringLiteral("ru,us")));
    EXPECT_TRUE(nameBecomes(kKeyA, QStringLiteral("a")));
    EXPECT_EQ(layout.text(kKeyA, 0), QStringLiteral("\u0444"));
}

TEST_F(KeyboardLayoutOnX11, AChosenMapIgnoresTheServersChanges)
{
    KeyboardLayout &layout = KeyboardLayout::shared();
    ASSERT_TRUE(setLayouts(QStringLiteral("us")));
    ASSERT_TRUE(layout.followX11(m_connection));
    ASSERT_TRUE(layout.useLayouts(QStringLiteral("de"))); // leaves the server for a chosen map
    ASSERT_TRUE(setLayouts(QStringLiteral("fr")));
    dispatchAllEvents();
    EXPECT_EQ(layout.nameText(kKeyY), QStringLiteral("z"));
}
