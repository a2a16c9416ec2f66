/*
 * Turns a QVariant tree into a tagged, big-endian byte string and back again. archive() runs a
 * recursive Writer that appends to one buffer, which is dropped whole if a nested value has no
 * kind. unarchive() moves a Reader once over the bytes, and each read checks the bytes left before
 * it advances. dictionaryEntry() uses the same Reader but builds just the wanted entry and checks
 * the rest through skip(), so value(), skip() and dictionary() have to accept exactly the same
 * input. Both readers also demand that nothing follows the root value.
 */
#include "ValueArchive.h"

#include <QDateTime>
#include <QSet>
#include <QStringList>
#include <QVarLengthArray>
#include <QtEndian>

#include <cstring>
#include <limits>
#include <unordered_set>

namespace ValueArchive {

namespace {

// A char array rather than a string literal: there is no terminating zero, so sizeof is 4, the
// exact number of bytes written and compared.
constexpr char kMagic[] = { 'N', 'V', 'A', 0x01 };
// The root is at depth 0 and depth 64 still passes. Writer and Reader share the limit, so whatever
// nesting is written can be read back.
constexpr int kMaxDepth = 64; // deeper nesting is refused rather than risking the stack

// Dictionary keys repeat in every stored dictionary (the attribute names of a vault's ten thousand files): each
// thread keeps one shared copy per key instead of one allocation per dictionary. Bounded, so that hostile input
// cannot grow it without end.
constexpr qsizetype kInternedKeyLength = 64;
// Once a thread's set holds this many keys it stays as it is; further keys are still returned,
// each as its own string.
constexpr std::size_t kInternedKeys = 1024;

// With is_transparent in both functors, find() takes a QStringView and needs no temporary QString.
// Stored and looked-up keys are both hashed as views, so equal text gives equal hashes.
struct KeyHash
{
    using is_transparent = void;
    std::size_t operator()(QStringView key) const noexcept { return qHash(key); }
};
struct KeyEqual
{
    using is_transparent = void;
    bool operator()(QStringView a, QStringView b) const noexcept { return a == b; }
};

// The set is thread_local and so needs no lock. The strings handed out are implicitly shared with
// an atomic count, so they may travel to other threads and outlive this one.
QString internedKey(QStringView key)
{
    if (key.size() > kInternedKeyLength)
        return key.toString();
    thread_local std::unordered_set<QString, KeyHash, KeyEqual> keys;
    if (const auto it = keys.find(key); it != keys.end())
        return *it;
    QString made = key.toString();
    if (keys.size() < kInternedKeys)
        keys.insert(made);
    return made;
}

class Writer
{
public:
    QByteArray bytes;

    // Appends in big-endian order whatever the host's byte order: 258 becomes 00 00 01 02.
    void putU32(quint32 v)
    {
        char b[4];
        qToBigEndian(v, b);
        bytes.append(b, 4);
    }
    void putU64(quint64 v)
    {
        char b[8];
        qToBigEndian(v, b);
        bytes.append(b, 8);
    }
    // The count is in UTF-16 units, not characters, so one outside the basic plane counts as two.
    // "ab" is stored as 00 00 00 02 00 61 00 62.
    void putString(const QString &s)
    {
        putU32(quint32(s.size()));
        // Grown once for the whole string: an append per character was most of a file record's archiving.
        const qsizetype at = bytes.size();
        bytes.resize(at + 2 * s.size());
        char *out = bytes.data() + at;
        for (const QChar c : s) {
            qToBigEndian(c.unicode(), out);
            out += 2;
        }
    }

