/*
 * Reads binary and XML property lists into QVariant trees and writes trees or lists back. read()
 * picks the format from the leading bytes and hands the data to a BinaryReader or XmlReader made
 * for that one call; either gives the whole tree or nothing, since a failed element fails the
 * containers around it. BinaryWriter works in two passes: flatten() numbers the values and records
 * their references, then encode() emits them in that order while write() notes the offsets for the
 * table. XML output goes through xmlArray(), which expects elements already escaped. The integer
 * widths in integer() and appendInteger() have to stay matched.
 */
#include "PropertyList.h"

#include <QDateTime>
#include <QVariantMap>
#include <QXmlStreamReader>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <unordered_set>

namespace PropertyList {

namespace {

// Nesting deeper than this is refused, so hostile input cannot exhaust the stack.
constexpr int kMaxDepth = 512;

// Property-list dates count seconds from 2001-01-01T00:00:00Z.
constexpr qint64 kReferenceDateMSecs = 978307200000LL;

constexpr char kBinaryMagic[] = "bplist00";
constexpr qsizetype kBinaryMagicSize = 8;
constexpr qsizetype kTrailerSize = 32;

// The bound keeps the cast below defined: 9.0e15 seconds are 9.0e18 milliseconds, which with the
// reference offset still fits a qint64 (about 9.22e18). NaN and infinities are refused first, as
// they have no integer value.
std::optional<QDateTime> dateFromReferenceSeconds(double seconds)
{
    // About ±290 million years either way: well inside what QDateTime holds.
    if (!std::isfinite(seconds) || std::fabs(seconds) > 9.0e15)
        return std::nullopt;
    const double msecs = std::round(seconds * 1000.0);
    return QDateTime::fromMSecsSinceEpoch(kReferenceDateMSecs + static_cast<qint64>(msecs), Qt::UTC);
}

// ---- Binary format -------------------------------------------------------------------------------------

// Layout: "bplist00", the objects, a table of object offsets, and a 32-byte trailer (6 unused bytes, the
// size of an offset, the size of an object reference, the object count, the root object, the offset of the
// table; integers big-endian). Every read below is checked against the region in front of the trailer.
class BinaryReader
{
public:
    // Keeps a raw pointer into `data`, which must outlive the reader. `allowUids` decides whether
    // a UID object is decoded or makes the input invalid.
    BinaryReader(const QByteArray &data, bool allowUids)
        : m_data(reinterpret_cast<const uchar *>(data.constData()))
        , m_size(static_cast<quint64>(data.size()))
        , m_allowUids(allowUids)
    { }

    // Checks the trailer before any object is touched. The caller must have matched the magic
    // bytes already; here only the length needed for magic and trailer is tested.
    std::optional<QVariant> readRoot()
    {
        if (m_size < kBinaryMagicSize + kTrailerSize)
            return std::nullopt;
        m_limit = m_size - kTrailerSize;
        const uchar *trailer = m_data + m_limit;
        m_offsetSize = trailer[6];
        m_refSize = trailer[7];
        m_objectCount = bigEndian(trailer + 8, 8);
        const quint64 root = bigEndian(trailer + 16, 8);
        const quint64 tableOffset = bigEndian(trailer + 24, 8);
        if (m_offsetSize < 1 || m_offsetSize > 8 || m_refSize < 1 || m_refSize > 8)
            return std::nullopt;
        if (m_objectCount == 0 || root >= m_objectCount)
            return std::nullopt;
        // Dividing the space instead of multiplying the count avoids an overflow: with the limit
        // at 100, a table at 90 and 2-byte offsets, at most 5 objects are accepted. This check is
        // also what lets object() read a table entry without testing bounds again.
        if (tableOffset < kBinaryMagicSize || tableOffset > m_limit
            || m_objectCount > (m_limit - tableOffset) / m_offsetSize)
            return std::nullopt;
        m_tableOffset = tableOffset;
        return object(root, 0);
    }

private:
    static quint64 bigEndian(const uchar *p, int size)
    {
        quint64 value = 0;
        for (int i = 0; i < size; ++i)
            value = value << 8 | p[i];
        return value;
    }

