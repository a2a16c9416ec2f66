/*
 * Translates between stored key codes, keysyms of the "us" layout, portal triggers and Qt key
 * integers. usKeysymForKeyCode() is the step both portalTriggerForCombo() and
 * qtKeyCombinationForCombo() start from; keyCodeForUsKeysym() goes the other way and serves
 * keyCodeForKeyEvent(). Both directions read one keymap, compiled at first use. If it cannot be
 * built, they answer nothing or -1.
 */
#include "platform/hotkeys/HotKeyNames.h"

#include "platform/input/KeyCodes.h"

#include <QGuiApplication>
#include <QHash>
#include <QKeyEvent>
#include <QStringList>

#include <xkbcommon/xkbcommon.h>

#include <memory>

namespace platform {

namespace {

// Owns the context and the keymap compiled in it. Either may stay null after a failure, so users
// test `keymap` first; the unref calls accept null.
struct UsKeymap
{
    xkb_context *context = nullptr;
    xkb_keymap *keymap = nullptr;

    UsKeymap()
    {
        context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
        if (!context)
            return;
        // Null entries take the library's defaults. The layout is spelled out so that names do not
        // follow the layout the user types with.
        const xkb_rule_names names { nullptr, nullptr, "us", nullptr, nullptr };
        keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    }
    ~UsKeymap()
    {
        xkb_keymap_unref(keymap);
        xkb_context_unref(context);
    }
    UsKeymap(const UsKeymap &) = delete;
    UsKeymap &operator=(const UsKeymap &) = delete;
};

const UsKeymap &usKeymap()
{
    static const UsKeymap map;
    return map;
}

// Keysyms of keys that are not Latin-1 characters, and their Qt keys.
struct SpecialKey
{
    std::uint32_t keysym;
    int qtKey;
};

// Consulted only after the keypad digit, function key and ASCII ranges in
// qtKeyCombinationForCombo(). A keysym outside those ranges and missing here has no Qt
// combination, so a new special key needs an entry.
constexpr SpecialKey kSpecialKeys[] = {
    { XKB_KEY_Return, Qt::Key_Return },
    { XKB_KEY_Escape, Qt::Key_Escape },
    { XKB_KEY_Tab, Qt::Key_Tab },
    { XKB_KEY_BackSpace, Qt::Key_Backspace },
    { XKB_KEY_Delete, Qt::Key_Delete },
    { XKB_KEY_Insert, Qt::Key_Insert },
    { XKB_KEY_Home, Qt::Key_Home },
    { XKB_KEY_End, Qt::Key_End },
    { XKB_KEY_Prior, Qt::Key_PageUp },
    { XKB_KEY_Next, Qt::Key_PageDown },
    { XKB_KEY_Left, Qt::Key_Left },
    { XKB_KEY_Up, Qt::Key_Up },
    { XKB_KEY_Right, Qt::Key_Right },
    { XKB_KEY_Down, Qt::Key_Down },
    { XKB_KEY_Print, Qt::Key_Print },
    { XKB_KEY_Scroll_Lock, Qt::Key_ScrollLock },
    { XKB_KEY_Pause, Qt::Key_Pause },
    { XKB_KEY_Menu, Qt::Key_Menu },
    { XKB_KEY_KP_Enter, Qt::Key_Enter },
    { XKB_KEY_KP_Decimal, Qt::Key_Period },
    { XKB_KEY_KP_Add, Qt::Key_Plus },
    { XKB_KEY_KP_Subtract, Qt::Key_Minus },
    { XKB_KEY_KP_Multiply, Qt::Key_Asterisk },
    { XKB_KEY_KP_Divide, Qt::Key_Slash },
    { XKB_KEY_KP_Equal, Qt::Key_Equal },
};

} // namespace

std::optional<std::uint32_t> usKeysymForKeyCode(qint64 keyCode)
{
    const std::optional<std::uint32_t> xkbKeycode = xkbKeycodeForKeyCode(keyCode);
    const UsKeymap &map = usKeymap();
    if (!xkbKeycode || !map.keymap)
        return std::nullopt;
    const xkb_keysym_t *syms = nullptr;
    if (xkb_keymap_key_get_syms_by_level(map.keymap, *xkbKeycode, 0, 0, &syms) < 1 || syms[0] == XKB_KEY_NoSymbol)
        return std::nullopt;
    // Kept aside because the second lookup overwrites `syms`. It is the answer for keys outside
    // the keypad range, such as Return, and for keypad keys without a keypad symbol at the second
    // level.
    const xkb_keysym_t first = syms[0];
    // A keypad key is named by what it types with Num Lock ("KP_1", not "KP_End"), as the recorder shows it.
    if (first >= XKB_KEY_KP_Space && first <= XKB_KEY_KP_Equal
        && xkb_keymap_key_get_syms_by_level(map.keymap, *xkbKeycode, 0, 1, &syms) > 0 && syms[0] >= XKB_KEY_KP_Space
        && syms[0] <= XKB_KEY_KP_Equal)
        return syms[0];
    return first;
}

qint64 keyCodeForUsKeysym(std::uint32_t keysym)
{
    // Built once: every stored key code's unshifted symbol, then its shifted one where no key types that unshifted.
    static const QHash<std::uint32_t, qint64> codes = [] {
        QHash<std::uint32_t, qint64> table;
        const UsKeymap &map = usKeymap();
        // The empty table is kept as well: without a keymap each lookup answers -1 for the rest of
        // the run.
        if (!map.keymap)
            return table;
        constexpr qint64 kLastKeyCode = 0x7f;
        // The level is the outer loop so that all unshifted symbols are in before a shifted one is
        // tried. With the loops swapped, a low code's shifted symbol could claim one that a higher
        // code types unshifted. Within a level the lowest code wins.
        for (xkb_level_index_t level = 0; level < 2; ++level) {
            for (qint64 code = 0; code <= kLastKeyCode; ++code) {
                const std::optional<std::uint32_t> xkbKeycode = xkbKeycodeForKeyCode(code);
                const xkb_keysym_t *syms = nullptr;
                if (xkbKeycode && xkb_keymap_key_get_syms_by_level(map.keymap, *xkbKeycode, 0, level, &syms) > 0
                    && syms[0] != XKB_KEY_NoSymbol && !table.contains(syms[0]))
                    table.insert(syms[0], code);
            }
        }
        return table;
    }();
    return codes.value(keysym, -1);
}

qint64 keyCodeForKeyEvent(const QKeyEvent &event)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb") && event.nativeVirtualKey() != 0) {
        const qint64 bySymbol = keyCodeForUsKeysym(event.nativeVirtualKey());
        if (bySymbol >= 0)
            return bySymbol;
    }
    // Also reached when the symbol lookup above found nothing. Zero means the event carries no
    // scan code.
    return event.nativeScanCode() != 0 ? keyCodeForXkbKeycode(event.nativeScanCode()) : -1;
}

