/*
 * Covers how a byte count is turned into text and how much disk space a path is found to use. The
 * text tests fix the rounding, the choice of unit and the locale's decimal separator. The
 * measuring tests build small trees below the test home and compare the sizer with allocations
 * read through `lstat`, or with du for a mixed tree. The stop list and the setting for
 * uncompressed sizes are state shared between calls, so the tests that change them also put them
 * back.
 */
#include "foundation/RWFileSizer.h"
#include "foundation/KTNodeSizeToStringTransformer.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QUrl>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// No-break space, which keeps a number and its unit on the same line of text.
const QString kNbsp = QString(QChar(0x00A0));

QString sized(const char *number, const char *unit)
{
    return QString::fromLatin1(number) + kNbsp + QString::fromLatin1(unit);
}

// The file is closed when `file` goes out of scope, so its bytes have been handed to the system
// before a caller measures it.
void writeFile(const QString &path, qint64 size)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(QByteArray(size, 'x'));
}

quint64 allocated(const QString &path)
{
    struct stat st
    {
    };
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0);
    // `st_blocks` counts units of 512 bytes whatever the file system's own block size is: 8 blocks
    // are 4096 bytes.
    return quint64(st.st_blocks) * 512;
}

// Disk usage as du reports it: every file once, links not followed.
quint64 duBytes(const QString &path)
{
    QProcess du;
    du.start("du", { "-s", "-B1", path });
    if (!du.waitForFinished() || du.exitCode() != 0)
        return 0;
    // du prints the number, a tab and the path. `-B1` makes the number bytes, and 0 tells the
    // caller that du could not be used.
    return QString::fromUtf8(du.readAllStandardOutput()).section('\t', 0, 0).toULongLong();
}

struct DisplayCase
{
    const char *label;
    quint64 bytes;
    bool base2;
    QString expected;
};

void PrintTo(const DisplayCase &c, std::ostream *os)
{
    *os << c.label;
}

class SizeDisplay : public ::testing::TestWithParam<DisplayCase>
{
};

class FileSizer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root = testsupport::testHome() + "/measured";
        ASSERT_TRUE(QDir().mkpath(root));
    }
    QString root;
};

} // namespace

TEST_P(SizeDisplay, ShowsTheRoundedNumberAndUnit)
{
    EXPECT_EQ(RWFileSizer::displayItemSizeFromSize(GetParam().bytes, GetParam().base2), GetParam().expected);
}

// The unit is chosen before rounding, so 999999 bytes show as 1000 KB and not as 1 MB. KB has no
// fraction digits, and each larger unit allows one more, up to four for PB. Exact ties go to the
// even digit: 1.25 MB gives 1.2 and 1.35 MB gives 1.4. The tie is judged in decimal, since the
// double nearest to 1.015 lies just below it and would give 1.01 instead of 1.02. With base 2 the
// divisor is 1024: 1000000 / 1024 = 976.6, shown as 977.
INSTANTIATE_TEST_SUITE_P(Cases, SizeDisplay,
    ::testing::Values(DisplayCase { "Zero", 0, false, "Zero" + kNbsp + "KB" },
        DisplayCase { "TwelveBytes", 12, false, sized("0", "KB") },
        DisplayCase { "JustUnderOneKB", 999, false, sized("1", "KB") },
        DisplayCase { "HalfRoundsToEvenUp", 1500, false, sized("2", "KB") },
        DisplayCase { "HalfRoundsToEvenDown", 2500, false, sized("2", "KB") },
        DisplayCase { "NoGroupingSeparator", 999999, false, sized("1000", "KB") },
        DisplayCase { "ExactlyOneMB", 1000000, false, sized("1", "MB") },
        DisplayCase { "OneFractionDigitForMB", 1250000, false, sized("1.2", "MB") },
        DisplayCase { "OddTieRoundsUp", 1350000, false, sized("1.4", "MB") },
        DisplayCase { "TwoAndAHalfMB", 2500000, false, sized("2.5", "MB") },
        DisplayCase { "TwoFractionDigitsForGB", 1234567890, false, sized("1.23", "GB") },
        DisplayCase { "DecimalTieNotBinaryNeighbour", 1015000000, false, sized("1.02", "GB") },
        DisplayCase { "TrailingZerosDropped", 1005000000, false, sized("1", "GB") },
        DisplayCase { "ThreeFractionDigitsForTB", 1234567890123, false, sized("1.235", "TB") },
        DisplayCase { "PetabytesAreTheLargestUnit", 1000000000000000000ULL, false, sized("1000", "PB") },
        DisplayCase { "LargestCount", 18446744073709551615ULL, false, sized("18446.7441", "PB") },
        DisplayCase { "BinaryKB", 1024, true, sized("1", "KB") },
        DisplayCase { "BinaryTie", 2560, true, sized("2", "KB") },
        DisplayCase { "BinaryMB", 1572864, true, sized("1.5", "MB") },
        DisplayCase { "BinaryUnitNotDecimal", 1000000, true, sized("977", "KB") }),
    [](const auto &info) { return std::string(info.param.label); });

