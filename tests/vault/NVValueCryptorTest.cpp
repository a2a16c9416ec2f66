/*
 * Values are encrypted with NVValueCryptor and must come back through the matching decrypt call
 * with the same content; a wrong kind, a damaged message or another key must give an empty
 * optional instead of a wrong value. The fixture holds one cryptor and a helper that turns a value
 * into a message, which the round-trip and wrong-kind tests then decode. The later tests leave
 * encryption out and call the UTF-32 conversion and ValueArchive directly, with bytes written by
 * hand, so that the stored form itself is fixed. There, unarchiving a whole archive and reading
 * one dictionary entry must accept and refuse the same input.
 */
#include "vault/archive/ValueArchive.h"
#include "vault/crypto/NVValueCryptor.h"

#include <QUrl>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using platform::SecureBytes;

namespace {

// Takes raw UTF-16 units because a lone surrogate cannot be written as valid UTF-8. The cast
// relies on QChar having the size of char16_t, and QString copies the units, so the list may end
// with the call.
QString fromUnits(std::initializer_list<char16_t> units)
{
    return QString(reinterpret_cast<const QChar *>(units.begin()), qsizetype(units.size()));
}

SecureBytes vaultKey()
{
    // The literal is 32 ASCII bytes long, a 256-bit key.
    return SecureBytes(QByteArray("0123456789abcdef0123456789ABCDEF"));
}

class ValueCryptorTest : public ::testing::Test
{
protected:
    // Both arguments get equal keys, here and in the other cryptors built below, so no result
    // depends on which key does which job.
    NVValueCryptor m_cryptor { vaultKey(), vaultKey() };

    QByteArray encrypted(const QVariant &value) const
    {
        const auto message = m_cryptor.encryptObject(value);
        // A fatal ASSERT needs a function that returns void, so this records the failure and goes
        // on with an empty message, which the decrypt calls then refuse.
        EXPECT_TRUE(message.has_value());
        return message.value_or(QByteArray());
    }
};

QVariantMap sampleDictionary()
{
    QVariantMap extended;
    // The explicit length is needed: the first byte is zero, and without a length the literal
    // would end there and give an empty array.
    extended.insert(QStringLiteral("user.tags"), QByteArray("\x00\x01\xff", 3));
    QVariantMap map;
    map.insert(QStringLiteral("NSFileType"), QStringLiteral("NSFileTypeRegular"));
    map.insert(QStringLiteral("NSFilePosixPermissions"), qulonglong(0644));
    // The 123 ms at the end would be lost if dates were stored in whole seconds.
    map.insert(
        QStringLiteral("NSFileModificationDate"), QDateTime::fromMSecsSinceEpoch(Q_INT64_C(1700000000123), Qt::UTC));
    map.insert(QStringLiteral("NSFileExtensionHidden"), false);
    map.insert(QStringLiteral("NSFileExtendedAttributes"), extended);
    map.insert(QStringLiteral("list"), QVariantList { qlonglong(-1), 2.5, QStringLiteral("x") });
    return map;
}

} // namespace

// --- Round trips ---------------------------------------------------------------------------------------------------

TEST_F(ValueCryptorTest, StringsComeBackExactly)
{
    // A null and an empty QString compare equal, so the first sample only asks that an empty
    // string comes back as a value and not as a missing one.
    const QString samples[] = {
        QString(),
        QStringLiteral("New Group"),
        QString::fromUtf8("Ünïcödé 中文 😀"),
        fromUnits({ 0xD800, u'a', 0xDC00 }), // lone surrogates, as scrambled names may hold
        QString::fromUtf8("\xEF\xBB\xBFleading byte-order mark"),
    };
    for (const QString &s : samples) {
        const QByteArray message = encrypted(s);
        EXPECT_EQ(m_cryptor.decryptStringFromData(message), std::optional<QString>(s)) << s.toStdString();
    }
}

TEST_F(ValueCryptorTest, DataComesBackUnchanged)
{
    for (const QByteArray &data : { QByteArray(), QByteArray("\x00\x01\x02", 3), QByteArray(100000, 'z') }) {
        const auto message = m_cryptor.encryptObject(data);
        ASSERT_TRUE(message.has_value());
        // Comparing with a filled optional matters for the empty array: it must come back as
        // present but empty, not as no value.
        EXPECT_EQ(m_cryptor.decryptData(*message), std::optional<QByteArray>(data));
    }
}

