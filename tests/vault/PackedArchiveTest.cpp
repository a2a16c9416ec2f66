/*
 * Packs archives of attribute dictionaries and other values and checks that unpacking returns the
 * identical bytes. Each round-trip case goes from a QVariant through ValueArchive to the archive,
 * then through PackedArchive::pack and back. The same attribute dictionary also serves to measure
 * the gain in size and as the starting point for malformed input. The two directions treat bad
 * bytes differently: pack hands them back unchanged, while unpack answers with an empty array.
 */
#include "vault/archive/PackedArchive.h"
#include "vault/FileAttributes.h"
#include "vault/NVFileMetaData.h"
#include "vault/archive/ValueArchive.h"

#include <QDateTime>

#include <gtest/gtest.h>

namespace {

namespace FA = FileAttributes;

// An attribute dictionary as a hide stores it, with tags and an attribute of its own.
QVariantMap fileAttributes()
{
    // The extended attribute holds a zero byte and 0xff, with its length given as 3, so the case
    // covers raw bytes that are neither text nor zero-terminated.
    QVariantMap attributes { { FA::NSFileType, QString::fromLatin1(FA::NSFileTypeRegular) },
        { FA::NSFileSize, qulonglong(4113) }, { FA::NSFilePosixPermissions, qulonglong(0644) },
        { FA::NSFileOwnerAccountName, QStringLiteral("root") },
        { FA::NSFileGroupOwnerAccountName, QStringLiteral("root") }, { FA::NSFileOwnerAccountID, qulonglong(0) },
        { FA::NSFileGroupOwnerAccountID, qulonglong(0) },
        { FA::NSFileModificationDate, QDateTime::fromMSecsSinceEpoch(1500000000123, Qt::UTC) },
        { FA::NSFileImmutable, false }, { FA::NSFileAppendOnly, false },
        { FA::NSFileExtendedAttributes, QVariantMap { { QStringLiteral("own"), QByteArray("\x00\x01\xff", 3) } } } };
    return NVFileMetaData::addTag(QStringLiteral("Red\n6"), attributes);
}

struct PackCase
{
    const char *name;
    QVariant value;
};

void PrintTo(const PackCase &c, std::ostream *os)
{
    *os << c.name;
}

class PackedArchiveRoundTrip : public ::testing::TestWithParam<PackCase>
{
};

// The packed form gives back the very bytes of the archive, whatever its strings hold.
TEST_P(PackedArchiveRoundTrip, UnpacksToTheSameArchive)
{
    const auto archive = ValueArchive::archive(GetParam().value);
    ASSERT_TRUE(archive);
    const QByteArray packed = PackedArchive::pack(*archive);
    // Equality is allowed because a value with little to shorten, such as the lone string, need
    // not get smaller; it must only not grow.
    EXPECT_LE(packed.size(), archive->size());
    EXPECT_EQ(PackedArchive::unpack(packed), *archive);
}

INSTANTIATE_TEST_SUITE_P(PackedArchive, PackedArchiveRoundTrip,
    ::testing::Values(PackCase { "FileAttributes", fileAttributes() },
        PackCase { "NonLatin1AndLoneSurrogates",
            QVariantMap { { QStringLiteral("caf\u00e9 \u65e5\u672c"), QString(QChar(0xD800)) + QStringLiteral("x") },
                { QString(), QString() }, { QStringLiteral("\u00ff"), QStringLiteral("NSFileType") } } },
        PackCase { "NestedListsAndEveryKind",
            QVariantList { QVariantList { QVariantList {} }, true, qlonglong(-5), 2.5, QByteArray(),
                QStringLiteral("NSFileSize"), QVariantMap {} } },
        PackCase { "ALoneString", QStringLiteral("plain") }),
    [](const auto &info) { return std::string(info.param.name); });

TEST(PackedArchive, AttributeDictionariesShrinkToLessThanHalf)
{
    const auto archive = ValueArchive::archive(fileAttributes());
    ASSERT_TRUE(archive);
    // Doubling the packed size avoids the rounding of a division: for an archive of 101 bytes, 50
    // passes (100 < 101) and 51 fails (102).
    EXPECT_LT(PackedArchive::pack(*archive).size() * 2, archive->size());
}

// Bytes that are not one well-formed archive stay as they are; a damaged packed form unpacks to nothing.
TEST(PackedArchive, MalformedInputIsKeptOrRefused)
{
    const QByteArray archive = *ValueArchive::archive(fileAttributes());
    for (const QByteArray &bytes : { QByteArray(), QByteArray("NVA"), archive.chopped(1), archive + 'b',
             QByteArray("NVA\x01s\x7f\xff\xff\xff", 9), QByteArray("NVA\x01q", 5) }) {
        EXPECT_EQ(PackedArchive::pack(bytes), bytes) << bytes.toHex().toStdString();
    }
    const QByteArray packed = PackedArchive::pack(archive);
    // The lengths are passed explicitly because these literals begin with a zero byte; without
    // them QByteArray would stop there and test an empty array instead.
    for (const QByteArray &bytes :
        { packed.chopped(1), packed + 'b', QByteArray("\x00s\xff", 3), QByteArray("\x00s\x01\xff\xff\xff\xff", 7) }) {
        EXPECT_TRUE(PackedArchive::unpack(bytes).isEmpty()) << bytes.toHex().toStdString();
    }
}

} // namespace
