/*
 * Converts value archives between their stored layout and a shorter in-memory layout by walking
 * the bytes once, without building the values. One Walker serves both directions: value() recurses
 * through the kinds and copies payloads as they are, except strings, which go to packString() or
 * unpackString() by the direction set at construction. Both directions need the same table from
 * wellKnownStrings(), since a packed byte is an index into it. Output is written while the walk is
 * still checking the input, so pack() and unpack() use it only after the walk succeeded with
 * nothing left over.
 */
#include "PackedArchive.h"

#include "vault/FileAttributes.h"
#include "vault/NVFileMetaData.h"

#include <QList>
#include <QString>
#include <QtEndian>

#include <cstring>

namespace PackedArchive {

namespace {

constexpr char kMagic[] = { 'N', 'V', 'A', 0x01 };
constexpr char kPackedMark = 0x00;
constexpr int kMaxDepth = 64; // as the archive's own reader allows
// Markers from here up carry an index into wellKnownStrings(): its 26 entries take 0x80 to 0x99. A
// byte leaves room for 128, so the list must not outgrow that.
constexpr unsigned char kWellKnown = 0x80;
constexpr char kLatin1 = 0x01;
constexpr char kUnits = 0x02;
constexpr qsizetype kScratchKept = 64 * 1024;

// The strings every attribute dictionary repeats, in UTF-16 big-endian as the archive holds them. The order is
// part of the packed form only, which is never stored.
const QList<QByteArray> &wellKnownStrings()
{
    static const QList<QByteArray> strings = [] {
        namespace FA = FileAttributes;
        const char *const plain[] = { FA::NSFileType, FA::NSFileSize, FA::NSFilePosixPermissions,
            FA::NSFileOwnerAccountName, FA::NSFileGroupOwnerAccountName, FA::NSFileOwnerAccountID,
            FA::NSFileGroupOwnerAccountID, FA::NSFileCreationDate, FA::NSFileModificationDate, FA::NSFileImmutable,
            FA::NSFileAppendOnly, FA::NSFileExtendedAttributes, FA::NSFileTypeRegular, FA::NSFileTypeDirectory,
            FA::NSFileTypeSymbolicLink, FA::NSFileTypeSocket, FA::NSFileTypeCharacterSpecial,
            FA::NSFileTypeBlockSpecial, FA::NSFileTypeUnknown, kNVFinderInfoAttributeKey, kNVResourceForkAttributeKey,
            kNVUserTagsAttributeKey, FA::NSFileAccessDate, FA::NSFileCreationDateNanoseconds,
            FA::NSFileModificationDateNanoseconds, FA::NSFileAccessDateNanoseconds };
        QList<QByteArray> list;
        for (const char *string : plain) {
            QByteArray units;
            // Each character becomes a zero byte and itself, so 'N' gives 00 4E. That is UTF-16
            // for ASCII text, so an entry added to the list must be ASCII.
            for (const char *c = string; *c; ++c)
                units.append('\0').append(*c);
            list << units;
        }
        return list;
    }();
    return strings;
}

void appendU32(QByteArray &out, quint32 value)
{
    char bytes[4];
    qToBigEndian(value, bytes);
    out.append(bytes, 4);
}

// Walks one archive or packed form from `data`, writing the other form to `out`; false when the input is not
// well formed.
class Walker
{
public:
    Walker(const char *data, qsizetype size, bool packing, QByteArray &out)
        : out(out)
        , m_data(data)
        , m_left(size)
        , m_packing(packing)
    { }

    // Converts one value and whatever it contains; the root is at depth 0. The kind byte is copied
    // before it is checked, so a false answer leaves partial output that the caller must drop.
    bool value(int depth)
    {
        if (depth > kMaxDepth || m_left < 1)
            return false;
        const char kind = *m_data;
        copy(1);
        quint32 count = 0;
        switch (kind) {
        case 'b':
            return copy(1);
        case 'i':
        case 'u':
        case 'd':
        case 't':
            return copy(8);
        case 's':
            return string();
        case 'x':
            return readU32(&count, true) && copy(count);
        case 'a':
            if (!readU32(&count, true))
                return false;
            // A huge count over short input ends early: an element needs at least its kind byte,
            // and nothing is reserved from the count.
            for (quint32 i = 0; i < count; ++i) {
                if (!value(depth + 1))
                    return false;
            }
            return true;
        case 'm':
            if (!readU32(&count, true))
                return false;
            for (quint32 i = 0; i < count; ++i) {
                // A key is a bare string with no kind byte before it, unlike an 's' value.
                if (!string() || !value(depth + 1))
                    return false;
            }
            return true;
        default:
            return false;
        }
    }