struct NumberCase
{
    const char *name;
    QVariant value;
    // Narrow types come back widened: int as qlonglong, unsigned int as qulonglong and float as
    // double.
    QVariant expected; // as it comes back
};

// GoogleTest finds this overload through the namespace of the type and prints the case name in a
// failure in place of the raw bytes of the struct.
void PrintTo(const NumberCase &c, std::ostream *os)
{
    *os << c.name;
}

class Numbers : public ValueCryptorTest, public ::testing::WithParamInterface<NumberCase>
{
};

TEST_P(Numbers, ComeBackWithTheirValueAndSign)
{
    const auto number = m_cryptor.decryptNumberFromData(encrypted(GetParam().value));
    ASSERT_TRUE(number.has_value());
    // The type is checked on its own because QVariant compares numbers of different types by
    // value: 7 held as an int would still equal qulonglong(7) in the next check.
    EXPECT_EQ(number->metaType(), GetParam().expected.metaType());
    EXPECT_EQ(*number, GetParam().expected);
}

// The two limits need signed and unsigned numbers to be told apart: the largest unsigned value,
// read as signed, would be -1. The float case uses 1.5 because it is exact in binary, so widening
// gives precisely 1.5, whereas 0.1f widened to double differs from 0.1.
INSTANTIATE_TEST_SUITE_P(Kinds, Numbers,
    ::testing::Values(NumberCase { "BoolTrue", true, true }, NumberCase { "BoolFalse", false, false },
        NumberCase { "IntNegative", -5, qlonglong(-5) },
        NumberCase { "Int64Min", std::numeric_limits<qlonglong>::min(), std::numeric_limits<qlonglong>::min() },
        NumberCase { "UInt64Max", std::numeric_limits<qulonglong>::max(), std::numeric_limits<qulonglong>::max() },
        NumberCase { "UInt", 7u, qulonglong(7) }, NumberCase { "Double", 0.1, 0.1 }, NumberCase { "Float", 1.5f, 1.5 }),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ValueCryptorTest, DatesAndDictionariesComeBack)
{
    // One day and one millisecond before the epoch, that is 1969-12-30 23:59:59.999 UTC, so both
    // the sign and the milliseconds have to survive.
    const QDateTime date = QDateTime::fromMSecsSinceEpoch(Q_INT64_C(-86400001), Qt::UTC);
    EXPECT_EQ(m_cryptor.decryptDateFromData(encrypted(date)), std::optional<QDateTime>(date));

    const QVariantMap map = sampleDictionary();
    EXPECT_EQ(m_cryptor.decryptDictionaryFromData(encrypted(map)), std::optional<QVariantMap>(map));
    EXPECT_EQ(m_cryptor.decryptDictionaryFromData(encrypted(QVariantMap())), std::optional<QVariantMap>(QVariantMap()));
}

// Dictionary keys are shared between decoded dictionaries; keys of every length, and more keys than are shared,
// still come back exactly.
TEST_F(ValueCryptorTest, DictionariesWithManyAndLongKeysComeBack)
{
    QVariantMap map;
    // The lengths 63, 64 and 65 step across a power of two, where an off-by-one in a length limit
    // would show.
    for (const int length : { 1, 63, 64, 65, 300 })
        map.insert(QString(length, QLatin1Char('k')), length);
    // Each of these 3000 keys occurs twice, once in the outer dictionary and once in the nested
    // one, so a key mixed up with another at either level breaks the comparison.
    for (int i = 0; i < 3000; ++i)
        map.insert(QStringLiteral("key %1").arg(i), QVariantMap { { QStringLiteral("key %1").arg(i), i } });
    // The second round decodes keys that the first has already met, so keys kept from earlier
    // decoding must also give the right text.
    for (int round = 0; round < 2; ++round)
        EXPECT_EQ(m_cryptor.decryptDictionaryFromData(encrypted(map)), std::optional<QVariantMap>(map));
}

