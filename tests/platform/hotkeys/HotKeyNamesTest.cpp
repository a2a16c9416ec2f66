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