    // The position is tested first so that the subtraction cannot wrap, and the sum is not formed
    // because position + length could. With a limit of 100, position 98 takes a length of 2 but
    // not 3, and position 100 takes only 0.
    bool fits(quint64 position, quint64 length) const { return position <= m_limit && length <= m_limit - position; }

    // The object with the given number, decoded once: an object reached again (shared keys, shared
    // values) comes from the cache, so a graph of shared references costs no more than its objects.
    std::optional<QVariant> object(quint64 index, int depth)
    {
        if (index >= m_objectCount || depth > kMaxDepth)
            return std::nullopt;
        if (const auto cached = m_cache.find(index); cached != m_cache.end())
            return cached->second;
        // The set holds the chain of objects being decoded right now. If object 3 is an array
        // naming 5, and 5 names 3, the second insert of 3 fails and ends the recursion.
        if (!m_inProgress.insert(index).second)
            return std::nullopt; // an object that contains itself
        const quint64 offset = bigEndian(m_data + m_tableOffset + index * m_offsetSize, m_offsetSize);
        std::optional<QVariant> value;
        if (offset >= kBinaryMagicSize && offset < m_limit)
            value = decode(offset, depth);
        m_inProgress.erase(index);
        // Stored only once complete. Failures need no entry, since one failed object makes the
        // whole read fail.
        if (value)
            m_cache.emplace(index, *value);
        return value;
    }

    // The element count after a marker: its low four bits, or an integer object after it when they are all
    // set. `position` moves past the count.
    std::optional<quint64> count(quint64 &position, uchar marker) const
    {
        // A marker 0x53 holds the count 3 itself, while 0x5F 0x10 0x14 gives 20 from the integer
        // that follows.
        if ((marker & 0x0F) != 0x0F)
            return marker & 0x0F;
        if (!fits(position, 1))
            return std::nullopt;
        const uchar intMarker = m_data[position];
        // Accepts integers of 1, 2, 4 or 8 bytes. The value is taken as unsigned, so a negative
        // 8-byte number shows up as an enormous count, which the caller's bounds test then
        // refuses.
        if ((intMarker & 0xF0) != 0x10 || (intMarker & 0x0F) > 3)
            return std::nullopt;
        const int size = 1 << (intMarker & 0x0F);
        if (!fits(position + 1, size))
            return std::nullopt;
        const quint64 value = bigEndian(m_data + position + 1, size);
        position += 1 + size;
        return value;
    }

