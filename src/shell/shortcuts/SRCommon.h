#pragma once

#include <QString>
#include <QtGlobal>

struct NVAlert;

namespace platform {
struct Error;
}

// One keyboard shortcut as a plain value: a modifier mask in the event form (platform::CocoaModifier) and a
// positional key code (platform/input/KeyCodes.h), -1 for no key. The empty combination is flags 0, code -1.
struct _KeyCombo
{
    quint64 flags = 0;
    qint64 code = -1;

    bool isEmpty() const { return code < 0 && flags == 0; }
    bool operator==(const _KeyCombo &) const = default;
};

// The interface text for an English key from the "ShortcutRecorder" string table of the interface language,
// then the English table; the key itself when neither has it.
QString SRLocalizedString(const QString &key);

// The name of a key (SRKeyCodeTransformer); null for a negative code or a key without a name.
QString SRStringForKeyCode(qint64 keyCode);

// The short names of the modifiers present, each followed by "+", always in the order Super (Control),
// Alt (Option), Shift, Ctrl (Command); empty when none.
QString SRStringForCarbonModifierFlags(quint64 carbonFlags);
QString SRStringForCocoaModifierFlags(quint64 cocoaFlags);
// The same followed directly by the key's name ("Super+Ctrl+H").
QString SRStringForCarbonModifierFlagsAndKeyCode(quint64 carbonFlags, qint64 keyCode);
QString SRStringForCocoaModifierFlagsAndKeyCode(quint64 cocoaFlags, qint64 keyCode);
// The readable form, for messages: the prefixes of the modifiers present, then the key's name. A shortcut is
// written one way wherever the user reads it, so the English prefixes are the short names ("Ctrl+", "Alt+",
// "Super+", "Shift+") in the short form's order: "Super+Ctrl+H" in the recorder and in every message.
QString SRReadableStringForCarbonModifierFlagsAndKeyCode(quint64 carbonFlags, qint64 keyCode);
QString SRReadableStringForCocoaModifierFlagsAndKeyCode(quint64 cocoaFlags, qint64 keyCode);

// Bit for bit between the two forms of a modifier mask; Function is copied, every other bit dropped.
quint64 SRCarbonToCocoaFlags(quint64 carbonFlags);
quint64 SRCocoaToCarbonFlags(quint64 cocoaFlags);

// The character a key types in the active layout with the Shift and Option (Alt) bits of the flags,
// capitalised by the current locale; the key's name when it types none. Null when neither exists.
QString SRCharacterForKeyCodeAndCocoaFlags(qint64 keyCode, quint64 cocoaFlags);
QString SRCharacterForKeyCodeAndCarbonFlags(qint64 keyCode, quint64 carbonFlags);

// The ease curve of the recorder's animation over t in [0, 1]: 0 at 0, 0.5 at 0.5, 1 at 1.
double SRAnimationEaseInOut(double t);

// An alert for an error nothing can be done about: the error's description as message, its recovery
// suggestion as informative text and its first recovery option as the only button ("OK" without one).
NVAlert alertWithNonRecoverableError(const platform::Error &error);