TEST_F(ValueCryptorTest, EqualValuesEncryptToDifferentBytes)
{
    const QByteArray first = encrypted(QStringLiteral("title"));
    const QByteArray second = encrypted(QStringLiteral("title"));
    // Different bytes alone would not show that either message is usable, so both are decrypted as
    // well.
    EXPECT_NE(first, second);
    EXPECT_EQ(m_cryptor.decryptStringFromData(first), std::optional<QString>(QStringLiteral("title")));
    EXPECT_EQ(m_cryptor.decryptStringFromData(second), std::optional<QString>(QStringLiteral("title")));
}

// --- No value ------------------------------------------------------------------------------------------------------

TEST_F(ValueCryptorTest, NothingToEncryptGivesNoMessage)
{
    // encryptObject is called directly because the fixture's helper would report the expected lack
    // of a message as a failure.
    EXPECT_FALSE(m_cryptor.encryptObject(QVariant()).has_value());
    EXPECT_FALSE(m_cryptor.encryptObject(QUrl(QStringLiteral("file:///x"))).has_value()); // no archive kind
    EXPECT_FALSE(m_cryptor.encryptObject(QDateTime()).has_value()); // invalid date
}

enum class Ask { Date, Number, Dictionary };

struct WrongKindCase
{
    const char *name;
    QVariant stored;
    Ask ask;
};

void PrintTo(const WrongKindCase &c, std::ostream *os)
{
    *os << c.name;
}

class WrongKinds : public ValueCryptorTest, public ::testing::WithParamInterface<WrongKindCase>
{
};

TEST_P(WrongKinds, GiveNoValue)
{
    const QByteArray message = encrypted(GetParam().stored);
    // The message is intact and the key is right, so the refusal has to come from the kind of the
    // stored value.
    switch (GetParam().ask) {
    case Ask::Date:
        EXPECT_FALSE(m_cryptor.decryptDateFromData(message).has_value());
        break;
    case Ask::Number:
        EXPECT_FALSE(m_cryptor.decryptNumberFromData(message).has_value());
        break;
    case Ask::Dictionary:
        EXPECT_FALSE(m_cryptor.decryptDictionaryFromData(message).has_value());
        break;
    }
}

// Some values would pass for the requested kind if only their content were looked at: 1700000000
// is a plausible time in seconds, and "12345678" has the eight bytes of a 64-bit number.
INSTANTIATE_TEST_SUITE_P(Cases, WrongKinds,
    ::testing::Values(WrongKindCase { "DateAsNumber", QDateTime::currentDateTimeUtc(), Ask::Number },
        WrongKindCase { "NumberAsDate", qlonglong(1700000000), Ask::Date },
        WrongKindCase { "DictionaryAsNumber", sampleDictionary(), Ask::Number },
        WrongKindCase { "ListAsDictionary", QVariantList { 1, 2 }, Ask::Dictionary },
        WrongKindCase { "StringAsDate", QStringLiteral("2024-01-01"), Ask::Date },
        WrongKindCase { "DataAsNumber", QByteArray("12345678"), Ask::Number }),
    [](const auto &info) { return std::string(info.param.name); });

// The first four archive bytes read as 0x4e564101, far above 0x10ffff, the highest code point. The
// archived number is also 13 bytes long (4 of header, 1 of kind, 8 of value), which is no multiple
// of four.
TEST_F(ValueCryptorTest, AnArchiveReadAsAStringGivesNothing)
{
    // The archive's leading "NVA" 1 is no code point in big-endian UTF-32.
    EXPECT_FALSE(m_cryptor.decryptStringFromData(encrypted(qlonglong(42))).has_value());
    EXPECT_FALSE(m_cryptor.decryptStringFromData(encrypted(sampleDictionary())).has_value());
}

TEST_F(ValueCryptorTest, DamageOrAnotherKeyGivesNoValue)
{
    const QByteArray message = encrypted(QStringLiteral("secret title"));
    SecureBytes otherKey = vaultKey();
    // Changing a single key bit must be enough to make the message unreadable.
    otherKey.data()[0] ^= 0x01;
    const NVValueCryptor other(otherKey, otherKey);
    EXPECT_FALSE(other.decryptStringFromData(message).has_value());

    QByteArray damaged = message;
    // Flips one bit in the middle of the message; the checks after it cut off the last byte, pass
    // nothing at all and pass bytes that were never a message.
    damaged[damaged.size() / 2] = char(damaged[damaged.size() / 2] ^ 0x20);
    EXPECT_FALSE(m_cryptor.decryptStringFromData(damaged).has_value());
    EXPECT_FALSE(m_cryptor.decryptStringFromData(message.left(message.size() - 1)).has_value());
    EXPECT_FALSE(m_cryptor.decryptStringFromData(QByteArray()).has_value());
    EXPECT_FALSE(m_cryptor.decryptDictionaryFromData(QByteArray("garbage")).has_value());
}