QString portalTriggerForCombo(HotKeyCombo combo)
{
    const std::optional<std::uint32_t> keysym = usKeysymForKeyCode(combo.keyCode);
    if (!keysym)
        return {};
    char name[64] = {};
    if (xkb_keysym_get_name(*keysym, name, sizeof name) <= 0)
        return {};
    // Command becomes CTRL and Control becomes LOGO, not the word of the same name. Command and
    // Shift with key code 40 give "CTRL+SHIFT+k": the keysym is the unshifted one, so Shift shows
    // only as its own word.
    QStringList parts;
    if (combo.cocoaFlags & CocoaModifier::Command)
        parts << QStringLiteral("CTRL");
    if (combo.cocoaFlags & CocoaModifier::Option)
        parts << QStringLiteral("ALT");
    if (combo.cocoaFlags & CocoaModifier::Shift)
        parts << QStringLiteral("SHIFT");
    if (combo.cocoaFlags & CocoaModifier::Control)
        parts << QStringLiteral("LOGO");
    parts << QString::fromLatin1(name);
    return parts.join(QLatin1Char('+'));
}

std::optional<int> qtKeyCombinationForCombo(HotKeyCombo combo)
{
    const std::optional<std::uint32_t> keysym = usKeysymForKeyCode(combo.keyCode);
    if (!keysym)
        return std::nullopt;
    int key = 0;
    int keypad = 0;
    // Digits and function keys run without gaps in both numberings, so an offset is enough: KP_3
    // lies 3 past KP_0 and becomes Key_3 with the keypad flag, F5 lies 4 past F1 and becomes
    // Key_F5.
    if (*keysym >= XKB_KEY_KP_0 && *keysym <= XKB_KEY_KP_9) {
        key = Qt::Key_0 + int(*keysym - XKB_KEY_KP_0);
        keypad = Qt::KeypadModifier;
    } else if (*keysym >= XKB_KEY_F1 && *keysym <= XKB_KEY_F35) {
        key = Qt::Key_F1 + int(*keysym - XKB_KEY_F1);
    } else if (*keysym >= 0x20 && *keysym <= 0x7e) {
        // Qt's codes for printable ASCII keys are the upper-case characters.
        key = QChar(char16_t(*keysym)).toUpper().unicode();
    } else {
        for (const SpecialKey &special : kSpecialKeys) {
            if (special.keysym == *keysym) {
                key = special.qtKey;
                // Keeps the keypad's plus apart from the main block's, as both map to Key_Plus.
                if (*keysym >= XKB_KEY_KP_Space && *keysym <= XKB_KEY_KP_Equal)
                    keypad = Qt::KeypadModifier;
                break;
            }
        }
    }
    if (!key)
        return std::nullopt;
    // Qt keeps modifiers in bits above the key codes, so OR joins them without overlap: keypad 3
    // is 0x33 | 0x20000000 = 0x20000033.
    return key | keypad | int(qtModifiersForCocoaFlags(combo.cocoaFlags).toInt());
}

} // namespace platform