TEST(SizeDisplayText, UsesTheLocaleDecimalSeparatorAndSplitsIntoParts)
{
    // The default locale belongs to the whole process, so it is set back to C before the checks
    // that expect a point. German would also group digits, and 1000 without a separator shows that
    // grouping is off.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(RWFileSizer::displayItemSizeFromSize(2500000), sized("2,5", "MB"));
    EXPECT_EQ(RWFileSizer::displayItemSizeFromSize(999999), sized("1000", "KB"));
    QLocale::setDefault(QLocale::c());

    EXPECT_EQ(RWFileSizer::displayItemSizeNumberFromSize(2500000), QString("2.5"));
    EXPECT_EQ(RWFileSizer::displayItemSizeDimensionFromSize(2500000), QString("MB"));
    // Zero is not split: the number part carries the whole text and the unit part is empty, so
    // joining the two does not show the unit twice.
    EXPECT_EQ(RWFileSizer::displayItemSizeNumberFromSize(0), "Zero" + kNbsp + "KB");
    EXPECT_EQ(RWFileSizer::displayItemSizeDimensionFromSize(0), QString(""));
    EXPECT_EQ(RWFileSizer::displayItemSizeFromSizeInBase2(1572864), sized("1.5", "MB"));
}

TEST(SizeDisplayText, TransformerShowsTheDisplayTextOneWay)
{
    KTNodeSizeToStringTransformer transformer;
    EXPECT_FALSE(KTNodeSizeToStringTransformer::allowsReverseTransformation());
    EXPECT_EQ(KTNodeSizeToStringTransformer::transformedValueClass(), QMetaType::fromType<QString>());
    EXPECT_EQ(transformer.transformedValue(QVariant::fromValue<quint64>(2500000)).toString(), sized("2.5", "MB"));
    // A value that holds no number is shown like a size of 0.
    EXPECT_EQ(transformer.transformedValue(QVariant()).toString(), "Zero" + kNbsp + "KB");
}

TEST_F(FileSizer, EmptyOrMissingPathMeasuresZero)
{
    EXPECT_EQ(RWFileSizer::itemSizeAtPath(QString()), 0u);
    EXPECT_EQ(RWFileSizer::itemSizeAtPath(root + "/missing"), 0u);
}

TEST_F(FileSizer, OneByteFileTakesItsWholeAllocation)
{
    writeFile(root + "/one", 1);
    // The folder's own allocation counts as well, not just that of the file in it.
    const quint64 expected = allocated(root) + allocated(root + "/one");
    EXPECT_GE(allocated(root + "/one"), 512u);
    EXPECT_EQ(RWFileSizer::itemSizeAtPath(root), expected);
    EXPECT_EQ(RWFileSizer::itemSizeAtURL(QUrl::fromLocalFile(root)), expected);
    EXPECT_EQ(RWFileSizer::itemSizeAtPath(root + "/one"), allocated(root + "/one"));
    EXPECT_EQ(RWFileSizer::displayItemSizeAtPath(root), RWFileSizer::displayItemSizeFromSize(expected));
}

TEST_F(FileSizer, HardLinkedFileCountsOnce)
{
    writeFile(root + "/original", 100000);
    ASSERT_EQ(
        ::link(QFile::encodeName(root + "/original").constData(), QFile::encodeName(root + "/second").constData()), 0);
    const quint64 file = allocated(root + "/original");
    ASSERT_GT(file, 0u);
    // Both names lead to the same inode, so its blocks are added once for the tree; measured
    // alone, either name has the full size.
    EXPECT_EQ(RWFileSizer::itemSizeAtPath(root), allocated(root) + file);
    EXPECT_EQ(RWFileSizer::itemSizeAtPath(root + "/second"), file);
}