    // Dispatches on the high four bits of the marker; the low four hold a size, a count or a fixed
    // subtype. The caller guarantees that `offset` is in front of the trailer, so the marker is
    // read unchecked. `depth` is this object's own, and members are read at depth + 1.
    std::optional<QVariant> decode(quint64 offset, int depth)
    {
        const uchar marker = m_data[offset];
        quint64 position = offset + 1;
        const int low = marker & 0x0F;
        switch (marker >> 4) {
        case 0x0:
            if (marker == 0x08 || marker == 0x09)
                return QVariant(marker == 0x09);
            return std::nullopt;
        case 0x1:
            return integer(position, low);
        case 0x2: {
            if (low != 2 && low != 3)
                return std::nullopt;
            const int size = 1 << low;
            if (!fits(position, size))
                return std::nullopt;
            const quint64 bits = bigEndian(m_data + position, size);
            if (size == 4) {
                float f;
                const quint32 b32 = static_cast<quint32>(bits);
                std::memcpy(&f, &b32, sizeof f);
                return QVariant(double(f));
            }
            double d;
            std::memcpy(&d, &bits, sizeof d);
            return QVariant(d);
        }
        case 0x3: {
            if (marker != 0x33 || !fits(position, 8))
                return std::nullopt;
            const quint64 bits = bigEndian(m_data + position, 8);
            double seconds;
            std::memcpy(&seconds, &bits, sizeof seconds);
            const auto date = dateFromReferenceSeconds(seconds);
            return date ? std::optional<QVariant>(*date) : std::nullopt;
        }
        case 0x4: {
            const auto length = count(position, marker);
            if (!length || !fits(position, *length))
                return std::nullopt;
            return QVariant(QByteArray(reinterpret_cast<const char *>(m_data + position), qsizetype(*length)));
        }
        case 0x5: {
            const auto length = count(position, marker);
            if (!length || !fits(position, *length))
                return std::nullopt;
            return QVariant(QString::fromLatin1(reinterpret_cast<const char *>(m_data + position), qsizetype(*length)));
        }
        case 0x6: {
            const auto units = count(position, marker);
            // Bounding the count by m_limit first keeps the doubling from overflowing; a count of
            // 2^63 would otherwise double to 0 and pass fits().
            if (!units || *units > m_limit || !fits(position, *units * 2))
                return std::nullopt;
            QString text(qsizetype(*units), Qt::Uninitialized);
            char16_t *out = reinterpret_cast<char16_t *>(text.data());
            for (quint64 i = 0; i < *units; ++i)
                out[i] = static_cast<char16_t>(m_data[position + 2 * i] << 8 | m_data[position + 2 * i + 1]);
            return QVariant(text);
        }
        case 0xA:
        case 0xC: {
            const auto length = count(position, marker);
            if (!length || *length > m_limit || !fits(position, *length * m_refSize))
                return std::nullopt;
            QVariantList list;
            list.reserve(qsizetype(*length));
            for (quint64 i = 0; i < *length; ++i) {
                const auto element = object(bigEndian(m_data + position + i * m_refSize, m_refSize), depth + 1);
                if (!element)
                    return std::nullopt;
                list.append(*element);
            }
            return QVariant(list);
        }
        case 0xD: {
            const auto length = count(position, marker);
            if (!length || *length > m_limit || !fits(position, *length * 2 * m_refSize))
                return std::nullopt;
            QVariantMap map;
            // The key references come first as one block, then the value references. With 2 pairs,
            // 1-byte references and position 20, the keys are at 20 and 21 and the values at 22
            // and 23.
            const quint64 valuesAt = position + *length * m_refSize;
            for (quint64 i = 0; i < *length; ++i) {
                const auto key = object(bigEndian(m_data + position + i * m_refSize, m_refSize), depth + 1);
                // The type itself is tested, because toString() would also turn a number into text
                // and let it pass as a key.
                if (!key || key->typeId() != QMetaType::QString)
                    return std::nullopt;
                const auto value = object(bigEndian(m_data + valuesAt + i * m_refSize, m_refSize), depth + 1);
                if (!value)
                    return std::nullopt;
                // A repeated key replaces the earlier value, so the last pair wins.
                map.insert(key->toString(), *value);
            }
            return QVariant(map);
        }
        case 0x8: {
            // A keyed archive's reference to another object: 1 to 8 big-endian bytes.
            if (!m_allowUids || low > 7 || !fits(position, quint64(low) + 1))
                return std::nullopt;
            // The low bits hold the length less one: a marker of 0x81 is followed by 2 bytes.
            return QVariant::fromValue(Uid { bigEndian(m_data + position, low + 1) });
        }
        default:
            return std::nullopt; // null, fill, ordered sets and unknown markers
        }
    }

    // Widths up to 4 bytes are unsigned, so a single 0xFF is 255, while 8 bytes are two's
    // complement, so eight of them are -1. `low` is the exponent of the width: 3 means 8 bytes.
    std::optional<QVariant> integer(quint64 position, int low) const
    {
        if (low > 4)
            return std::nullopt;
        const int size = 1 << low;
        if (!fits(position, size))
            return std::nullopt;
        if (size <= 4)
            return QVariant(qlonglong(bigEndian(m_data + position, size)));
        if (size == 8)
            return QVariant(qlonglong(bigEndian(m_data + position, 8)));
        // 16 bytes: written for unsigned 64-bit values beyond the signed range.
        const quint64 high = bigEndian(m_data + position, 8);
        const quint64 lowPart = bigEndian(m_data + position + 8, 8);
        // Values that fit stay qlonglong, so a qulonglong appears only above the signed range, for
        // example for 2^63.
        if (high == 0)
            return lowPart > quint64(std::numeric_limits<qint64>::max()) ? QVariant(qulonglong(lowPart))
                                                                         : QVariant(qlonglong(lowPart));
        // All ones above and a set top bit below make a sign-extended negative that fits 64 bits.
        // Any other high half is a number neither type can hold.
        if (high == ~quint64(0) && (lowPart >> 63))
            return QVariant(qlonglong(lowPart));
        return std::nullopt;
    }

