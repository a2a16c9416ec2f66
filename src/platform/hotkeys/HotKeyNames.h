#pragma once

#include "platform/hotkeys/GlobalHotKeys.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace platform {

// How the desktop services that take hot keys over D-Bus spell a stored combination. Keys are named after the
// "us" map, as the stored key codes are positional.

// The keysym of the key at level 1 in the "us" map; nothing for -1 or a code without a key.
std::optional<std::uint32_t> usKeysymForKeyCode(qint64 keyCode);

// The trigger of the freedesktop shortcuts notation the portal takes: "CTRL+LOGO+h". Caps Lock and Function have
// no name there and are left out. Empty for a combination without a key.
QString portalTriggerForCombo(HotKeyCombo combo);

// The Qt key combination (key | modifiers) as an int, as kglobalaccel stores it; nothing for a combination
// without a key or whose key Qt has no code for.
std::optional<int> qtKeyCombinationForCombo(HotKeyCombo combo);

} // namespace platform
