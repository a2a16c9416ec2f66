/*
 * Writes modifier masks and key codes as text for the interface, converts masks between the Cocoa
 * and Carbon forms, and holds small helpers for the recorder's character, animation and alerts.
 * The kModifiers table drives both the text and the conversion, so a modifier's bits and names
 * stay together in one row. The Carbon variants convert their mask and call the Cocoa ones, which
 * keeps one implementation of each text. Key names come from SRKeyCodeTransformer, which in turn
 * takes its localised words from SRLocalizedString.
 */
#include "shell/shortcuts/SRCommon.h"

#include "platform/core/Error.h"
#include "platform/input/KeyCodes.h"
#include "platform/input/KeyboardLayout.h"
#include "platform/system/StringTable.h"
#include "shell/NVAlertManager.h"
#include "shell/shortcuts/SRKeyCodeTransformer.h"

#include <QLocale>
#include <QStringList>

#include <cmath>
#include <numbers>

namespace {

struct RecorderTables
{
    platform::StringTable primary;
    platform::StringTable english;
};

const RecorderTables &recorderTables()
{
    // Loaded once and kept, so a change of the preferred language takes effect only in a new
    // process.
    static const RecorderTables tables = [] {
        const auto path = [](const QString &language) {
            return QStringLiteral(":/strings/%1/ShortcutRecorder.strings").arg(language);
        };
        RecorderTables t;
        t.english = platform::StringTable::load(path(QStringLiteral("en")));
        const QStringList preferred = platform::preferredLocalizations();
        // English is loaded already; as the first preferred language it leaves primary empty, and
        // lookups end in the english table.
        if (!preferred.isEmpty() && preferred.first() != QLatin1String("en"))
            t.primary = platform::StringTable::load(path(preferred.first()));
        return t;
    }();
    return tables;
}

struct ModifierText
{
    quint64 cocoa;
    quint64 carbon;
    const char *shortName; // English key of the short form
    const char *readablePrefix; // English key of the readable form
};

// In the order of the short form.
constexpr ModifierText kModifiers[] = {
    { platform::CocoaModifier::Control, platform::CarbonModifier::Control, "Super+", "Control + " },
    { platform::CocoaModifier::Option, platform::CarbonModifier::Option, "Alt+", "Option + " },
    { platform::CocoaModifier::Shift, platform::CarbonModifier::Shift, "Shift+", "Shift + " },
    { platform::CocoaModifier::Command, platform::CarbonModifier::Command, "Ctrl+", "Command + " },
};

// The order of the readable form: the short form's, so that both write a combination alike.
constexpr int kReadableOrder[] = { 0, 1, 2, 3 };

// Lets a key without a name add nothing after the modifiers: Control with code -1 is written
// "Super+".
QString nameOrEmpty(qint64 keyCode)
{
    const QString name = SRStringForKeyCode(keyCode);
    return name.isNull() ? QString(QLatin1String("")) : name;
}

} // namespace

QString SRLocalizedString(const QString &key)
{
    const RecorderTables &t = recorderTables();
    QString text = t.primary.value(key);
    // Only a null result counts as missing; an empty translation is used as it is.
    if (text.isNull())
        text = t.english.value(key);
    return text.isNull() ? key : text;
}

QString SRStringForKeyCode(qint64 keyCode)
{
    static const SRKeyCodeTransformer transformer;
    return transformer.nameForKeyCode(keyCode);
}

QString SRStringForCocoaModifierFlags(quint64 cocoaFlags)
{
    QString text = QLatin1String("");
    // The mask 0x140000 holds Control and Command, so the first and last rows match and give
    // "Super+Ctrl+".
    for (const ModifierText &modifier : kModifiers) {
        if (cocoaFlags & modifier.cocoa)
            text += SRLocalizedString(QLatin1String(modifier.shortName));
    }
    return text;
}

QString SRStringForCarbonModifierFlags(quint64 carbonFlags)
{
    return SRStringForCocoaModifierFlags(SRCarbonToCocoaFlags(carbonFlags));
}

QString SRStringForCocoaModifierFlagsAndKeyCode(quint64 cocoaFlags, qint64 keyCode)
{
    return SRStringForCocoaModifierFlags(cocoaFlags) + nameOrEmpty(keyCode);
}

