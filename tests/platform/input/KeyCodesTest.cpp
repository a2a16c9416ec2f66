/*
 * Checks how stored shortcuts, a signed key code plus Cocoa modifier flags, translate to Linux
 * evdev codes, X11 keycodes and masks and Qt modifiers, and back again. The key and modifier tests
 * walk tables of expected pairs and run them through both directions, so the forward and reverse
 * functions have to agree. The layout tests ask for a key's name and its typed text under given
 * layouts. They share one KeyboardLayout object, so they end by loading "us" again, and a change
 * handler is taken off before its test returns.
 */
#include "platform/input/KeyCodes.h"
#include "platform/input/KeyboardLayout.h"

#include <gtest/gtest.h>

#include <linux/input-event-codes.h>

#include <set>

using namespace platform;

namespace {

// A stored key code and the evdev code it must give. The code is signed and 64 bits wide because
// stored values can be -1 or far outside the key range. An empty evdev means that the code names
// no key.
struct KeyCase
{
    qint64 code;
    std::optional<std::uint32_t> evdev;
};

const KeyCase kKeys[] = {
    { 0, KEY_A }, { 4, KEY_H }, // the default hide-all key
    { 37, KEY_L }, // the default lock key
    { 6, KEY_Z }, { 10, KEY_102ND }, { 36, KEY_ENTER }, { 49, KEY_SPACE }, { 50, KEY_GRAVE }, { 53, KEY_ESC },
    { 55, KEY_LEFTCTRL }, { 59, KEY_LEFTMETA }, { 71, KEY_NUMLOCK }, { 83, KEY_KP1 }, { 96, KEY_F5 },
    { 117, KEY_DELETE }, { 122, KEY_F1 }, { 126, KEY_UP }, { -1, std::nullopt }, // a cleared shortcut
    { -2, std::nullopt }, { std::numeric_limits<qint64>::min(), std::nullopt }, { 52, std::nullopt }, // unused
    { 63, std::nullopt }, // Function: no Linux key code
    { 127, std::nullopt }, { 128, std::nullopt }, { 65535, std::nullopt }, // -1 read as unsigned 16 bits
};

} // namespace

TEST(KeyCodes, StoredCodesMapToTheirLinuxKeys)
{
    for (const KeyCase &key : kKeys) {
        SCOPED_TRACE(key.code);
        EXPECT_EQ(evdevCodeForKeyCode(key.code), key.evdev);
        if (key.evdev) {
            // An X11 keycode is the evdev code plus 8: code 0 is KEY_A, evdev 30, and so X11
            // keycode 38.
            EXPECT_EQ(xkbKeycodeForKeyCode(key.code), *key.evdev + 8);
            EXPECT_EQ(keyCodeForEvdevCode(*key.evdev), key.code);
            EXPECT_EQ(keyCodeForXkbKeycode(*key.evdev + 8), key.code);
        } else {
            EXPECT_EQ(xkbKeycodeForKeyCode(key.code), std::nullopt);
        }
    }
}

TEST(KeyCodes, EveryMappedCodeComesBackAndNoTwoShareAKey)
{
    std::set<std::uint32_t> seen;
    for (qint64 code = 0; code < 128; ++code) {
        const std::optional<std::uint32_t> evdev = evdevCodeForKeyCode(code);
        if (!evdev)
            continue;
        // insert() reports false for a value already in the set. Two codes on one evdev key could
        // not both come back through the reverse lookup.
        EXPECT_TRUE(seen.insert(*evdev).second) << "code " << code << " shares evdev " << *evdev;
        EXPECT_EQ(keyCodeForEvdevCode(*evdev), code);
    }
    // Unmapped codes are skipped above, so a lookup that answered nothing at all would pass the
    // loop; this count rules that out.
    EXPECT_GT(seen.size(), 100u);
}

TEST(KeyCodes, KeysWithoutAStoredCodeAnswerMinusOne)
{
    const std::uint32_t keys[] = { KEY_SYSRQ, KEY_SCROLLLOCK, KEY_PAUSE, KEY_RESERVED, 247, 248, 0xffffffffu };
    for (const std::uint32_t evdev : keys)
        EXPECT_EQ(keyCodeForEvdevCode(evdev), -1) << evdev;
    // Keycodes below 8 have no evdev code: subtracting 8 from them in unsigned arithmetic would
    // wrap to a huge value.
    for (std::uint32_t xkb = 0; xkb < 8; ++xkb)
        EXPECT_EQ(keyCodeForXkbKeycode(xkb), -1) << xkb;
}

namespace {

struct ModifierCase
{
    const char *description;
    quint64 cocoa;
    std::uint32_t x11;
    Qt::KeyboardModifiers qt;
};

// In the last case 0x4f is Shift 1, Lock 2, Control 4, Mod1 8 and Mod4 0x40 together.
const ModifierCase kModifierCases[] = {
    { "none", 0, 0, Qt::NoModifier },
    { "Command is Ctrl", CocoaModifier::Command, X11Modifier::Control, Qt::ControlModifier },
    { "Control is Super", CocoaModifier::Control, X11Modifier::Mod4, Qt::MetaModifier },
    { "Option is Alt", CocoaModifier::Option, X11Modifier::Mod1, Qt::AltModifier },
    { "Shift is Shift", CocoaModifier::Shift, X11Modifier::Shift, Qt::ShiftModifier },
    { "Caps Lock is passed on as Lock", CocoaModifier::CapsLock, X11Modifier::Lock, Qt::NoModifier },
    { "the defaults' Control-Command is Super+Ctrl", CocoaModifier::Control | CocoaModifier::Command,
        X11Modifier::Mod4 | X11Modifier::Control, Qt::MetaModifier | Qt::ControlModifier },
    { "all of them", 0x1f0000, 0x4f, Qt::ControlModifier | Qt::MetaModifier | Qt::AltModifier | Qt::ShiftModifier },
};

} // namespace

