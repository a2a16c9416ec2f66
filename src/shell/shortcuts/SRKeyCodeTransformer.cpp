/*
 * Names key codes and finds the code that belongs to a name. nameForKeyCode looks in a fixed table
 * first and then asks the keyboard layout which character the key types. The reverse table is
 * filled by calling nameForKeyCode for a range of codes, so both directions agree as long as it is
 * rebuilt when the layout changes. That rebuild is hooked up at the first reverse lookup, while
 * forward lookups ask the layout each time.
 */
#include "shell/shortcuts/SRKeyCodeTransformer.h"

#include "platform/core/Format.h"
#include "platform/input/KeyCodes.h"
#include "platform/input/KeyboardLayout.h"
#include "shell/shortcuts/SRCommon.h"

#include <QGuiApplication>
#include <QHash>
#include <QMetaType>

#include <limits>

namespace {

struct FixedName
{
    qint64 code;
    char16_t glyph; // 0: `text` instead
    const char *text;
};

constexpr FixedName kFixedNames[] = {
    { 122, 0, "F1" },
    { 120, 0, "F2" },
    { 99, 0, "F3" },
    { 118, 0, "F4" },
    { 96, 0, "F5" },
    { 97, 0, "F6" },
    { 98, 0, "F7" },
    { 100, 0, "F8" },
    { 101, 0, "F9" },
    { 109, 0, "F10" },
    { 103, 0, "F11" },
    { 111, 0, "F12" },
    { 105, 0, "F13" },
    { 107, 0, "F14" },
    { 113, 0, "F15" },
    { 106, 0, "F16" },
    { 64, 0, "F17" },
    { 79, 0, "F18" },
    { 80, 0, "F19" },
    { 49, 0, nullptr }, // "Space", localised
    { 71, u'\u2327', nullptr },
    { 123, u'\u2190', nullptr },
    { 124, u'\u2192', nullptr },
    { 126, u'\u2191', nullptr },
    { 125, u'\u2193', nullptr },
    { 119, u'\u2198', nullptr },
    { 115, u'\u2196', nullptr },
    { 53, u'\u238B', nullptr },
    { 121, u'\u21DF', nullptr },
    { 116, u'\u21DE', nullptr },
    { 51, u'\u232B', nullptr },
    { 117, u'\u2326', nullptr },
    { 36, u'\u21A9', nullptr },
    { 76, u'\u2305', nullptr },
    { 48, u'\u21E5', nullptr },
    { 114, u'?', nullptr },
};

// The "Pad" prefix for these codes also keeps the reverse table unambiguous: without it a keypad 5
// and the main 5 would share one name, and one would overwrite the other.
constexpr qint64 kKeypadCodes[] = { 65, 67, 69, 75, 78, 81, 82, 83, 84, 85, 86, 87, 88, 89, 91, 92 };

const QHash<qint64, QString> &fixedNames()
{
    // Built once, so the localised name of the space key is fixed at first use.
    static const QHash<qint64, QString> names = [] {
        QHash<qint64, QString> table;
        for (const FixedName &entry : kFixedNames) {
            // A row with neither a glyph nor a text is named "Space", so another key added to
            // kFixedNames must have one of the two.
            if (entry.glyph)
                table.insert(entry.code, QString(QChar(entry.glyph)));
            else if (entry.text)
                table.insert(entry.code, QString::fromLatin1(entry.text));
            else
                table.insert(entry.code, SRLocalizedString(QStringLiteral("Space")));
        }
        return table;
    }();
    return names;
}

bool isKeypadCode(qint64 code)
{
    for (const qint64 keypad : kKeypadCodes) {
        if (keypad == code)
            return true;
    }
    return false;
}

QHash<QString, qint64> &stringToKeyCode()
{
    static QHash<QString, qint64> table;
    return table;
}

// The table is made on first use; from then on every change of the keyboard layout rebuilds it.
void ensureStringToKeyCode()
{
    // The static runs this block once, so the handler is installed a single time. The rebuild must
    // not call ensureStringToKeyCode itself, because re-entering the initialisation of a static is
    // undefined.
    static const bool made = [] {
        SRKeyCodeTransformer::regenerateStringToKeyCodeMapping();
        SRKeyboardLayout().setChangeHandler([] { SRKeyCodeTransformer::regenerateStringToKeyCodeMapping(); });
        return true;
    }();
    (void)made;
}

// Bool, float, character types and strings are not numbers here, so the string "4" has no key
// name.
bool isNumber(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Double:
        return true;
    default:
        return false;
    }
}

} // namespace