    const uchar *m_data;
    quint64 m_size;
    bool m_allowUids;
    quint64 m_limit = 0;
    int m_offsetSize = 0;
    int m_refSize = 0;
    quint64 m_objectCount = 0;
    quint64 m_tableOffset = 0;
    std::unordered_map<quint64, QVariant> m_cache;
    std::unordered_set<quint64> m_inProgress;
};

// ---- XML format ----------------------------------------------------------------------------------------

class XmlReader
{
public:
    explicit XmlReader(const QByteArray &data)
        : m_xml(data)
    { }

    // The plist wrapper is optional: a bare value element may be the root. Inside a wrapper
    // exactly one value is accepted, so an empty wrapper is refused.
    std::optional<QVariant> readRoot()
    {
        if (!nextElement())
            return std::nullopt;
        std::optional<QVariant> value;
        if (m_xml.name() == QLatin1String("plist")) {
            if (!nextElement())
                return std::nullopt;
            value = readValue(0);
            // readValue() stops on the value's own end element, so the next one has to be the
            // wrapper's; a second value would show up here as a start element.
            if (!value || nextChild() != QXmlStreamReader::EndElement)
                return std::nullopt;
        } else {
            value = readValue(0);
        }
        // Only comments and white space may follow the root.
        if (!value || nextChild() != QXmlStreamReader::EndDocument || m_xml.hasError())
            return std::nullopt;
        return value;
    }

private:
    // The next start or end element (or the document's end), skipping white space, comments and
    // processing instructions; Invalid for anything else.
    QXmlStreamReader::TokenType nextChild()
    {
        while (!m_xml.atEnd()) {
            switch (m_xml.readNext()) {
            case QXmlStreamReader::StartDocument:
            case QXmlStreamReader::DTD:
            case QXmlStreamReader::Comment:
            case QXmlStreamReader::ProcessingInstruction:
                continue;
            case QXmlStreamReader::Characters:
                if (m_xml.isWhitespace())
                    continue;
                return QXmlStreamReader::Invalid;
            case QXmlStreamReader::StartElement:
            case QXmlStreamReader::EndElement:
            case QXmlStreamReader::EndDocument:
                return m_xml.tokenType();
            default:
                return QXmlStreamReader::Invalid;
            }
        }
        // The loop also ends when the reader stops on an error, such as input cut short; that must
        // not look like a proper end of the document.
        return m_xml.hasError() ? QXmlStreamReader::Invalid : QXmlStreamReader::EndDocument;
    }

    bool nextElement() { return nextChild() == QXmlStreamReader::StartElement; }

    // Leaves the reader on the element's end element, as readValue() promises. A child element or
    // malformed XML sets the reader's error and gives none, while an empty element gives an empty
    // string.
    std::optional<QString> text()
    {
        const QString value = m_xml.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
        if (m_xml.hasError())
            return std::nullopt;
        return value;
    }

