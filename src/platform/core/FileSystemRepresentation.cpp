/*
 * Converts between UTF-16 strings and two byte forms: file system bytes, where undecodable bytes
 * travel as lone surrogates, and WTF-8, where lone surrogates are written out as three bytes. Both
 * directions rest on one encoder and one decoder for single code points; the decoder's flag
 * selects whether surrogate code points pass. The URL function falls back to the byte-preserving
 * conversion when Qt's decoding lost something, and the display function replaces the byte
 * surrogates for reading.
 */
#include "FileSystemRepresentation.h"

#include <QUrl>

namespace platform {

namespace {

bool isHighSurrogate(char16_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool isLowSurrogate(char16_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

bool isContinuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

// Writes any code point without checking it, surrogates included: U+DCE9 comes out as ED B3 A9.
// Callers that want a raw byte instead must catch that case first.
void appendUtf8(QByteArray &out, char32_t code)
{
    if (code < 0x80) {
        out.append(char(code));
    } else if (code < 0x800) {
        out.append(char(0xC0 | (code >> 6)));
        out.append(char(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.append(char(0xE0 | (code >> 12)));
        out.append(char(0x80 | ((code >> 6) & 0x3F)));
        out.append(char(0x80 | (code & 0x3F)));
    } else {
        out.append(char(0xF0 | (code >> 18)));
        out.append(char(0x80 | ((code >> 12) & 0x3F)));
        out.append(char(0x80 | ((code >> 6) & 0x3F)));
        out.append(char(0x80 | (code & 0x3F)));
    }
}

void appendCode(QString &out, char32_t code)
{
    if (code < 0x10000) {
        out.append(QChar(char16_t(code)));
    } else {
        out.append(QChar(char16_t(0xD800 + ((code - 0x10000) >> 10))));
        out.append(QChar(char16_t(0xDC00 + ((code - 0x10000) & 0x3FF))));
    }
}

// Decodes one sequence at `i`: its code point and length, or length 0 when the bytes there are no
// valid sequence. Surrogate code points are accepted only when `surrogates` is set.
struct Sequence
{
    char32_t code = 0;
    qsizetype length = 0;
};

// Needs i inside `bytes`. The length is checked before any continuation byte is read, so a
// sequence cut off at the end yields length 0 instead of reading past it.
Sequence decodeOne(QByteArrayView bytes, qsizetype i, bool surrogates)
{
    const auto at = [&](qsizetype k) { return static_cast<unsigned char>(bytes[k]); };
    const qsizetype left = bytes.size() - i;
    const unsigned char lead = at(i);
    if (lead < 0x80)
        return { lead, 1 };
    // C0 and C1 are left out because they could only start overlong forms of code points below
    // 0x80.
    if (lead >= 0xC2 && lead <= 0xDF) {
        if (left >= 2 && isContinuation(at(i + 1)))
            return { char32_t(((lead & 0x1F) << 6) | (at(i + 1) & 0x3F)), 2 };
        return {};
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (left < 3 || !isContinuation(at(i + 1)) || !isContinuation(at(i + 2)))
            return {};
        const char32_t code = ((lead & 0x0F) << 12) | ((at(i + 1) & 0x3F) << 6) | (at(i + 2) & 0x3F);
        // Below 0x800 the sequence is overlong: a shorter form exists, and accepting both would
        // let two byte strings decode to one string.
        if (code < 0x800 || (!surrogates && code >= 0xD800 && code <= 0xDFFF))
            return {};
        return { code, 3 };
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (left < 4 || !isContinuation(at(i + 1)) || !isContinuation(at(i + 2)) || !isContinuation(at(i + 3)))
            return {};
        const char32_t code
            = ((lead & 0x07) << 18) | ((at(i + 1) & 0x3F) << 12) | ((at(i + 2) & 0x3F) << 6) | (at(i + 3) & 0x3F);
        // Lead F0 can still spell an overlong value and F4 one beyond U+10FFFF, so the range is
        // checked on the decoded value.
        if (code < 0x10000 || code > 0x10FFFF)
            return {};
        return { code, 4 };
    }
    return {};
}

} // namespace

QByteArray fileSystemRepresentation(QStringView path)
{
    QByteArray out;
    out.reserve(path.size());
    for (qsizetype i = 0; i < path.size(); ++i) {
        const char16_t unit = path[i].unicode();
        // Pairs are tested before the byte range, because the low half of a real pair may itself
        // lie in U+DC80..U+DCFF and would be mistaken for a raw byte. For D83D DE00 the sum is
        // 0x10000 + 0xF400 + 0x200 = 0x1F600.
        if (isHighSurrogate(unit) && i + 1 < path.size() && isLowSurrogate(path[i + 1].unicode())) {
            appendUtf8(out, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (path[i + 1].unicode() - 0xDC00));
            ++i;
        } else if (unit >= 0xDC80 && unit <= 0xDCFF) {
            out.append(char(unit - 0xDC00));
        } else {
            appendUtf8(out, unit);
        }
    }
    return out;
}

QString stringWithFileSystemRepresentation(QByteArrayView bytes)
{
    QString out;
    out.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size();) {
        const Sequence sequence = decodeOne(bytes, i, false);
        if (sequence.length == 0) {
            // Only this one byte is consumed, and decoding resumes at the next. In 61 E9 62 the E9
            // lacks continuation bytes and becomes U+DCE9, while 61 and 62 stay letters. Bytes
            // below 0x80 decode by themselves, so the result here lies in U+DC80..U+DCFF.
            out.append(QChar(char16_t(0xDC00 + static_cast<unsigned char>(bytes[i]))));
            ++i;
            continue;
        }
        appendCode(out, sequence.code);
        i += sequence.length;
    }
    return out;
}

QByteArray wtf8FromString(QStringView string)
{
    QByteArray out;
    out.reserve(string.size());
    for (qsizetype i = 0; i < string.size(); ++i) {
        const char16_t unit = string[i].unicode();
        if (isHighSurrogate(unit) && i + 1 < string.size() && isLowSurrogate(string[i + 1].unicode())) {
            appendUtf8(out, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (string[i + 1].unicode() - 0xDC00));
            ++i;
        } else {
            // Unlike fileSystemRepresentation(), U+DC80..U+DCFF get no special treatment here and
            // are written as three bytes like other lone surrogates.
            appendUtf8(out, unit);
        }
    }
    return out;
}

std::optional<QString> stringFromWtf8(QByteArrayView bytes)
{
    QString out;
    out.reserve(bytes.size());
    bool lastWasLoneHigh = false;
    for (qsizetype i = 0; i < bytes.size();) {
        const Sequence sequence = decodeOne(bytes, i, true);
        if (sequence.length == 0)
            return std::nullopt;
        const bool high = sequence.code >= 0xD800 && sequence.code <= 0xDBFF;
        // A pair spelled as two three-byte forms is not WTF-8: the pair has one four-byte form only.
        if (lastWasLoneHigh && sequence.code >= 0xDC00 && sequence.code <= 0xDFFF)
            return std::nullopt;
        // Remembers just the code point before the next one. ED A0 BD decodes to D83D and sets
        // this, so a following ED B8 80 (DE00) is refused; the same character as F0 9F 98 80 is
        // accepted.
        lastWasLoneHigh = high;
        appendCode(out, sequence.code);
        i += sequence.length;
    }
    return out;
}

QString localFilePath(const QUrl &url)
{
    if (!url.isLocalFile())
        return QString();
    // U+FFFD in the result is ambiguous: it may be a character of the name or the mark of a lost
    // byte. If the string converts back to the same URL nothing was lost and it can be returned.
    const QString decoded = url.toLocalFile();
    // A host ("//server/share") names no path of this machine; Qt's own form is kept.
    if (!decoded.contains(QChar::ReplacementCharacter) || !url.host().isEmpty() || QUrl::fromLocalFile(decoded) == url)
        return decoded;
    // The fully encoded path is plain ASCII, so toLatin1() loses nothing and percent-decoding
    // yields the original bytes: /a%E9 becomes 2F 61 E9, then "/a" followed by U+DCE9.
    return stringWithFileSystemRepresentation(
        QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()));
}

QString displayPath(QStringView path)
{
    QString shown = path.toString();
    for (qsizetype i = 0; i < shown.size(); ++i) {
        const char16_t unit = shown.at(i).unicode();
        // The second half of a pair is a character of its own name, not a byte.
        if (isHighSurrogate(unit) && i + 1 < shown.size() && isLowSurrogate(shown.at(i + 1).unicode()))
            ++i;
        else if (unit >= 0xDC80 && unit <= 0xDCFF)
            shown[i] = QChar::ReplacementCharacter;
    }
    return shown;
}

} // namespace platform