    // Appends the kind byte, then the payload, calling itself for elements. On false the buffer
    // may already hold part of the value, so the caller must discard it, as archive() does.
    bool put(const QVariant &value, int depth)
    {
        if (depth > kMaxDepth || !value.isValid())
            return false;
        switch (value.metaType().id()) {
        case QMetaType::Bool:
            bytes.append('b');
            bytes.append(char(value.toBool() ? 1 : 0));
            return true;
        case QMetaType::Char:
        case QMetaType::SChar:
        case QMetaType::Short:
        case QMetaType::Int:
        case QMetaType::Long:
        case QMetaType::LongLong:
            bytes.append('i');
            // Narrower types are sign-extended to 64 bits first, so -1 is stored as eight FF bytes
            // and the reader's cast to qlonglong restores it.
            putU64(quint64(value.toLongLong()));
            return true;
        case QMetaType::UChar:
        case QMetaType::UShort:
        case QMetaType::UInt:
        case QMetaType::ULong:
        case QMetaType::ULongLong:
            bytes.append('u');
            putU64(value.toULongLong());
            return true;
        case QMetaType::Float:
        case QMetaType::Double: {
            const double d = value.toDouble();
            quint64 bits;
            // Copies the bit pattern instead of converting the number, which keeps negative zero
            // and NaN intact. A float has been widened to double by then, which loses nothing.
            std::memcpy(&bits, &d, sizeof bits);
            bytes.append('d');
            putU64(bits);
            return true;
        }
        case QMetaType::QDateTime: {
            const QDateTime date = value.toDateTime();
            if (!date.isValid())
                return false;
            bytes.append('t');
            // Just the instant is stored. The time zone of the original is lost, and the reader
            // answers the same moment in UTC.
            putU64(quint64(date.toMSecsSinceEpoch()));
            return true;
        }
        case QMetaType::QString:
            bytes.append('s');
            putString(value.toString());
            return true;
        case QMetaType::QByteArray: {
            const QByteArray data = value.toByteArray();
            bytes.append('x');
            putU32(quint32(data.size()));
            bytes.append(data);
            return true;
        }
        case QMetaType::QStringList:
        case QMetaType::QVariantList: {
            // A QStringList is converted here too, so it comes back as a QVariantList of strings.
            const QVariantList list = value.toList();
            bytes.append('a');
            putU32(quint32(list.size()));
            for (const QVariant &element : list)
                if (!put(element, depth + 1))
                    return false;
            return true;
        }
        case QMetaType::QVariantMap:
        case QMetaType::QVariantHash: {
            // Going through QVariantMap gives a hash a fixed key order; equal dictionaries then
            // produce equal bytes, whichever container they came in.
            const QVariantMap map = value.toMap(); // ordered by key
            bytes.append('m');
            putU32(quint32(map.size()));
            for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
                putString(it.key());
                if (!put(it.value(), depth + 1))
                    return false;
            }
            return true;
        }
        default:
            return false;
        }
    }
};

// A cursor over bytes it does not own: the QByteArray must outlive the Reader and stay unchanged.
// After a failed read the cursor may stand in the middle of a value, so the Reader is of no
// further use.
class Reader
{
public:
    explicit Reader(const QByteArray &bytes)
        : m_data(bytes.constData())
        , m_left(bytes.size())
    { }

    bool atEnd() const { return m_left == 0; }

    // Steps over the byte without looking at it or at the bytes left; the caller must have checked
    // both.
    void skipKind() { advance(1); }

    bool skipMagic()
    {
        if (m_left < qsizetype(sizeof kMagic) || std::memcmp(m_data, kMagic, sizeof kMagic) != 0)
            return false;
        advance(sizeof kMagic);
        return true;
    }

    // Reads the kind byte and then its payload, one level deeper for each nested value. Every
    // valid result is a valid QVariant, which lets dictionaryEntry() use an invalid one for "no
    // such key".
    std::optional<QVariant> value(int depth)
    {
        if (depth > kMaxDepth || m_left < 1)
            return std::nullopt;
        const char kind = *m_data;
        advance(1);
        switch (kind) {
        case 'b': {
            // The cast matters where char is signed: 0xFF would be -1 there and pass as not
            // greater than 1.
            if (m_left < 1 || quint8(*m_data) > 1)
                return std::nullopt;
            const bool b = *m_data == 1;
            advance(1);
            return QVariant(b);
        }
        case 'i':
            if (auto v = u64())
                return QVariant(qlonglong(*v));
            return std::nullopt;
        case 'u':
            if (auto v = u64())
                return QVariant(qulonglong(*v));
            return std::nullopt;
        case 'd':
            if (auto v = u64()) {
                double d;
                std::memcpy(&d, &*v, sizeof d);
                return QVariant(d);
            }
            return std::nullopt;
        case 't':
            if (auto v = u64()) {
                const QDateTime date = QDateTime::fromMSecsSinceEpoch(qint64(*v), Qt::UTC);
                if (date.isValid())
                    return QVariant(date);
            }
            return std::nullopt;
        case 's':
            if (auto s = string())
                return QVariant(*s);
            return std::nullopt;
        case 'x': {
            const auto size = u32();
            // Tested before the QByteArray is made, so a false size cannot cause a large
            // allocation or a read past the end.
            if (!size || *size > quint64(m_left))
                return std::nullopt;
            QByteArray data(m_data, qsizetype(*size));
            advance(qsizetype(*size));
            return QVariant(data);
        }
        case 'a': {
            const auto count = u32();
            // Every element takes at least two bytes; a larger count cannot be genuine.
            if (!count || *count > quint64(m_left) / 2)
                return std::nullopt;
            QVariantList list;
            // The count has been held to half the bytes left, so the reservation is bounded by the
            // size of the input.
            list.reserve(qsizetype(*count));
            for (quint32 i = 0; i < *count; ++i) {
                auto element = value(depth + 1);
                if (!element)
                    return std::nullopt;
                list.append(*element);
            }
            return QVariant(list);
        }
        case 'm': {
            const auto count = u32();
            // The smallest entry takes six bytes: four for the count of an empty key and two for a
            // Boolean. Dividing the bytes left avoids a product that could overflow.
            if (!count || *count > quint64(m_left) / 6)
                return std::nullopt;
            QVariantMap map;
            for (quint32 i = 0; i < *count; ++i) {
                auto key = string(true);
                if (!key)
                    return std::nullopt;
                auto element = value(depth + 1);
                if (!element)
                    return std::nullopt;
                map.insert(*key, *element);
            }
            // insert() replaces the value of an equal key, so the keys a, b, a with a count of 3
            // leave a map of 2 and the archive is refused.
            if (map.size() != qsizetype(*count)) // a repeated key
                return std::nullopt;
            return QVariant(map);
        }
        default:
            return std::nullopt;
        }
    }

