/*
 * Turns values into descriptive text and expands printf-style format strings with typed arguments.
 * Each argument is captured as a FormatArg that knows its kind, so the parser picks the accessor
 * and the C length modifier from the value and not from what the format claims. Numbers go through
 * snprintf with a conversion rebuilt for one value; text, characters and pointers are padded here.
 * Containers and errors are described by recursion through the QVariant overload.
 */
#include "platform/core/Format.h"

#include "platform/core/Error.h"

#include <QTimeZone>

#include <cstdio>
#include <string>

namespace platform {

QString describe(const QString &value)
{
    return value;
}

QString describe(const QByteArray &value)
{
    QString out;
    // Two brackets, two digits a byte and a space between groups of four: five bytes need 2 + 10 +
    // 1 = 13 characters, as in "<00010203 04>".
    out.reserve(2 + value.size() * 2 + value.size() / 4);
    out += QLatin1Char('<');
    static const char digits[] = "0123456789abcdef";
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (i > 0 && i % 4 == 0)
            out += QLatin1Char(' ');
        const auto byte = static_cast<unsigned char>(value[i]);
        out += QLatin1Char(digits[byte >> 4]);
        out += QLatin1Char(digits[byte & 0xf]);
    }
    out += QLatin1Char('>');
    return out;
}

QString describe(const QStringList &value)
{
    if (value.isEmpty())
        return QStringLiteral("(\n)");
    return QStringLiteral("(\n    ") + value.join(QStringLiteral(",\n    ")) + QStringLiteral("\n)");
}

QString describe(const QDateTime &value)
{
    if (!value.isValid())
        return QStringLiteral("(null)");
    return value.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" +0000");
}

QString describe(const QUrl &value)
{
    return value.toString();
}

QString describe(const QUuid &value)
{
    return value.toString(QUuid::WithoutBraces).toUpper();
}

// The description entry is printed in quotes after the code and then left out of UserInfo, so it
// appears once. Both the quoted part and the UserInfo part vanish when they would be empty.
QString describe(const Error &value)
{
    QString text = QStringLiteral("Error Domain=%1 Code=%2").arg(value.domain).arg(value.code);
    const QString desc = value.userInfo.value(QString::fromLatin1(Error::kDescriptionKey)).toString();
    if (!desc.isEmpty())
        text += QStringLiteral(" \"") + desc + QLatin1Char('"');
    QStringList info;
    for (auto it = value.userInfo.cbegin(); it != value.userInfo.cend(); ++it) {
        if (it.key() != QLatin1String(Error::kDescriptionKey))
            info << it.key() + QStringLiteral("=") + describe(it.value());
    }
    if (!info.isEmpty())
        text += QStringLiteral(" UserInfo={") + info.join(QStringLiteral(", ")) + QLatin1Char('}');
    return text;
}

// Dispatches on the stored type so that nested values get the same text as direct ones. Types
// without a case of their own use Qt's string conversion, and those that have none show their type
// name in angle brackets.
QString describe(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return QStringLiteral("(null)");
    switch (value.typeId()) {
    case QMetaType::QByteArray:
        return describe(value.toByteArray());
    case QMetaType::QStringList:
        return describe(value.toStringList());
    case QMetaType::QDateTime:
        return describe(value.toDateTime());
    case QMetaType::QUuid:
        return describe(value.toUuid());
    // Handled before the fallback, which would give Qt's "true" or "false" instead of 1 or 0.
    case QMetaType::Bool:
        return describe(value.toBool());
    case QMetaType::QVariantList: {
        QStringList parts;
        for (const QVariant &v : value.toList())
            parts << describe(v);
        // The parts are already text, so this picks the QStringList overload for the brackets.
        // Line breaks inside a nested part are not indented further.
        return describe(parts);
    }
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        QStringList parts;
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            parts << it.key() + QStringLiteral(" = ") + describe(it.value()) + QLatin1Char(';');
        if (parts.isEmpty())
            return QStringLiteral("{\n}");
        return QStringLiteral("{\n    ") + parts.join(QStringLiteral("\n    ")) + QStringLiteral("\n}");
    }
    default:
        break;
    }
    if (value.canConvert<QString>())
        return value.toString();
    return QStringLiteral("<%1>").arg(QString::fromLatin1(value.typeName()));
}

QString describe(const char *value)
{
    return value ? QString::fromUtf8(value) : QStringLiteral("(null)");
}

QString describe(const std::string &value)
{
    return QString::fromStdString(value);
}