    bool atEnd() const { return m_left == 0; }
    QByteArray &out;

private:
    // Takes 64 bits so that a count near 2^32, or twice that for UTF-16, is compared with what is
    // left before it is narrowed.
    bool copy(qint64 size)
    {
        if (size > m_left)
            return false;
        out.append(m_data, qsizetype(size));
        skip(qsizetype(size));
        return true;
    }

    void skip(qsizetype size)
    {
        m_data += size;
        m_left -= size;
    }

    // `keep` also copies the count to the output. packString() passes false because its marker
    // byte has to come before the count.
    bool readU32(quint32 *value, bool keep)
    {
        if (m_left < 4)
            return false;
        *value = qFromBigEndian<quint32>(m_data);
        return keep ? copy(4) : (skip(4), true);
    }

    bool string() { return m_packing ? packString() : unpackString(); }

    bool packString()
    {
        quint32 count = 0;
        if (!readU32(&count, false) || qint64(count) * 2 > m_left)
            return false;
        const qsizetype size = qsizetype(count) * 2;
        const QList<QByteArray> &known = wellKnownStrings();
        for (qsizetype i = 0; i < known.size(); ++i) {
            if (known.at(i).size() == size && std::memcmp(known.at(i).constData(), m_data, size_t(size)) == 0) {
                out.append(char(kWellKnown + i));
                skip(size);
                return true;
            }
        }
        // One byte a character works only if every high byte is zero. "Hi" goes from 00000002 0048
        // 0069 to 01 00000002 48 69, while a single unit above U+00FF keeps the whole string in
        // two-byte units.
        bool latin1 = true;
        for (qsizetype i = 0; i < size && latin1; i += 2)
            latin1 = m_data[i] == 0;
        out.append(latin1 ? kLatin1 : kUnits);
        appendU32(out, count);
        if (!latin1)
            return copy(size);
        for (qsizetype i = 1; i < size; i += 2)
            out.append(m_data[i]);
        skip(size);
        return true;
    }

    bool unpackString()
    {
        if (m_left < 1)
            return false;
        // Unsigned, because a plain char may be signed and 0x80 would then compare below
        // kWellKnown.
        const auto marker = static_cast<unsigned char>(*m_data);
        skip(1);
        if (marker >= kWellKnown) {
            const QList<QByteArray> &known = wellKnownStrings();
            if (marker - kWellKnown >= known.size())
                return false;
            const QByteArray &units = known.at(marker - kWellKnown);
            appendU32(out, quint32(units.size() / 2));
            out.append(units);
            return true;
        }
        quint32 count = 0;
        if (marker == kUnits)
            return readU32(&count, true) && copy(qint64(count) * 2);
        if (marker != kLatin1 || !readU32(&count, true) || count > quint64(m_left))
            return false;
        for (quint32 i = 0; i < count; ++i)
            out.append('\0').append(m_data[i]);
        skip(qsizetype(count));
        return true;
    }

    const char *m_data;
    qsizetype m_left;
    const bool m_packing;
};

} // namespace

QByteArray pack(const QByteArray &archive)
{
    if (archive.size() <= qsizetype(sizeof kMagic) || std::memcmp(archive.constData(), kMagic, sizeof kMagic) != 0)
        return archive;
    // Packed into a buffer this thread keeps, then copied once at its size: a vault's load packs an archive per
    // item, and a buffer made and shrunk for each would cost an allocation and a reallocation apiece.
    thread_local QByteArray scratch;
    scratch.resize(0); // keeps the capacity
    Walker walker(archive.constData() + sizeof kMagic, archive.size() - qsizetype(sizeof kMagic), true, scratch);
    scratch.append(kPackedMark);
    // Bytes left over after the root would be lost on unpacking, so such input is returned as it
    // came.
    if (!walker.value(0) || !walker.atEnd())
        return archive;
    QByteArray packed(scratch.constData(), scratch.size());
    if (scratch.capacity() > kScratchKept)
        scratch = QByteArray(); // an archive of unusual size leaves no large buffer behind
    return packed;
}

QByteArray unpack(const QByteArray &packed)
{
    if (packed.isEmpty() || packed.at(0) != kPackedMark)
        return packed;
    QByteArray out;
    // Only a first guess: a well-known string grows from one byte to its count and units, and the
    // buffer then grows as needed.
    out.reserve(packed.size() * 2);
    Walker walker(packed.constData() + 1, packed.size() - 1, false, out);
    out.append(kMagic, sizeof kMagic);
    if (!walker.value(0) || !walker.atEnd())
        return QByteArray();
    return out;
}

} // namespace PackedArchive