    // The value of the element at the reader's position; the reader ends on its end element.
    std::optional<QVariant> readValue(int depth)
    {
        if (depth > kMaxDepth)
            return std::nullopt;
        const QStringView name = m_xml.name();
        if (name == QLatin1String("array")) {
            QVariantList list;
            for (;;) {
                const auto token = nextChild();
                if (token == QXmlStreamReader::EndElement)
                    return QVariant(list);
                if (token != QXmlStreamReader::StartElement)
                    return std::nullopt;
                const auto element = readValue(depth + 1);
                if (!element)
                    return std::nullopt;
                list.append(*element);
            }
        }
        if (name == QLatin1String("dict")) {
            QVariantMap map;
            for (;;) {
                const auto token = nextChild();
                if (token == QXmlStreamReader::EndElement)
                    return QVariant(map);
                // Keys and values have to alternate: a start element here must be a key, and
                // nextElement() below refuses a key with no value after it.
                if (token != QXmlStreamReader::StartElement || m_xml.name() != QLatin1String("key"))
                    return std::nullopt;
                const auto key = text();
                if (!key || !nextElement())
                    return std::nullopt;
                const auto value = readValue(depth + 1);
                if (!value)
                    return std::nullopt;
                map.insert(*key, *value);
            }
        }
        if (name == QLatin1String("string")) {
            const auto value = text();
            return value ? std::optional<QVariant>(*value) : std::nullopt;
        }
        if (name == QLatin1String("true") || name == QLatin1String("false")) {
            // Taken now because `name` is a view into the reader, which text() moves on.
            const bool flag = name == QLatin1String("true");
            const auto value = text();
            if (!value || !value->trimmed().isEmpty())
                return std::nullopt;
            return QVariant(flag);
        }
        if (name == QLatin1String("integer")) {
            const auto value = text();
            return value ? integer(value->trimmed()) : std::nullopt;
        }
        if (name == QLatin1String("real")) {
            const auto value = text();
            bool ok = false;
            const double number = value ? value->trimmed().toDouble(&ok) : 0.0;
            return ok ? std::optional<QVariant>(number) : std::nullopt;
        }
        if (name == QLatin1String("date")) {
            const auto value = text();
            if (!value)
                return std::nullopt;
            QDateTime date = QDateTime::fromString(value->trimmed(), Qt::ISODate);
            if (!date.isValid())
                return std::nullopt;
            return QVariant(date.toUTC());
        }
        if (name == QLatin1String("data")) {
            const auto value = text();
            if (!value)
                return std::nullopt;
            QByteArray base64 = value->toLatin1();
            // Base64 in property lists is often wrapped and indented, but the strict decoding
            // below stops at any character outside the alphabet, so white space has to go first.
            base64.removeIf([](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
            auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
            return decoded ? std::optional<QVariant>(*decoded) : std::nullopt;
        }
        return std::nullopt;
    }

    // Parses sign and magnitude apart, so that the full unsigned range and the lowest signed value
    // both work. Decimal and 0x hexadecimal are taken after an optional sign: "-0x10" gives -16.
    static std::optional<QVariant> integer(const QString &text)
    {
        bool ok = false;
        const bool negative = text.startsWith(QLatin1Char('-'));
        const QString digits = negative || text.startsWith(QLatin1Char('+')) ? text.mid(1) : text;
        const bool hex = digits.startsWith(QLatin1String("0x")) || digits.startsWith(QLatin1String("0X"));
        const qulonglong magnitude = hex ? digits.mid(2).toULongLong(&ok, 16) : digits.toULongLong(&ok, 10);
        // The first character after the sign has to be a digit, because toULongLong() accepts a
        // sign of its own: "++5" leaves "+5", which would otherwise parse as 5.
        if (!ok || digits.isEmpty() || !digits.at(0).isDigit())
            return std::nullopt;
        if (!negative)
            return magnitude > qulonglong(std::numeric_limits<qlonglong>::max()) ? QVariant(magnitude)
                                                                                 : QVariant(qlonglong(magnitude));
        // One past the maximum is allowed, as the lowest qlonglong is -2^63. For that magnitude
        // the unsigned 0 - 2^63 wraps to 2^63, which converts to the lowest value; negating a
        // signed number would overflow instead.
        if (magnitude > qulonglong(std::numeric_limits<qlonglong>::max()) + 1)
            return std::nullopt;
        return QVariant(qlonglong(0 - magnitude));
    }

    QXmlStreamReader m_xml;
};

// ---- Writers -------------------------------------------------------------------------------------------

// `text` escaped for XML character data; none when XML 1.0 cannot carry one of its characters.
std::optional<QByteArray> xmlEscaped(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A proper pair is copied as two units and the index moved past the second. A half left
        // alone falls to the next test, since UTF-8 cannot encode it.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            out += c;
            out += text.at(++i);
            continue;
        }
        if (c.isSurrogate() || c.unicode() == 0xFFFE || c.unicode() == 0xFFFF)
            return std::nullopt;
        switch (c.unicode()) {
        case '&':
            out += QLatin1String("&amp;");
            break;
        case '<':
            out += QLatin1String("&lt;");
            break;
        case '>':
            out += QLatin1String("&gt;");
            break;
        case '\r':
            out += QLatin1String("&#13;"); // a literal one would be read back as a line feed
            break;
        default:
            // Of the control characters below 0x20, XML 1.0 allows only tab, line feed and
            // carriage return, and the last was handled above.
            if (c.unicode() < 0x20 && c != QLatin1Char('\t') && c != QLatin1Char('\n'))
                return std::nullopt;
            out += c;
        }
    }
    return out.toUtf8();
}

// An XML property list whose root is an array of the given, already encoded, elements.
QByteArray xmlArray(const QList<QByteArray> &elements)
{
    QByteArray out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                     "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                     "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                     "<plist version=\"1.0\">\n";
    if (elements.isEmpty()) {
        out += "<array/>\n";
    } else {
        out += "<array>\n";
        for (const QByteArray &element : elements)
            out += "\t" + element + "\n";
        out += "</array>\n";
    }
    out += "</plist>\n";
    return out;
}

QByteArray xmlStringArray(const QStringList &strings)
{
    QList<QByteArray> elements;
    for (const QString &string : strings) {
        const auto escaped = xmlEscaped(string);
        if (!escaped)
            return QByteArray();
        elements.append("<string>" + *escaped + "</string>");
    }
    return xmlArray(elements);
}

void appendBigEndian(QByteArray &out, quint64 value, int size)
{
    for (int i = size - 1; i >= 0; --i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A marker with its element count: in the low bits when it fits, else as an integer object after it.
void appendMarker(QByteArray &out, uchar kind, quint64 count)
{
    // Fifteen is the signal for the long form, so 14 is the largest count held in the marker. For
    // kind 0x50, a count of 20 gives 5F 10 14 and 300 gives 5F 11 01 2C.
    if (count < 15) {
        out += static_cast<char>(kind | count);
        return;
    }
    out += static_cast<char>(kind | 0x0F);
    const int exponent = count <= 0xFF ? 0 : count <= 0xFFFF ? 1 : count <= 0xFFFFFFFFu ? 2 : 3;
    out += static_cast<char>(0x10 | exponent);
    appendBigEndian(out, count, 1 << exponent);
}

int bytesFor(quint64 value)
{
    int size = 1;
    // The bound of 8 also stops the shift short of 64 bits, which would be undefined. Zero still
    // takes one byte, and 256 takes two.
    while (size < 8 && value >> (8 * size))
        ++size;
    return size;
}

// The binary writer numbers objects in pre-order (a container before its members; a dictionary's keys
// before its values) and shares none, so equal values are written once per place they occur.
class BinaryWriter
{
public:
    // An instance is good for one write: the trailer names object 0 as the root, which holds only
    // while m_nodes starts empty.
    std::optional<QByteArray> write(const QVariant &root)
    {
        if (!flatten(root, 0))
            return std::nullopt;
        const quint64 objectCount = quint64(m_nodes.size());
        // The largest number in use is the count less one, so 256 objects need 1-byte references
        // and 257 need 2. This has to be set before encode() runs, which writes references at this
        // width.
        m_refSize = bytesFor(objectCount - 1);
        QByteArray out(kBinaryMagic, kBinaryMagicSize);
        QList<quint64> offsets;
        offsets.reserve(m_nodes.size());
        for (const Node &node : m_nodes) {
            offsets.append(quint64(out.size()));
            encode(out, node);
        }
        const quint64 tableOffset = quint64(out.size());
        const int offsetSize = bytesFor(offsets.last());
        for (const quint64 offset : offsets)
            appendBigEndian(out, offset, offsetSize);
        out += QByteArray(6, '\0');
        out += static_cast<char>(offsetSize);
        out += static_cast<char>(m_refSize);
        appendBigEndian(out, objectCount, 8);
        // The root's number, which is 0 because flatten() reaches the root first.
        appendBigEndian(out, 0, 8);
        appendBigEndian(out, tableOffset, 8);
        return out;
    }

private:
    struct Node
    {
        QVariant value;
        QList<quint64> refs;
    };

    std::optional<quint64> flatten(const QVariant &value, int depth)
    {
        if (depth > kMaxDepth)
            return std::nullopt;
        // The number is claimed before the members are visited. For a list of "a" and an inner
        // list holding "b", the outer list is 0, "a" is 1, the inner list 2 and "b" 3.
        const quint64 index = quint64(m_nodes.size());
        m_nodes.append(Node { value, {} });
        QList<quint64> refs;
        switch (value.typeId()) {
        case QMetaType::QVariantList:
        case QMetaType::QStringList:
            for (const QVariant &element : value.toList()) {
                const auto ref = flatten(element, depth + 1);
                if (!ref)
                    return std::nullopt;
                refs.append(*ref);
            }
            break;
        case QMetaType::QVariantMap: {
            const QVariantMap map = value.toMap();
            // The two loops walk the same map in the same order, so key n and value n end up at n
            // and n + size in `refs`. encode() writes them as they stand, which gives the two
            // blocks the reader expects.
            for (auto it = map.cbegin(); it != map.cend(); ++it) {
                const auto ref = flatten(it.key(), depth + 1);
                if (!ref)
                    return std::nullopt;
                refs.append(*ref);
            }
            for (auto it = map.cbegin(); it != map.cend(); ++it) {
                const auto ref = flatten(it.value(), depth + 1);
                if (!ref)
                    return std::nullopt;
                refs.append(*ref);
            }
            break;
        }
        case QMetaType::Bool:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Double:
        case QMetaType::QDateTime:
        case QMetaType::QByteArray:
        case QMetaType::QString:
            break;
        default:
            // The type number of Uid is assigned at run time, so it cannot be a case label. Any
            // other type, an invalid QVariant included, makes the whole write fail.
            if (value.typeId() != qMetaTypeId<Uid>())
                return std::nullopt;
        }
        // Looked up again by index: the recursion appended to m_nodes, and a reference taken
        // before it could dangle.
        m_nodes[qsizetype(index)].refs = refs;
        return index;
    }

    // Appends one object. The scalar cases return by themselves; lists and maps break out of the
    // switch to reach the loop that writes their references, so a new scalar case must return too.
    void encode(QByteArray &out, const Node &node) const
    {
        const QVariant &value = node.value;
        switch (value.typeId()) {
        case QMetaType::Bool:
            out += static_cast<char>(value.toBool() ? 0x09 : 0x08);
            return;
        case QMetaType::Int:
        case QMetaType::LongLong:
            appendInteger(out, value.toLongLong());
            return;
        case QMetaType::UInt:
        case QMetaType::ULongLong: {
            const quint64 number = value.toULongLong();
            if (number > quint64(std::numeric_limits<qint64>::max())) {
                out += static_cast<char>(0x14); // 16 bytes, the high half zero
                appendBigEndian(out, 0, 8);
                appendBigEndian(out, number, 8);
            } else {
                appendInteger(out, qint64(number));
            }
            return;
        }
        case QMetaType::Double: {
            const double d = value.toDouble();
            quint64 bits;
            std::memcpy(&bits, &d, sizeof bits);
            out += static_cast<char>(0x23);
            appendBigEndian(out, bits, 8);
            return;
        }
        case QMetaType::QDateTime: {
            const double seconds = double(value.toDateTime().toMSecsSinceEpoch() - kReferenceDateMSecs) / 1000.0;
            quint64 bits;
            std::memcpy(&bits, &seconds, sizeof bits);
            out += static_cast<char>(0x33);
            appendBigEndian(out, bits, 8);
            return;
        }
        case QMetaType::QByteArray: {
            const QByteArray bytes = value.toByteArray();
            appendMarker(out, 0x40, quint64(bytes.size()));
            out += bytes;
            return;
        }
        case QMetaType::QString: {
            const QString string = value.toString();
            // The format defines the one-byte string as ASCII, so a text with "é" goes out in
            // UTF-16 although the reader would take that byte as Latin-1. In both forms the count
            // is in UTF-16 units, not bytes.
            const bool ascii = std::all_of(string.cbegin(), string.cend(), [](QChar c) { return c.unicode() < 0x80; });
            if (ascii) {
                appendMarker(out, 0x50, quint64(string.size()));
                out += string.toLatin1();
            } else {
                appendMarker(out, 0x60, quint64(string.size()));
                for (const QChar c : string)
                    appendBigEndian(out, c.unicode(), 2);
            }
            return;
        }
        case QMetaType::QVariantList:
        case QMetaType::QStringList:
            appendMarker(out, 0xA0, quint64(node.refs.size()));
            break;
        case QMetaType::QVariantMap:
            // `refs` holds a key and a value for each pair, while the marker counts pairs.
            appendMarker(out, 0xD0, quint64(node.refs.size() / 2));
            break;
        default: { // a UID
            const quint64 uid = value.value<Uid>().value;
            const int size = bytesFor(uid);
            out += static_cast<char>(0x80 | (size - 1));
            appendBigEndian(out, uid, size);
            return;
        }
        }
        for (const quint64 ref : node.refs)
            appendBigEndian(out, ref, m_refSize);
    }

    static void appendInteger(QByteArray &out, qint64 number)
    {
        // A negative number in fewer bytes would be read back as positive, since the short widths
        // are unsigned: -1 in one byte would become 255.
        if (number < 0) {
            out += static_cast<char>(0x13);
            appendBigEndian(out, quint64(number), 8);
            return;
        }
        const int size = bytesFor(quint64(number));
        // Integers come in widths of 1, 2, 4 and 8 bytes here, so 3 rounds up to 4 and 5 to 8:
        // 70000 needs 3 bytes and becomes 12 00 01 11 70.
        const int exponent = size == 1 ? 0 : size == 2 ? 1 : size <= 4 ? 2 : 3;
        out += static_cast<char>(0x10 | exponent);
        appendBigEndian(out, quint64(number), 1 << exponent);
    }

    QList<Node> m_nodes;
    int m_refSize = 1;
};

QByteArray binaryStringArray(const QStringList &strings)
{
    return BinaryWriter().write(QVariant(QVariantList(strings.cbegin(), strings.cend()))).value_or(QByteArray());
}

} // namespace

std::optional<Parsed> read(const QByteArray &data, bool allowUids)
{
    if (data.startsWith(QByteArrayView(kBinaryMagic, kBinaryMagicSize))) {
        auto value = BinaryReader(data, allowUids).readRoot();
        return value ? std::optional<Parsed>(Parsed { *value, Format::Binary }) : std::nullopt;
    }
    // Another version of the binary format is refused here instead of being tried as XML.
    if (data.isEmpty() || data.startsWith("bplist"))
        return std::nullopt;
    auto value = XmlReader(data).readRoot();
    return value ? std::optional<Parsed>(Parsed { *value, Format::XML }) : std::nullopt;
}

// An empty result means that nothing was written: OpenStep has no writer, and the XML form fails
// as a whole if one string has a character XML cannot carry. An empty list is a different case, as
// it gives a document with an empty array.
QByteArray writeStringArray(const QStringList &strings, Format format)
{
    switch (format) {
    case Format::Binary:
        return binaryStringArray(strings);
    case Format::XML:
        return xmlStringArray(strings);
    case Format::OpenStep:
        break;
    }
    return QByteArray();
}

// None when the tree holds a type flatten() does not take or nests past kMaxDepth. The result may
// contain UIDs, which read() accepts back only with `allowUids` set.
std::optional<QByteArray> writeBinary(const QVariant &root)
{
    return BinaryWriter().write(root);
}

// Base64 text has no character that needs escaping, so the items skip xmlEscaped() and this cannot
// fail on content as the string form can.
QByteArray writeXmlDataArray(const QList<QByteArray> &items)
{
    QList<QByteArray> elements;
    for (const QByteArray &item : items)
        elements.append("<data>" + item.toBase64() + "</data>");
    return xmlArray(elements);
}

} // namespace PropertyList
