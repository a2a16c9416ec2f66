#pragma once

#include <Qt>
#include <QtGlobal>

#include <cstdint>
#include <optional>

namespace platform {

// Stored shortcuts keep positional key codes (0 is the key labelled A on a US keyboard, 4 = H, 37 = L) and
// modifier masks in two forms: the event form (`CocoaModifier`) and the compact form (`CarbonModifier`).
// These functions map them to what the Linux keyboard stack speaks: evdev key codes, xkb/X11 key codes
// (evdev + 8), X11 modifier state masks and Qt's modifiers.

namespace CocoaModifier {
inline constexpr quint64 CapsLock = 0x10000;
inline constexpr quint64 Shift = 0x20000;
inline constexpr quint64 Control = 0x40000;
inline constexpr quint64 Option = 0x80000;
inline constexpr quint64 Command = 0x100000;
inline constexpr quint64 Function = 0x800000;
} // namespace CocoaModifier

namespace CarbonModifier {
inline constexpr quint64 Command = 0x100;
inline constexpr quint64 Shift = 0x200;
inline constexpr quint64 Option = 0x800;
inline constexpr quint64 Control = 0x1000;
inline constexpr quint64 Function = 0x800000;
} // namespace CarbonModifier

// X11 core modifier state bits (the masks of X.h), as xcb events and grabs use them.
namespace X11Modifier {
inline constexpr std::uint32_t Shift = 0x1;
inline constexpr std::uint32_t Lock = 0x2;
inline constexpr std::uint32_t Control = 0x4;
inline constexpr std::uint32_t Mod1 = 0x8; // Alt
inline constexpr std::uint32_t Mod2 = 0x10; // NumLock
inline constexpr std::uint32_t Mod4 = 0x40; // Super
} // namespace X11Modifier

// The evdev code of a stored key code; nothing for a negative code, a code without a key on Linux keyboards
// (Function) or an unused one.
std::optional<std::uint32_t> evdevCodeForKeyCode(qint64 keyCode);
// The xkb (and X11) key code: the evdev code + 8.
std::optional<std::uint32_t> xkbKeycodeForKeyCode(qint64 keyCode);
// The stored key code of an evdev / xkb key code; -1 for a key that has none.
qint64 keyCodeForEvdevCode(std::uint32_t evdevCode);
qint64 keyCodeForXkbKeycode(std::uint32_t xkbKeycode);

// Command <-> Ctrl, Control <-> Super (Mod4), Option <-> Alt (Mod1), Shift <-> Shift, Caps Lock <-> Lock.
// Function has no Linux modifier: it is dropped on the way out, and never comes back.
std::uint32_t x11ModifiersForCocoaFlags(quint64 cocoaFlags);
quint64 cocoaFlagsForX11Modifiers(std::uint32_t x11State);

// The same for Qt's modifiers (Qt has none for Caps Lock; the keypad flag is not a modifier here).
Qt::KeyboardModifiers qtModifiersForCocoaFlags(quint64 cocoaFlags);
quint64 cocoaFlagsForQtModifiers(Qt::KeyboardModifiers modifiers);

} // namespace platform
