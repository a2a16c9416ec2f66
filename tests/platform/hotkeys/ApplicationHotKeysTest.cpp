#include "platform/hotkeys/ApplicationHotKeys.h"
#include "TestSupport.h"
#include "platform/input/KeyCodes.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QWindow>

#include <gtest/gtest.h>

#include <linux/input-event-codes.h>

using namespace platform::CocoaModifier;
using platform::ApplicationHotKeys;

namespace {

// Sends a key press as the window system would deliver it: to the window, with the xkb key code.
void pressIn(QWindow &window, int key, std::uint32_t evdev, Qt::KeyboardModifiers modifiers, bool autoRepeat = false)
{
    QKeyEvent event(QEvent::KeyPress, key, modifiers, evdev + 8, 0, 0, QString(), autoRepeat);
    QCoreApplication::sendEvent(&window, &event);
}

} // namespace

TEST(ApplicationHotKeys, AnswersItsCombinationsByKeyPositionWhileAWindowOfOursHasTheKeyboard)
{
    ApplicationHotKeys hotKeys;
    QStringList activated;
    QObject::connect(&hotKeys, &platform::GlobalHotKeys::activated, [&](const QString &id) { activated << id; });
    ASSERT_EQ(
        hotKeys.registerHotKey(QStringLiteral("lock"), QString(), { 37, Control | Command | CapsLock }), std::nullopt);
    const std::optional<platform::Error> refused
        = hotKeys.registerHotKey(QStringLiteral("hide-all"), QString(), { -1, Control | Command });
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code, platform::HotKeyError::NoKey);
    QWindow window;

    // A Cyrillic layout types another letter on the L key: the position counts, and Caps Lock is not a Qt modifier.
    pressIn(window, 0x0434, KEY_L, Qt::MetaModifier | Qt::ControlModifier);
    ASSERT_TRUE(testsupport::waitFor([&] { return !activated.isEmpty(); }));
    EXPECT_EQ(activated, QStringList { QStringLiteral("lock") });

    activated.clear();
    pressIn(window, Qt::Key_L, KEY_L, Qt::ControlModifier);
    pressIn(window, Qt::Key_L, KEY_L, Qt::MetaModifier | Qt::ControlModifier | Qt::ShiftModifier);
    pressIn(window, Qt::Key_K, KEY_K, Qt::MetaModifier | Qt::ControlModifier);
    pressIn(window, Qt::Key_L, KEY_L, Qt::MetaModifier | Qt::ControlModifier, true);
    hotKeys.suspend();
    pressIn(window, Qt::Key_L, KEY_L, Qt::MetaModifier | Qt::ControlModifier);
    hotKeys.resume();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(activated.isEmpty());

    hotKeys.unregisterHotKey(QStringLiteral("lock"));
    pressIn(window, Qt::Key_L, KEY_L, Qt::MetaModifier | Qt::ControlModifier);
    QCoreApplication::processEvents();
    EXPECT_TRUE(activated.isEmpty());
}
