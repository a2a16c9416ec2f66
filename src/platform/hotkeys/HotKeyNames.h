#pragma once

#include "platform/hotkeys/GlobalHotKeys.h"

#include <QString>

class QKeyEvent;

#include <cstdint>
#include <optional>

namespace platform {

// How the desktop services that take hot keys over D-Bus spell a stored combination. Keys are named after the
// "us" map, as the stored key codes are positional.

// The keysym of the key at level 1 in the "us" map; nothing for -1 or a code without a key.
std::optional<std::uint32_t> usKeysymForKeyCode(qint64 keyCode);

// The stored key code of the key that types `keysym` on the "us" map, unshifted or shifted (k and K are 40, ! is
// 18); -1 when no key of that map types it.
qint64 keyCodeForUsKeysym(std::uint32_t keysym);

// The stored key code of a key press. On X11 the key's place, from its scan code, as the X11 key grabs go by places.
// On Wayland the key that types the press's symbol on the "us" map: the compositors' shortcut services match
// symbols (the portal's trigger is named after the "us" map), and a keyboard's scan codes there belong to the
// keymap it sent, which an on-screen or remote keyboard makes up for the symbols it types. A symbol the "us" map
// does not type (a Cyrillic letter) goes by the key's place, as on X11. -1 for a press with neither.
qint64 keyCodeForKeyEvent(const QKeyEvent &event);

// The trigger of the freedesktop shortcuts notation the portal takes: "CTRL+LOGO+h". Caps Lock and Function have
// no name there and are left out. Empty for a combination without a key.
QString portalTriggerForCombo(HotKeyCombo combo);

// The Qt key combination (key | modifiers) as an int, as kglobalaccel stores it; nothing for a combination
// without a key or whose key Qt has no code for.
std::optional<int> qtKeyCombinationForCombo(HotKeyCombo combo);

} // namespace platform