TEST(ValueCryptor, OneInstanceServesManyThreadsAtOnce)
{
    const auto cryptor = NVValueCryptor::cryptorWithKey(vaultKey(), vaultKey());
    std::atomic<int> failures { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value because the loop changes it while the threads
        // run; the cryptor and the counter are shared by reference and outlive the joins.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                const QString value = QStringLiteral("value %1 of thread %2").arg(i).arg(t);
                const auto message = cryptor->encryptString(value);
                // An empty optional never equals a string, so a failed decryption is counted just
                // like a wrong text.
                if (!message || cryptor->decryptStringFromData(*message) != value)
                    ++failures;
            }
        });
    }
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
}

// --- Stored forms --------------------------------------------------------------------------------------------------

TEST(ValueCryptorForms, StringsAreBigEndianUtf32WithoutByteOrderMark)
{
    // The emoji is a surrogate pair in the QString but one code point, 0x1f600, here: three UTF-16
    // units become two groups of four bytes.
    EXPECT_EQ(NVValueCryptor::utf32Bytes(QString::fromUtf8("A😀")).toHex(), QByteArray("000000410001f600"));
    EXPECT_EQ(NVValueCryptor::stringFromUtf32Bytes(QByteArray::fromHex("000000410001f600")),
        std::optional<QString>(QString::fromUtf8("A😀")));
    // Seven bytes are no whole number of code points, and 0x00110000 in the next check is one past
    // the highest valid one.
    EXPECT_FALSE(NVValueCryptor::stringFromUtf32Bytes(QByteArray::fromHex("00000041000000")).has_value());
    EXPECT_FALSE(NVValueCryptor::stringFromUtf32Bytes(QByteArray::fromHex("00110000")).has_value());
}

TEST(ValueCryptorForms, TheArchiveFormatIsPinned)
{
    // "b" is inserted first, yet "a" leads in the expected bytes because QVariantMap keeps its
    // keys sorted; equal maps therefore archive in the same order.
    QVariantMap map;
    map.insert(QStringLiteral("b"), QDateTime::fromMSecsSinceEpoch(1, Qt::UTC));
    map.insert(QStringLiteral("a"), QVariantList { true, -2 });
    const auto bytes = ValueArchive::archive(map);
    ASSERT_TRUE(bytes.has_value());
    // Round trips would still pass if writer and reader changed together; only fixed bytes catch
    // that. Counts take four big-endian bytes, keys are UTF-16, and the int -2 is widened to eight
    // bytes.
    EXPECT_EQ(bytes->toHex(' '),
        QByteArray("4e 56 41 01 6d 00 00 00 02 " // "NVA" 1, dictionary of 2
                   "00 00 00 01 00 61 61 00 00 00 02 62 01 69 ff ff ff ff ff ff ff fe " // "a": [true, -2]
                   "00 00 00 01 00 62 74 00 00 00 00 00 00 00 01")); // "b": date 1 ms after the epoch
}

struct MalformedArchive
{
    const char *name;
    QByteArray bytes;
};

void PrintTo(const MalformedArchive &c, std::ostream *os)
{
    *os << c.name;
}

class MalformedArchives : public ::testing::TestWithParam<MalformedArchive>
{
};

TEST_P(MalformedArchives, AreRefused)
{
    EXPECT_FALSE(ValueArchive::unarchive(GetParam().bytes).has_value());
    // In the repeated-key case "a" is found at once, but the lookup must still read on and refuse
    // the archive.
    EXPECT_FALSE(ValueArchive::dictionaryEntry(GetParam().bytes, QStringLiteral("a")).has_value());
}

