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

// A keyboard that sent a keymap of its own (an on-screen or remote keyboard, or a test's virtual one) puts its symbols
// on key codes of its own: K on the code of Escape. Off X11 the symbol counts where the "us" map types it, as the
// compositors' shortcut services count it; a Cyrillic letter still goes by its key's place.
TEST(ApplicationHotKeys, OffX11AKeyboardWithItsOwnKeymapIsMatchedByTheSymbolItTypes)
{
    ApplicationHotKeys hotKeys;
    QStringList activated;
    QObject::connect(&hotKeys, &platform::GlobalHotKeys::activated, [&](const QString &id) { activated << id; });
    ASSERT_EQ(hotKeys.registerHotKey(QStringLiteral("lock"), QString(), { 40, Command | Option }), std::nullopt);
    ASSERT_EQ(hotKeys.registerHotKey(QStringLiteral("hide-all"), QString(), { 4, Control | Command }), std::nullopt);
    QWindow window;
    const auto press = [&window](int key, std::uint32_t xkbKeycode, std::uint32_t keysym, Qt::KeyboardModifiers mods) {
        QKeyEvent event(QEvent::KeyPress, key, mods, xkbKeycode, keysym, 0);
        QCoreApplication::sendEvent(&window, &event);
    };

    press(Qt::Key_K, KEY_ESC + 8, 0x006b, Qt::ControlModifier | Qt::AltModifier);
    ASSERT_TRUE(testsupport::waitFor([&] { return !activated.isEmpty(); }));
    EXPECT_EQ(activated, QStringList { QStringLiteral("lock") });

    // Escape's symbol on the K key's place is Escape, whatever the place.
    activated.clear();
    press(Qt::Key_Escape, KEY_K + 8, 0xff1b, Qt::ControlModifier | Qt::AltModifier);
    // A Cyrillic layout's letter on the H key: the place counts.
    press(0x0440, KEY_H + 8, 0x06d2, Qt::MetaModifier | Qt::ControlModifier);
    ASSERT_TRUE(testsupport::waitFor([&] { return !activated.isEmpty(); }));
    EXPECT_EQ(activated, QStringList { QStringLiteral("hide-all") });
}
