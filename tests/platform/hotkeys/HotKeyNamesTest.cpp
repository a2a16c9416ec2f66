#include "platform/hotkeys/HotKeyNames.h"
#include "platform/input/KeyCodes.h"

#include <gtest/gtest.h>

using namespace platform::CocoaModifier;
using platform::HotKeyCombo;

namespace {

int qtKey(Qt::KeyboardModifiers modifiers, Qt::Key key)
{
    return modifiers.toInt() | int(key);
}

// How the D-Bus services are told a stored combination: the portal's trigger text and kglobalaccel's Qt key.
struct NameCase
{
    HotKeyCombo combo;
    const char *trigger;
    int qtKey; // 0: none
};

const NameCase kCases[] = {
    { { 4, Control | Command }, "CTRL+LOGO+h", qtKey(Qt::MetaModifier | Qt::ControlModifier, Qt::Key_H) },
    { { 37, Option | Shift }, "ALT+SHIFT+l", qtKey(Qt::AltModifier | Qt::ShiftModifier, Qt::Key_L) },
    // Caps Lock and Function have no name in either.
    { { 37, CapsLock | Function | Command }, "CTRL+l", qtKey(Qt::ControlModifier, Qt::Key_L) },
    { { 36, Command }, "CTRL+Return", qtKey(Qt::ControlModifier, Qt::Key_Return) },
    { { 122, Control }, "LOGO+F1", qtKey(Qt::MetaModifier, Qt::Key_F1) },
    { { 83, Command }, "CTRL+KP_1", qtKey(Qt::ControlModifier | Qt::KeypadModifier, Qt::Key_1) },
    { { 18, Command }, "CTRL+1", qtKey(Qt::ControlModifier, Qt::Key_1) },
    { { -1, Command }, "", 0 },
    { { 0xFFFFFFFF, Command }, "", 0 },
};

} // namespace

TEST(HotKeyNames, TriggerAndQtKeyOfStoredCombinations)
{
    for (const NameCase &c : kCases) {
        SCOPED_TRACE(c.trigger);
        EXPECT_EQ(platform::portalTriggerForCombo(c.combo), QString::fromLatin1(c.trigger)) << c.combo.keyCode;
        const std::optional<int> key = platform::qtKeyCombinationForCombo(c.combo);
        EXPECT_EQ(key.value_or(0), c.qtKey) << c.combo.keyCode;
    }
}

// The key code a symbol stands for on the "us" map, unshifted or shifted; a symbol that map does not type has none.
TEST(HotKeyNames, KeyCodeOfASymbolOnTheUsMap)
{
    struct Case
    {
        std::uint32_t keysym;
        qint64 keyCode;
    };
    const Case cases[] = {
        { 0x006b, 40 }, // k
        { 0x004b, 40 }, // K (with Shift)
        { 0x0068, 4 }, // h
        { 0x0031, 18 }, // 1
        { 0x0021, 18 }, // ! (Shift+1)
        { 0x002c, 43 }, // comma
        { 0xff0d, 36 }, // Return
        { 0xff1b, 53 }, // Escape
        { 0xffbe, 122 }, // F1
        { 0x06c4, -1 }, // Cyrillic de: no key of the "us" map
        { 0x00f6, -1 }, // odiaeresis
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.keysym);
        EXPECT_EQ(platform::keyCodeForUsKeysym(c.keysym), c.keyCode);
    }
}