QString describe(bool value)
{
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

// C strings and objects count as 0 here; formatString() prints their text before it would ask for
// a number. It does ask for `*` widths and precisions, where such an argument therefore means 0.
long long FormatArg::asSigned() const
{
    switch (m_kind) {
    case Kind::Signed:
        return m_signed;
    case Kind::Unsigned:
        return static_cast<long long>(m_unsigned);
    case Kind::Double:
        return static_cast<long long>(m_double);
    case Kind::Pointer:
        return static_cast<long long>(reinterpret_cast<std::uintptr_t>(m_pointer));
    default:
        return 0;
    }
}

// Signed values are widened first and then reinterpreted, so an int of -1 becomes
// 18446744073709551615 and `%x` prints sixteen f digits.
unsigned long long FormatArg::asUnsigned() const
{
    return m_kind == Kind::Unsigned ? m_unsigned : static_cast<unsigned long long>(asSigned());
}

double FormatArg::asDouble() const
{
    switch (m_kind) {
    case Kind::Double:
        return m_double;
    case Kind::Signed:
        return static_cast<double>(m_signed);
    case Kind::Unsigned:
        return static_cast<double>(m_unsigned);
    default:
        return 0;
    }
}

QString FormatArg::asObject() const
{
    switch (m_kind) {
    case Kind::Signed:
        // Among signed arguments only a bool carries text in m_object; integers and enums leave it
        // empty and are printed from the number.
        return m_object.isEmpty() ? QString::number(m_signed) : m_object;
    case Kind::Unsigned:
        return QString::number(m_unsigned);
    case Kind::Double:
        // Seventeen significant digits are enough to tell any two doubles apart, at the price of
        // showing 0.1 as 0.10000000000000001.
        return QString::number(m_double, 'g', 17);
    case Kind::CString:
        return describe(m_cstring);
    case Kind::Pointer:
        return m_pointer ? QStringLiteral("0x%1").arg(reinterpret_cast<std::uintptr_t>(m_pointer), 0, 16)
                         : QStringLiteral("(null)");
    case Kind::Object:
        return m_object;
    }
    return QString();
}

QString FormatArg::asText() const
{
    return m_kind == Kind::CString ? describe(m_cstring) : asObject();
}

namespace {

// '0' counts as a flag, and flags are read before the width, so "%08d" splits into flag 0 and
// width 8.
bool isFlag(char c)
{
    return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0' || c == '\'';
}

bool isLengthChar(char c)
{
    return c == 'h' || c == 'l' || c == 'q' || c == 'z' || c == 't' || c == 'j' || c == 'L';
}

// Pads `text` to `width` columns; a '-' flag pads on the right.
QString pad(const QString &text, int width, bool leftAlign)
{
    // A width of -1, meaning none was given, also ends here. Columns are counted in UTF-16 units.
    if (width <= text.size())
        return text;
    const QString fill(width - text.size(), QLatin1Char(' '));
    return leftAlign ? text + fill : fill + text;
}

// `conversion` is one conversion the parser has built and checked against the argument's type.
QT_WARNING_PUSH
QT_WARNING_DISABLE_GCC("-Wformat-nonliteral")
QString snprintfNumber(const std::string &conversion, const auto &value)
{
    char small[128];
    // The result is the full length without the terminator, even when the buffer was too short.
    // "%0200d" reports 200, so the text is printed again into 201 bytes and the terminator is then
    // cut off. The value's type must match the conversion, since snprintf cannot check it.
    const int needed = std::snprintf(small, sizeof small, conversion.c_str(), value);
    if (needed < 0)
        return QString();
    if (static_cast<size_t>(needed) < sizeof small)
        return QString::fromUtf8(small, needed);
    std::string big(static_cast<size_t>(needed) + 1, '\0');
    std::snprintf(big.data(), big.size(), conversion.c_str(), value);
    big.resize(static_cast<size_t>(needed));
    return QString::fromStdString(big);
}
QT_WARNING_POP

} // namespace

// Walks the format once with two positions: p reads ahead, and `literal` marks the start of plain
// text not yet copied. Each conversion first flushes that text and then moves `literal` past
// itself. A null format gives a null string.
QString formatString(const char *format, std::initializer_list<FormatArg> args)
{
    if (!format)
        return QString();

    QString out;
    const FormatArg *arg = args.begin();
    const FormatArg *const end = args.end();
    const auto next = [&]() -> const FormatArg * { return arg != end ? arg++ : nullptr; };

    const char *p = format;
    const char *literal = p;
    // Plain text is decoded a whole run at a time so that a multi-byte UTF-8 character is not
    // split. A '%' byte cannot occur inside such a character, which makes it a valid place to cut.
    const auto flushLiteral = [&](const char *upTo) {
        if (upTo > literal)
            out += QString::fromUtf8(literal, upTo - literal);
    };

    while (*p) {
        if (*p != '%') {
            ++p;
            continue;
        }
        flushLiteral(p);
        const char *specStart = p++;
        if (*p == '%') {
            out += QLatin1Char('%');
            literal = ++p;
            continue;
        }

        std::string flags;
        while (*p && isFlag(*p))
            flags += *p++;
        const bool leftAlign = flags.find('-') != std::string::npos;

        // -1 stands for "not given" and differs from 0: "%.0f" rounds to no decimals, while "%f"
        // uses the default six.
        int width = -1;
        if (*p == '*') {
            ++p;
            // A `*` takes its argument before the converted value does, width first and then
            // precision, as in printf.
            const FormatArg *w = next();
            width = w ? static_cast<int>(w->asSigned()) : 0;
        } else if (*p >= '0' && *p <= '9') {
            width = 0;
            while (*p >= '0' && *p <= '9')
                width = width * 10 + (*p++ - '0');
        }

        int precision = -1;
        if (*p == '.') {
            ++p;
            precision = 0;
            if (*p == '*') {
                ++p;
                const FormatArg *pr = next();
                precision = pr ? static_cast<int>(pr->asSigned()) : 0;
            } else {
                while (*p >= '0' && *p <= '9')
                    precision = precision * 10 + (*p++ - '0');
            }
        }

        // Length modifiers are skipped without effect: the argument already holds its full value,
        // and "ll" is added below for integers.
        while (*p && isLengthChar(*p))
            ++p;

        const char conv = *p;
        if (!conv) {
            // A dangling '%' at the end is printed as it stands.
            out += QString::fromUtf8(specStart);
            // Moving `literal` to the end keeps the final flush from printing the dangling text
            // twice.
            literal = p;
            break;
        }
        ++p;
        literal = p;

        // Built from parsed parts with every `*` already replaced by its number, so snprintf
        // expects exactly one value. "%-*.2hd" with width 8 becomes "%-8.2" here and "%-8.2lld"
        // below.
        std::string conversion = "%" + flags;
        if (width >= 0)
            conversion += std::to_string(width);
        if (precision >= 0)
            conversion += "." + std::to_string(precision);

        // Fetched before the conversion letter is examined, so with no arguments left even an
        // unknown conversion prints "(null)".
        const FormatArg *value = next();
        if (!value) {
            out += pad(QStringLiteral("(null)"), width, leftAlign);
            continue;
        }

        switch (conv) {
        case '@':
        case 's':
        case 'S': {
            QString text = conv == '@' ? value->asObject() : value->asText();
            // Precision cuts the text before padding: "%5.3s" with "abcdef" gives two spaces and
            // "abc". The cut counts UTF-16 units.
            if (precision >= 0 && text.size() > precision)
                text.truncate(precision);
            out += pad(text, width, leftAlign);
            break;
        }
        case 'd':
        case 'i':
            // A text argument under a numeric conversion prints its text, because its numeric
            // value would be 0 and hide the content. The other numeric cases do the same.
            if (value->kind() == FormatArg::Kind::Object || value->kind() == FormatArg::Kind::CString)
                out += pad(value->asText(), width, leftAlign);
            else
                out += snprintfNumber(conversion + "lld", value->asSigned());
            break;
        case 'u':
        case 'o':
        case 'x':
        case 'X':
            if (value->kind() == FormatArg::Kind::Object || value->kind() == FormatArg::Kind::CString)
                out += pad(value->asText(), width, leftAlign);
            else
                out += snprintfNumber(conversion + "ll" + conv, value->asUnsigned());
            break;
        case 'c':
        case 'C': {
            // The number is taken as one code point; beyond U+FFFF it becomes a surrogate pair and
            // pads as two columns.
            const auto code = static_cast<char32_t>(value->asUnsigned());
            out += pad(QString::fromUcs4(&code, 1), width, leftAlign);
            break;
        }
        case 'p':
            // An object passed by pointer keeps its address next to its description, so the same
            // argument serves both `%p` and `%@`.
            out += pad(QStringLiteral("0x%1").arg(reinterpret_cast<std::uintptr_t>(value->asPointer()), 0, 16), width,
                leftAlign);
            break;
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            if (value->kind() == FormatArg::Kind::Object || value->kind() == FormatArg::Kind::CString)
                out += pad(value->asText(), width, leftAlign);
            else
                out += snprintfNumber(conversion + conv, value->asDouble());
            break;
        default:
            // Unknown conversion: keep its text and give the argument back.
            out += QString::fromUtf8(specStart, p - specStart);
            // Stepping back is valid because `value` was not null, so next() did advance.
            // Arguments used by a `*` in this conversion stay consumed.
            --arg;
            break;
        }
    }
    flushLiteral(p);
    return out;
}

} // namespace platform