platform::KeyboardLayout &SRKeyboardLayout()
{
    platform::KeyboardLayout &layout = platform::KeyboardLayout::shared();
    // Tried once, at the first call, and not repeated: the application object must exist by then,
    // or the layout will not follow the X server later. On other platforms the native interface is
    // null and the layout is used as it is.
    static const bool followed = [&layout] {
        const auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
        return x11 && layout.followX11(x11->connection());
    }();
    (void)followed;
    return layout;
}

QVariant SRKeyCodeTransformer::transformedValue(const QVariant &value) const
{
    if (!isNumber(value))
        return {};
    // Stays -1 for a value out of range, and nameForKeyCode turns that into a null name.
    qint64 code = -1;
    if (value.typeId() == QMetaType::Double) {
        const double number = value.toDouble();
        // Checked before the cast, since converting a double that does not fit is undefined. NaN
        // fails both comparisons; 4.9 is cut to 4.
        if (number >= 0 && number <= std::numeric_limits<qint16>::max())
            code = static_cast<qint64>(number);
    } else if (value.typeId() == QMetaType::ULongLong || value.typeId() == QMetaType::ULong) {
        const qulonglong number = value.toULongLong();
        // Compared while still unsigned, so a huge value cannot turn into a negative or small
        // code.
        if (number <= static_cast<qulonglong>(std::numeric_limits<qint16>::max()))
            code = static_cast<qint64>(number);
    } else {
        // These types fit into 64 signed bits; nameForKeyCode checks the range.
        code = value.toLongLong();
    }
    const QString name = nameForKeyCode(code);
    return name.isNull() ? QVariant() : QVariant(name);
}

QVariant SRKeyCodeTransformer::reverseTransformedValue(const QVariant &value) const
{
    if (value.typeId() != QMetaType::QString)
        return {};
    ensureStringToKeyCode();
    // The match is exact and names are upper-case: where code 4 types "h", "H" finds 4 and "h"
    // finds nothing.
    const auto found = stringToKeyCode().constFind(value.toString());
    if (found == stringToKeyCode().constEnd())
        return {};
    return QVariant::fromValue<qint64>(found.value());
}

QString SRKeyCodeTransformer::nameForKeyCode(qint64 keyCode) const
{
    // Key codes are stored as signed 16-bit values; anything outside that range is no key rather than a
    // key that wrapping would make of it.
    if (keyCode < 0 || keyCode > std::numeric_limits<qint16>::max())
        return {};
    // Comes before the layout, so these keys keep their name in every layout: code 36 is always
    // the return arrow.
    const auto fixed = fixedNames().constFind(keyCode);
    if (fixed != fixedNames().constEnd())
        return fixed.value();
    const std::optional<std::uint32_t> keycode = platform::xkbKeycodeForKeyCode(keyCode);
    if (!keycode)
        return {};
    const QString text = SRKeyboardLayout().nameText(*keycode);
    if (text.isEmpty())
        return {};
    // Only the first character names the key, with a surrogate pair kept whole. This toUpper
    // ignores the locale, unlike the one in SRCharacterForKeyCodeAndCocoaFlags, so the two may
    // differ, for example for "i" under a Turkish locale.
    const QString character = text.left(text.at(0).isHighSurrogate() && text.size() > 1 ? 2 : 1).toUpper();
    if (isKeypadCode(keyCode)) {
        // The temporary UTF-8 bytes live until the end of this statement, long enough for the
        // call.
        return platform::formatString(
            SRLocalizedString(QStringLiteral("Pad %@")).toUtf8().constData(), { platform::FormatArg(character) });
    }
    return character;
}

void SRKeyCodeTransformer::regenerateStringToKeyCodeMapping()
{
    QHash<QString, qint64> &table = stringToKeyCode();
    // Emptied first, or names only the previous layout had would still be found.
    table.clear();
    const SRKeyCodeTransformer transformer;
    // When two codes share a name, the later insert wins, so the name leads back to the higher
    // code.
    for (qint64 code = 0; code < 128; ++code) {
        const QString name = transformer.nameForKeyCode(code);
        if (!name.isEmpty())
            table.insert(name, code);
    }
}