    // The checks of value() without building anything.
    bool skip(int depth)
    {
        // Each limit here mirrors one in value(). A change to one needs the same change in the
        // other, or dictionaryEntry() would accept archives that unarchive() refuses.
        if (depth > kMaxDepth || m_left < 1)
            return false;
        const char kind = *m_data;
        advance(1);
        switch (kind) {
        case 'b':
            if (m_left < 1 || quint8(*m_data) > 1)
                return false;
            advance(1);
            return true;
        case 'i':
        case 'u':
        case 'd':
            return u64().has_value();
        case 't': {
            const auto v = u64();
            // Eight bytes can hold a moment QDateTime cannot represent, so the date is made just
            // to test it.
            return v && QDateTime::fromMSecsSinceEpoch(qint64(*v), Qt::UTC).isValid();
        }
        case 's':
            return rawString().has_value();
        case 'x': {
            const auto size = u32();
            if (!size || *size > quint64(m_left))
                return false;
            advance(qsizetype(*size));
            return true;
        }
        case 'a': {
            const auto count = u32();
            if (!count || *count > quint64(m_left) / 2)
                return false;
            for (quint32 i = 0; i < *count; ++i) {
                if (!skip(depth + 1))
                    return false;
            }
            return true;
        }
        case 'm':
            // Without a target no key is compared with `wanted`, and every entry is merely skipped
            // and checked for repeats.
            return dictionary(depth, {}, nullptr);
        default:
            return false;
        }
    }

    // The entries of a dictionary whose kind byte has been read: the one under `wanted` (UTF-16 big-endian units)
    // decoded into `found`, the others skipped; false for anything value() would refuse, a repeated key included.
    bool dictionary(int depth, QByteArrayView wanted, QVariant *found)
    {
        const auto count = u32();
        if (!count || *count > quint64(m_left) / 6)
            return false;
        // A few keys are compared pairwise; many go through a hash, so that no input takes quadratic time.
        constexpr qsizetype kPairwise = 32;
        // These are views into the archive's bytes, so remembering a key copies none of its text.
        QVarLengthArray<QByteArrayView, kPairwise> keys;
        QSet<QByteArrayView> manyKeys;
        for (quint32 i = 0; i < *count; ++i) {
            const auto key = rawString();
            if (!key)
                return false;
            // The first 32 keys cost at most 32 * 31 / 2 = 496 comparisons. From the 33rd on, each
            // key is one hash lookup.
            if (keys.size() < kPairwise) {
                for (const QByteArrayView &seen : std::as_const(keys)) {
                    if (seen == *key)
                        return false;
                }
                keys.append(*key);
            } else {
                // True just once, at the 33rd key: the set takes over the 32 keys seen so far, so
                // a later repeat of an early key is still caught.
                if (manyKeys.isEmpty())
                    manyKeys = QSet<QByteArrayView>(keys.cbegin(), keys.cend());
                if (manyKeys.contains(*key))
                    return false;
                manyKeys.insert(*key);
            }
            // Stored units are compared directly, without decoding the key. The loop goes on after
            // a match because later entries must be checked too; `found` may therefore be set
            // although the result is false.
            if (found && *key == wanted) {
                auto element = value(depth + 1);
                if (!element)
                    return false;
                *found = *element;
            } else if (!skip(depth + 1)) {
                return false;
            }
        }
        return true;
    }

private:
    // A string payload's units as they are stored.
    std::optional<QByteArrayView> rawString()
    {
        // Dividing the bytes left by two, the size of a unit, keeps the doubling below within the
        // input.
        const auto count = u32();
        if (!count || *count > quint64(m_left) / 2)
            return std::nullopt;
        const QByteArrayView units(m_data, 2 * qsizetype(*count));
        advance(units.size());
        return units;
    }