TEST(KeyCodes, ModifierMasksMapBothWays)
{
    for (const ModifierCase &c : kModifierCases) {
        SCOPED_TRACE(c.description);
        EXPECT_EQ(x11ModifiersForCocoaFlags(c.cocoa), c.x11);
        EXPECT_EQ(cocoaFlagsForX11Modifiers(c.x11), c.cocoa);
        EXPECT_EQ(qtModifiersForCocoaFlags(c.cocoa), c.qt);
        // Qt has no modifier for Caps Lock, so that flag cannot survive the way through Qt:
        // 0x1f0000 comes back as 0x1e0000.
        EXPECT_EQ(cocoaFlagsForQtModifiers(c.qt), c.cocoa & ~CocoaModifier::CapsLock);
    }
}

TEST(KeyCodes, ModifiersWithoutACounterpartAreDropped)
{
    // Function stays in a stored value but no grab or event carries it; Num Lock and the keypad flag are no
    // part of a combination.
    EXPECT_EQ(x11ModifiersForCocoaFlags(CocoaModifier::Function | CocoaModifier::Command), X11Modifier::Control);
    EXPECT_EQ(qtModifiersForCocoaFlags(CocoaModifier::Function), Qt::NoModifier);
    EXPECT_EQ(cocoaFlagsForX11Modifiers(X11Modifier::Mod2 | X11Modifier::Shift), CocoaModifier::Shift);
    EXPECT_EQ(cocoaFlagsForQtModifiers(Qt::KeypadModifier | Qt::AltModifier), CocoaModifier::Option);
}

namespace {

struct LayoutCase
{
    const char *layouts;
    std::uint32_t evdev;
    const char16_t *name;
};

const LayoutCase kLayouts[] = {
    { "us", KEY_A, u"a" }, { "us", KEY_SLASH, u"/" }, { "us", KEY_F1, u"" }, // no text
    { "us", KEY_ESC, u"" }, // a control character is no name
    { "us", KEY_KP1, u"1" }, // keypad keys by their Num Lock level
    { "us", KEY_KPDOT, u"." }, { "us", KEY_KPASTERISK, u"*" },
    { "fr", KEY_A, u"q" }, // the user's own Latin layout names keys
    { "de", KEY_Y, u"z" }, { "us,ru", KEY_A, u"a" }, // the English layout of several
    { "ru,us", KEY_A, u"a" }, { "ru,fr", KEY_A, u"q" }, // no English layout: a Latin one
    { "ru", KEY_A, u"a" }, // no Latin layout at all: the "us" map
};

} // namespace

TEST(KeyboardLayout, KeysAreNamedByALatinLayout)
{
    KeyboardLayout &layout = KeyboardLayout::shared();
    for (const LayoutCase &c : kLayouts) {
        SCOPED_TRACE(c.layouts);
        ASSERT_TRUE(layout.useLayouts(QString::fromLatin1(c.layouts)));
        // Several cases share a layout string, so the evdev code is added to tell them apart in a
        // failure.
        EXPECT_EQ(layout.nameText(c.evdev + 8), QString::fromUtf16(c.name)) << c.evdev;
    }
    ASSERT_TRUE(layout.useLayouts(QStringLiteral("us")));
}

TEST(KeyboardLayout, TextFollowsTheModifiersAndTheActiveLayout)
{
    KeyboardLayout &layout = KeyboardLayout::shared();
    ASSERT_TRUE(layout.useLayouts(QStringLiteral("us")));
    EXPECT_EQ(layout.text(KEY_1 + 8, 0), QStringLiteral("1"));
    EXPECT_EQ(layout.text(KEY_1 + 8, X11Modifier::Shift), QStringLiteral("!"));
    EXPECT_EQ(layout.text(KEY_A + 8, X11Modifier::Lock), QStringLiteral("A"));
    EXPECT_EQ(layout.text(KEY_A + 8, X11Modifier::Mod1), QStringLiteral("a")); // Alt picks no other level
    EXPECT_EQ(layout.text(KEY_ENTER + 8, 0), QString());

    // The active layout is the first one until the keyboard says otherwise.
    ASSERT_TRUE(layout.useLayouts(QStringLiteral("ru,us")));
    // Names look for a Latin layout, but text follows the active one, so the key named "a" under
    // this pair types a Cyrillic letter.
    EXPECT_EQ(layout.text(KEY_A + 8, 0), QStringLiteral("\u0444"));
    ASSERT_TRUE(layout.useLayouts(QStringLiteral("us")));
}

TEST(KeyboardLayout, ALayoutThatDoesNotCompileChangesNothing)
{
    KeyboardLayout &layout = KeyboardLayout::shared();
    ASSERT_TRUE(layout.useLayouts(QStringLiteral("fr")));
    int changes = 0;
    // Set after "fr" is loaded, so the count starts at zero with the French map in place.
    layout.setChangeHandler([&changes] { ++changes; });
    EXPECT_FALSE(layout.useLayouts(QStringLiteral("no-such-layout")));
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(layout.nameText(KEY_A + 8), QStringLiteral("q"));
    ASSERT_TRUE(layout.useLayouts(QStringLiteral("us")));
    // One call for the one successful load; the failed load before it added none.
    EXPECT_EQ(changes, 1);
    // The handler holds a reference to the local counter, and the shared layout outlives this
    // test.
    layout.setChangeHandler(nullptr);
}