TEST_F(FileSizer, TreeMeasuresLikeDu)
{
    QDir().mkpath(root + "/a/b/c");
    QDir().mkpath(root + "/empty");
    writeFile(root + "/zero", 0);
    writeFile(root + "/a/small", 5000);
    writeFile(root + "/a/b/medium", 300000);
    writeFile(root + "/a/b/c/large", 2000000);
    // Lies outside the measured tree and is reached only through a symbolic link, so following the
    // link would add about 3 MB to the result.
    writeFile(testsupport::testHome() + "/outside", 3000000);
    QFile::link(testsupport::testHome() + "/outside", root + "/a/link-to-outside");
    ASSERT_EQ(::link(QFile::encodeName(root + "/a/b/medium").constData(),
                  QFile::encodeName(root + "/a/medium-again").constData()),
        0);
    {
        // Resizing does not move the write position, so the three bytes go to the start and the
        // rest stays a hole. The logical size is 50000000 bytes with very little allocated, and
        // the inner block closes the file before anything is measured.
        QFile sparse(root + "/sparse");
        ASSERT_TRUE(sparse.open(QIODevice::WriteOnly));
        ASSERT_TRUE(sparse.resize(50000000));
        sparse.write("end");
    }

    const quint64 du = duBytes(root);
    if (du == 0)
        GTEST_SKIP() << "du is not available";
    EXPECT_EQ(RWFileSizer::itemSizeAtPath(root), du);
}

TEST_F(FileSizer, StopListStopsOnlyTheStoppableMeasurementOnce)
{
    writeFile(root + "/file", 10000);
    const quint64 full = RWFileSizer::itemSizeAtPath(root);

    // Listing the path twice still counts as one entry: the first stoppable measurement answers 0
    // and uses it up, the second runs in full. The plain measurement neither obeys the list nor
    // changes it.
    RWFileSizer::stopScanningForPath(root);
    RWFileSizer::stopScanningForPath(root);
    EXPECT_EQ(RWFileSizer::itemSizeAtPath(root), full);
    EXPECT_EQ(RWFileSizer::itemSizeAtPathAbleToStop(root), 0u);
    EXPECT_EQ(RWFileSizer::itemSizeAtPathAbleToStop(root), full); // listed once, taken off when it stopped

    RWFileSizer::stopScanningForPath(root);
    // Empties the list, so the request made just before no longer stops anything.
    RWFileSizer::restorePathsToBeStopped();
    EXPECT_EQ(RWFileSizer::itemSizeAtPathAbleToStop(root), full);
}

TEST_F(FileSizer, UncompressedSizesRoundLogicalSizesToTheBlockSize)
{
    writeFile(root + "/one", 1);
    writeFile(root + "/more", 5000);
    struct stat st
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(root + "/more").constData(), &st), 0);
    const quint64 block = quint64(st.st_blksize);

    RWFileSizer::setReturnUncompressedFileSize(true);
    const quint64 measured = RWFileSizer::itemSizeAtPath(root);
    // Switched back before the check, so the setting does not carry over into later tests.
    RWFileSizer::setReturnUncompressedFileSize(false);
    // Each file is rounded up to whole blocks and the folder adds nothing. With blocks of 4096
    // bytes, the single byte takes 4096 and the 5000 bytes take 8192, together 12288.
    EXPECT_EQ(measured, block + (5000 + block - 1) / block * block);
}

TEST_F(FileSizer, FileAboveTwoTebibytesCountsItsSize)
{
    const QString path = root + "/huge";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // 3 TiB, or 3298534883328 bytes. No data is written, so the blocks allocated stay far below
    // that, and the expected answer can only come from the logical size.
    const qint64 size = 3LL << 40;
    if (!file.resize(size))
        GTEST_SKIP() << "the file system refuses a sparse 3 TiB file";
    file.close();
    EXPECT_EQ(RWFileSizer::itemSizeAtPath(path), quint64(size));
}
