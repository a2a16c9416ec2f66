#pragma once

#include <QString>
#include <QVariant>

namespace platform {
class KeyboardLayout;
}

// The keyboard layout of the shortcut helpers; from its first use on, it follows the X server's keyboard when
// the application runs on X11.
platform::KeyboardLayout &SRKeyboardLayout();

// Key code <-> key name. Special keys have fixed names; every other key is named by the character it types
// in the keyboard layout that names keys (platform::KeyboardLayout), upper-cased, keypad keys as "Pad %@".
// The name -> code table is made on first use and rebuilt on every change of the keyboard layout.
// Main thread only.
class SRKeyCodeTransformer
{
public:
    static bool allowsReverseTransformation() { return true; }

    // A number holding a key code -> its name; a null QVariant for anything else, for a code outside the
    // signed 16-bit range (never wrapped into it), a negative code and a key without a name.
    QVariant transformedValue(const QVariant &value) const;
    // A key name -> its key code (qint64); a null QVariant for an unknown name or anything not a string.
    QVariant reverseTransformedValue(const QVariant &value) const;

    // The name of a key code; null when it has none.
    QString nameForKeyCode(qint64 keyCode) const;

    // Rebuilds the name -> code table from the current layout.
    static void regenerateStringToKeyCodeMapping();
};