// Reading one entry of a dictionary refuses exactly what unarchiving the whole refuses.
TEST(ValueArchiveEntries, OneEntryIsReadOnlyFromAWellFormedDictionary)
{
    const QVariantMap nested { { QStringLiteral("x"), QByteArray("tags") }, { QStringLiteral("y"), 2.5 } };
    const QVariantMap map { { QStringLiteral("a"), nested }, { QStringLiteral("b"), QVariantList { true, -1 } },
        { QStringLiteral("c"), QDateTime::fromMSecsSinceEpoch(5, Qt::UTC) }, { QStringLiteral("d"), QString() } };
    QVariantMap many;
    for (int i = 0; i < 100; ++i)
        many.insert(QStringLiteral("k%1").arg(i), i);
    const QByteArray good = *ValueArchive::archive(map);
    // Header, dictionary kind, a count of two and the key "a", ending just before its value. The
    // cases below add a valid value for "a" and then a second entry with a fault in it.
    const QByteArray aFirst = QByteArray::fromHex("4e5641016d00000002000000010061");
    const struct
    {
        const char *name;
        QByteArray bytes;
    } cases[] = {
        { "Whole", good },
        { "ManyKeys", *ValueArchive::archive(many) },
        { "NotADictionary", *ValueArchive::archive(QVariantList { map }) },
        { "TrailingByte", good + '\0' },
        { "Truncated", good.chopped(1) },
        { "BadValueAfterTheEntry",
            aFirst
                + QByteArray::fromHex("6201"
                                      "000000010062"
                                      "6202") },
        { "RepeatedKeyAfterTheEntry",
            aFirst
                + QByteArray::fromHex("6201"
                                      "000000010061"
                                      "6200") },
        { "BadDateElsewhere",
            aFirst
                + QByteArray::fromHex("6201"
                                      "000000010062"
                                      "747fffffffffffffff") },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto whole = ValueArchive::unarchive(c.bytes);
        // A well-formed archive of a list unarchives, but has no entries, so the lookup must
        // refuse it.
        const bool dictionary = whole && ValueArchive::kindOf(*whole) == ValueArchive::Kind::Dictionary;
        for (const QString &key : { QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("missing") }) {
            const auto entry = ValueArchive::dictionaryEntry(c.bytes, key);
            // A key that is absent from a good dictionary still gives a filled optional, holding
            // an invalid QVariant as toMap().value() does; an empty optional means that the
            // archive was refused. ManyKeys holds only "k0" to "k99", so all three lookups miss
            // there.
            ASSERT_EQ(entry.has_value(), dictionary);
            if (dictionary) {
                EXPECT_EQ(*entry, whole->toMap().value(key));
            }
        }
    }
}

// Nests lists of one element around a final true: depth 1 gives [true], and each further level
// adds five bytes. Every level is well formed, so only a limit on nesting can refuse the result.
QByteArray deepList(int depth)
{
    QByteArray bytes("NVA\x01", 4);
    for (int i = 0; i < depth; ++i)
        bytes += QByteArray::fromHex("6100000001");
    return bytes + QByteArray::fromHex("6201");
}

// The two huge cases claim 4294967295 bytes or elements with hardly anything behind the count, so
// a count has to be held against the bytes that remain. TruncatedNumber has three of the eight
// bytes it needs.
INSTANTIATE_TEST_SUITE_P(Cases, MalformedArchives,
    ::testing::Values(MalformedArchive { "Empty", QByteArray() },
        MalformedArchive { "MagicOnly", QByteArray("NVA\x01", 4) },
        MalformedArchive { "OtherVersion", QByteArray::fromHex("4e5641026201") },
        MalformedArchive { "TrailingByte", QByteArray::fromHex("4e564101620100") },
        MalformedArchive { "TruncatedNumber", QByteArray::fromHex("4e56410169000000") },
        MalformedArchive { "BadBoolean", QByteArray::fromHex("4e5641016202") },
        MalformedArchive { "UnknownKind", QByteArray::fromHex("4e5641017a00") },
        MalformedArchive { "HugeDataLength", QByteArray::fromHex("4e56410178ffffffff00") },
        MalformedArchive { "HugeListCount", QByteArray::fromHex("4e56410161ffffffff6201") },
        MalformedArchive { "RepeatedKey",
            QByteArray::fromHex("4e5641016d00000002"
                                "000000010061"
                                "6201"
                                "000000010061"
                                "6201") },
        MalformedArchive { "NestedTooDeep", deepList(1000) }),
    [](const auto &info) { return std::string(info.param.name); });