QString SRStringForCarbonModifierFlagsAndKeyCode(quint64 carbonFlags, qint64 keyCode)
{
    return SRStringForCocoaModifierFlagsAndKeyCode(SRCarbonToCocoaFlags(carbonFlags), keyCode);
}

QString SRReadableStringForCocoaModifierFlagsAndKeyCode(quint64 cocoaFlags, qint64 keyCode)
{
    QString text = QLatin1String("");
    // The numbers are indexes into kModifiers, so a row added, removed or moved there must be
    // followed in kReadableOrder.
    for (const int index : kReadableOrder) {
        const ModifierText &modifier = kModifiers[index];
        if (cocoaFlags & modifier.cocoa)
            text += SRLocalizedString(QLatin1String(modifier.readablePrefix));
    }
    return text + nameOrEmpty(keyCode);
}

QString SRReadableStringForCarbonModifierFlagsAndKeyCode(quint64 carbonFlags, qint64 keyCode)
{
    return SRReadableStringForCocoaModifierFlagsAndKeyCode(SRCarbonToCocoaFlags(carbonFlags), keyCode);
}

quint64 SRCarbonToCocoaFlags(quint64 carbonFlags)
{
    // The Function bit is carried over unchanged, which relies on both forms using the same bit
    // for it; the loop handles the four modifiers whose bits differ.
    quint64 flags = carbonFlags & platform::CarbonModifier::Function;
    for (const ModifierText &modifier : kModifiers) {
        if (carbonFlags & modifier.carbon)
            flags |= modifier.cocoa;
    }
    return flags;
}

quint64 SRCocoaToCarbonFlags(quint64 cocoaFlags)
{
    // The mirror of SRCarbonToCocoaFlags: a mask made of the five known modifiers comes back
    // unchanged after both conversions.
    quint64 flags = cocoaFlags & platform::CocoaModifier::Function;
    for (const ModifierText &modifier : kModifiers) {
        if (cocoaFlags & modifier.cocoa)
            flags |= modifier.carbon;
    }
    return flags;
}

QString SRCharacterForKeyCodeAndCocoaFlags(qint64 keyCode, quint64 cocoaFlags)
{
    const std::optional<std::uint32_t> keycode = platform::xkbKeycodeForKeyCode(keyCode);
    if (!keycode)
        return SRStringForKeyCode(keyCode);
    // Only Shift and Option choose the character. Control and Command are masked off, so
    // Super+Ctrl+H asks the layout for the plain H key.
    const quint64 levelFlags = cocoaFlags & (platform::CocoaModifier::Shift | platform::CocoaModifier::Option);
    const QString text = SRKeyboardLayout().text(*keycode, platform::x11ModifiersForCocoaFlags(levelFlags));
    if (text.isEmpty())
        return SRStringForKeyCode(keyCode);
    // A character outside the basic plane takes two UTF-16 units, and cutting after the first
    // would leave half of it. Capitalising comes after the cut and may lengthen the text: "ß"
    // becomes "SS".
    const qsizetype length = text.at(0).isHighSurrogate() && text.size() > 1 ? 2 : 1;
    return QLocale().toUpper(text.left(length));
}

QString SRCharacterForKeyCodeAndCarbonFlags(qint64 keyCode, quint64 carbonFlags)
{
    return SRCharacterForKeyCodeAndCocoaFlags(keyCode, SRCarbonToCocoaFlags(carbonFlags));
}

double SRAnimationEaseInOut(double t)
{
    // Half a sine wave from -π/2 to π/2, moved and scaled into 0 to 1. At t = 0.25 the sine is
    // about -0.707, which gives about 0.146: slow at the start, and by symmetry slow at the end.
    return (std::sin(t * std::numbers::pi - std::numbers::pi / 2) + 1) / 2;
}

NVAlert alertWithNonRecoverableError(const platform::Error &error)
{
    NVAlert alert;
    alert.messageText = error.description();
    // A missing entry reads as an empty list, which selects the "OK" button; options after the
    // first are ignored.
    const QStringList options = error.userInfo.value(QStringLiteral("NSLocalizedRecoveryOptions")).toStringList();
    alert.buttonTitles
        = QStringList { options.isEmpty() ? platform::localizedString(QStringLiteral("OK")) : options.first() };
    // Empty when the error carries no suggestion.
    alert.informativeText = error.userInfo.value(QStringLiteral("NSLocalizedRecoverySuggestion")).toString();
    return alert;
}
