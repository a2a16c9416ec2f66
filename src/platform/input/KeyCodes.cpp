/*
 * Translates stored key codes and Cocoa modifier flags to their evdev, XKB, X11 and Qt
 * counterparts and back. The key table is written out in one direction and inverted at compile
 * time for the other, so a key is changed in one place. The XKB functions add or subtract a fixed
 * offset around the evdev ones, and the four modifier functions walk the same table of pairs. A
 * key without a counterpart gives nullopt on the way out and -1 on the way back.
 */
#include "platform/input/KeyCodes.h"

#include <linux/input-event-codes.h>

#include <array>

namespace platform {

namespace {

// Stored key code -> evdev code, by position on the keyboard (modifier keys by role, as the masks map them).
// 0 marks a code without a Linux key.
constexpr std::array<std::uint16_t, 128> kEvdevForKeyCode = [] {
    // Starts as all zeros, so codes not assigned below, such as 52 and 63, count as having no key.
    // No real key is lost by this, since evdev reserves code 0.
    std::array<std::uint16_t, 128> t {};
    t[0] = KEY_A;
    t[1] = KEY_S;
    t[2] = KEY_D;
    t[3] = KEY_F;
    t[4] = KEY_H;
    t[5] = KEY_G;
    t[6] = KEY_Z;
    t[7] = KEY_X;
    t[8] = KEY_C;
    t[9] = KEY_V;
    t[10] = KEY_102ND; // the extra key of ISO keyboards
    t[11] = KEY_B;
    t[12] = KEY_Q;
    t[13] = KEY_W;
    t[14] = KEY_E;
    t[15] = KEY_R;
    t[16] = KEY_Y;
    t[17] = KEY_T;
    t[18] = KEY_1;
    t[19] = KEY_2;
    t[20] = KEY_3;
    t[21] = KEY_4;
    // The stored codes do not follow the order of the digits: 22 is the 6 and 23 is the 5.
    t[22] = KEY_6;
    t[23] = KEY_5;
    t[24] = KEY_EQUAL;
    t[25] = KEY_9;
    t[26] = KEY_7;
    t[27] = KEY_MINUS;
    t[28] = KEY_8;
    t[29] = KEY_0;
    t[30] = KEY_RIGHTBRACE;
    t[31] = KEY_O;
    t[32] = KEY_U;
    t[33] = KEY_LEFTBRACE;
    t[34] = KEY_I;
    t[35] = KEY_P;
    t[36] = KEY_ENTER;
    t[37] = KEY_L;
    t[38] = KEY_J;
    t[39] = KEY_APOSTROPHE;
    t[40] = KEY_K;
    t[41] = KEY_SEMICOLON;
    t[42] = KEY_BACKSLASH;
    t[43] = KEY_COMMA;
    t[44] = KEY_SLASH;
    t[45] = KEY_N;
    t[46] = KEY_M;
    t[47] = KEY_DOT;
    t[48] = KEY_TAB;
    t[49] = KEY_SPACE;
    t[50] = KEY_GRAVE;
    t[51] = KEY_BACKSPACE;
    t[53] = KEY_ESC;
    // The rows for Command, Option and Control have to agree with kModifiers below. If a pair
    // changed there alone, a modifier key and its flag would stand for different keys.
    t[54] = KEY_RIGHTCTRL; // right Command
    t[55] = KEY_LEFTCTRL; // Command
    t[56] = KEY_LEFTSHIFT;
    t[57] = KEY_CAPSLOCK;
    t[58] = KEY_LEFTALT; // Option
    t[59] = KEY_LEFTMETA; // Control
    t[60] = KEY_RIGHTSHIFT;
    t[61] = KEY_RIGHTALT;
    t[62] = KEY_RIGHTMETA;
    t[64] = KEY_F17;
    t[65] = KEY_KPDOT;
    t[67] = KEY_KPASTERISK;
    t[69] = KEY_KPPLUS;
    t[71] = KEY_NUMLOCK; // keypad Clear sits where PC keypads have Num Lock
    t[72] = KEY_VOLUMEUP;
    t[73] = KEY_VOLUMEDOWN;
    t[74] = KEY_MUTE;
    t[75] = KEY_KPSLASH;
    t[76] = KEY_KPENTER;
    t[78] = KEY_KPMINUS;
    t[79] = KEY_F18;
    t[80] = KEY_F19;
    t[81] = KEY_KPEQUAL;
    t[82] = KEY_KP0;
    t[83] = KEY_KP1;
    t[84] = KEY_KP2;
    t[85] = KEY_KP3;
    t[86] = KEY_KP4;
    t[87] = KEY_KP5;
    t[88] = KEY_KP6;
    t[89] = KEY_KP7;
    t[90] = KEY_F20;
    t[91] = KEY_KP8;
    t[92] = KEY_KP9;
    t[93] = KEY_YEN;
    t[94] = KEY_RO;
    t[95] = KEY_KPJPCOMMA;
    t[96] = KEY_F5;
    t[97] = KEY_F6;
    t[98] = KEY_F7;
    t[99] = KEY_F3;
    t[100] = KEY_F8;
    t[101] = KEY_F9;
    t[102] = KEY_HANJA; // Eisu
    t[103] = KEY_F11;
    t[104] = KEY_HANGEUL; // Kana
    t[105] = KEY_F13;
    t[106] = KEY_F16;
    t[107] = KEY_F14;
    t[109] = KEY_F10;
    t[110] = KEY_COMPOSE; // the context-menu key
    t[111] = KEY_F12;
    t[113] = KEY_F15;
    t[114] = KEY_INSERT; // Help sits where PC keyboards have Insert
    t[115] = KEY_HOME;
    t[116] = KEY_PAGEUP;
    t[117] = KEY_DELETE;
    t[118] = KEY_F4;
    t[119] = KEY_END;
    t[120] = KEY_F2;
    t[121] = KEY_PAGEDOWN;
    t[122] = KEY_F1;
    t[123] = KEY_LEFT;
    t[124] = KEY_RIGHT;
    t[125] = KEY_DOWN;
    t[126] = KEY_UP;
    return t;
}();

// evdev code -> stored key code (-1: none). X11 key codes end at 255, so evdev codes above 247 never arrive.
constexpr std::size_t kEvdevLimit = 248;
constexpr std::array<std::int16_t, kEvdevLimit> kKeyCodeForEvdev = [] {
    std::array<std::int16_t, kEvdevLimit> t {};
    // The filler cannot be 0, because 0 is itself a stored code, that of KEY_A.
    t.fill(-1);
    for (std::size_t code = 0; code < kEvdevForKeyCode.size(); ++code) {
        // Without this test the gaps would write to entry 0, and evdev code 0 would seem to be a
        // key. If two stored codes shared an evdev code, the higher one would win here. An evdev
        // code of 248 or more in the first table would index past the end, which stops the
        // compilation.
        if (kEvdevForKeyCode[code] != 0)
            t[kEvdevForKeyCode[code]] = static_cast<std::int16_t>(code);
    }
    return t;
}();

// X11 keycodes start at 8, and evdev keyboards number theirs as the evdev code plus 8: KEY_A is 30
// and arrives as 38.
constexpr std::uint32_t kXkbOffset = 8;

// One modifier in its three notations; Qt::NoModifier in `qt` marks one that Qt does not have.
struct ModifierPair
{
    quint64 cocoa;
    std::uint32_t x11;
    Qt::KeyboardModifier qt;
};

// The pairs go by role: Command, the main shortcut modifier, becomes Control, and Control moves to
// Mod4, Qt's Meta. Each value stands in one row only, apart from NoModifier, so that the mapping
// can be reversed. Num Lock has no row.
constexpr ModifierPair kModifiers[] = {
    { CocoaModifier::Command, X11Modifier::Control, Qt::ControlModifier },
    { CocoaModifier::Control, X11Modifier::Mod4, Qt::MetaModifier },
    { CocoaModifier::Option, X11Modifier::Mod1, Qt::AltModifier },
    { CocoaModifier::Shift, X11Modifier::Shift, Qt::ShiftModifier },
    { CocoaModifier::CapsLock, X11Modifier::Lock, Qt::NoModifier },
};

} // namespace

std::optional<std::uint32_t> evdevCodeForKeyCode(qint64 keyCode)
{
    // The parameter is signed and wide, so -1 for "no key" and values beyond the table are refused
    // here before the cast to an index.
    if (keyCode < 0 || keyCode >= static_cast<qint64>(kEvdevForKeyCode.size()))
        return std::nullopt;
    const std::uint16_t evdev = kEvdevForKeyCode[static_cast<std::size_t>(keyCode)];
    if (evdev == 0)
        return std::nullopt;
    return evdev;
}

std::optional<std::uint32_t> xkbKeycodeForKeyCode(qint64 keyCode)
{
    const std::optional<std::uint32_t> evdev = evdevCodeForKeyCode(keyCode);
    if (!evdev)
        return std::nullopt;
    // Stored code 55 is KEY_LEFTCTRL, evdev 29, and gives 37.
    return *evdev + kXkbOffset;
}

qint64 keyCodeForEvdevCode(std::uint32_t evdevCode)
{
    // This only guards the index; a code inside the table that has no key gives -1 through the
    // table's filler.
    if (evdevCode >= kKeyCodeForEvdev.size())
        return -1;
    return kKeyCodeForEvdev[evdevCode];
}

qint64 keyCodeForXkbKeycode(std::uint32_t xkbKeycode)
{
    // Below 8 the unsigned subtraction would wrap round to a huge number.
    if (xkbKeycode < kXkbOffset)
        return -1;
    return keyCodeForEvdevCode(xkbKeycode - kXkbOffset);
}

std::uint32_t x11ModifiersForCocoaFlags(quint64 cocoaFlags)
{
    std::uint32_t state = 0;
    // Flags without a row are dropped. Command with Shift gives Control | Shift.
    for (const ModifierPair &pair : kModifiers) {
        if (cocoaFlags & pair.cocoa)
            state |= pair.x11;
    }
    return state;
}

quint64 cocoaFlagsForX11Modifiers(std::uint32_t x11State)
{
    quint64 flags = 0;
    // State bits without a row, such as Mod2 for Num Lock, are ignored, so the flags come out the
    // same whether it is on or off.
    for (const ModifierPair &pair : kModifiers) {
        if (x11State & pair.x11)
            flags |= pair.cocoa;
    }
    return flags;
}

Qt::KeyboardModifiers qtModifiersForCocoaFlags(quint64 cocoaFlags)
{
    Qt::KeyboardModifiers modifiers;
    for (const ModifierPair &pair : kModifiers) {
        // Caps Lock has no Qt modifier and is left out, so flags taken to Qt and back lose it.
        if ((cocoaFlags & pair.cocoa) && pair.qt != Qt::NoModifier)
            modifiers |= pair.qt;
    }
    return modifiers;
}

quint64 cocoaFlagsForQtModifiers(Qt::KeyboardModifiers modifiers)
{
    quint64 flags = 0;
    for (const ModifierPair &pair : kModifiers) {
        // The first test is needed: testFlag(Qt::NoModifier) is true for an empty set, so no
        // modifiers at all would otherwise come back as Caps Lock.
        if (pair.qt != Qt::NoModifier && modifiers.testFlag(pair.qt))
            flags |= pair.cocoa;
    }
    return flags;
}

} // namespace platform