    // Does no checking of its own: n must not exceed m_left, or the later bounds checks lose their
    // meaning.
    void advance(qsizetype n)
    {
        m_data += n;
        m_left -= n;
    }

    std::optional<quint32> u32()
    {
        // Too few bytes leave the cursor where it was.
        if (m_left < 4)
            return std::nullopt;
        const quint32 v = qFromBigEndian<quint32>(m_data);
        advance(4);
        return v;
    }

    std::optional<quint64> u64()
    {
        if (m_left < 8)
            return std::nullopt;
        const quint64 v = qFromBigEndian<quint64>(m_data);
        advance(8);
        return v;
    }

    std::optional<QString> string(bool key = false)
    {
        const auto count = u32();
        if (!count || *count > quint64(m_left) / 2)
            return std::nullopt;
        // The same limit as in internedKey(), so a key decoded into this stack buffer goes on to
        // the shared set, and one already known there needs no allocation.
        if (key && *count <= kInternedKeyLength) {
            char16_t units[kInternedKeyLength];
            for (quint32 i = 0; i < *count; ++i)
                units[i] = qFromBigEndian<quint16>(m_data + 2 * qsizetype(i));
            advance(2 * qsizetype(*count));
            return internedKey(QStringView(units, qsizetype(*count)));
        }
        // Left uninitialised because the loop below writes every unit.
        QString s(qsizetype(*count), Qt::Uninitialized);
        QChar *units = s.data();
        for (quint32 i = 0; i < *count; ++i)
            units[i] = QChar(qFromBigEndian<quint16>(m_data + 2 * qsizetype(i)));
        advance(2 * qsizetype(*count));
        return s;
    }

    const char *m_data;
    // Bytes from m_data to the end of the input; the two members change together, in advance().
    qsizetype m_left;
};

} // namespace

std::optional<QByteArray> archive(const QVariant &value)
{
    Writer writer;
    writer.bytes.append(kMagic, sizeof kMagic);
    if (!writer.put(value, 0))
        return std::nullopt;
    return writer.bytes;
}

std::optional<QVariant> unarchive(const QByteArray &bytes)
{
    Reader reader(bytes);
    if (!reader.skipMagic())
        return std::nullopt;
    auto value = reader.value(0);
    // Bytes after the root value make the whole archive invalid.
    if (!value || !reader.atEnd())
        return std::nullopt;
    return value;
}

std::optional<QVariant> dictionaryEntry(const QByteArray &archive, const QString &key)
{
    Reader reader(archive);
    // The size test comes before at(), which needs an existing index. The kind is checked here
    // since skipKind() does not look at it.
    if (!reader.skipMagic() || archive.size() < qsizetype(sizeof kMagic) + 1 || archive.at(sizeof kMagic) != 'm')
        return std::nullopt;
    // The key as the archive stores it (UTF-16 big-endian), written in place.
    QByteArray wanted(2 * key.size(), Qt::Uninitialized);
    char *out = wanted.data();
    for (const QChar c : key) {
        qToBigEndian(c.unicode(), out);
        out += 2;
    }
    reader.skipKind();
    QVariant found;
    // Depth 0, as for the root in unarchive(), so both apply the same nesting limit to the
    // entries.
    if (!reader.dictionary(0, wanted, &found) || !reader.atEnd())
        return std::nullopt;
    return found;
}

// Knows just the types Reader::value() produces. A QVariant holding a plain int has no kind here,
// but after archiving and unarchiving it is a qlonglong and counts as a Number.
std::optional<Kind> kindOf(const QVariant &value)
{
    switch (value.metaType().id()) {
    case QMetaType::Bool:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return Kind::Number;
    case QMetaType::QDateTime:
        return Kind::Date;
    case QMetaType::QString:
        return Kind::String;
    case QMetaType::QByteArray:
        return Kind::Data;
    case QMetaType::QVariantList:
        return Kind::List;
    case QMetaType::QVariantMap:
        return Kind::Dictionary;
    default:
        return std::nullopt;
    }
}

} // namespace ValueArchive
