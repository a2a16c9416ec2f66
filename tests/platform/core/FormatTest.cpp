/*
 * Checks a printf-style formatter that returns a QString and also takes %@, which writes an object
 * by its description. Unlike printf, it has to give defined results for missing, mismatched and
 * null arguments, and inserted text must not be read as format.
 */
#include "platform/core/Format.h"
#include "platform/core/Error.h"

#include <gtest/gtest.h>

#include <memory>

using platform::format;

namespace {
struct Thing
{
    // Holds a conversion itself, so the test below also shows that a description is not scanned
    // again.
    QString description() const { return QStringLiteral("<Thing %d>"); }
};
} // namespace

TEST(Format, PrintfConversions)
{
    struct Case
    {
        QString got;
        const char *expected;
    };
    // 1.005 is stored slightly below its decimal value and gives 1.00; 2.25 is an exact tie and
    // rounds to the even digit, 2.2. Each * takes an argument of its own: width 4 for the 1, then
    // precision 2 for 3.14159.
    const Case cases[] = {
        { format("%d items", 42), "42 items" },
        { format("%5d|%-5d|%05d", 7, 7, 7), "    7|7    |00007" },
        { format("%ld %lld %lu %zu", -3L, -4LL, 5UL, size_t(6)), "-3 -4 5 6" },
        { format("%x %X %o %#x", 255u, 255u, 8u, 255u), "ff FF 10 0xff" },
        { format("%.2f %3.1f %g %e", 1.005, 2.25, 0.5, 1000.0), "1.00 2.2 0.5 1.000000e+03" },
        { format("%s and %.3s", "plain", "truncated"), "plain and tru" },
        { format("%c%c", 'o', 'k'), "ok" },
        { format("100%% done"), "100% done" },
        { format("%*d|%.*f", 4, 1, 2, 3.14159), "   1|3.14" },
        { format("%li %@", 3L, QStringLiteral("files")), "3 files" },
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.got, QString::fromUtf8(c.expected));
}

TEST(Format, ObjectConversionUsesDescriptions)
{
    const auto thing = std::make_shared<Thing>();
    std::shared_ptr<Thing> none;
    EXPECT_EQ(format("%@ / %@", thing, none), "<Thing %d> / (null)");
    // Bytes are grouped in fours: six bytes give one full group and a rest of two.
    EXPECT_EQ(format("%@", QByteArray::fromHex("0a1b2c3d4e5f")), "<0a1b2c3d 4e5f>");
    EXPECT_EQ(format("%@", QStringList { "a", "b" }), "(\n    a,\n    b\n)");
    EXPECT_EQ(format("%@", platform::Error::make(7)), "Error Domain=com.zorvane.Nivello2 Code=7");
}

TEST(Format, ArgumentTextIsNeverReadAsFormat)
{
    // A file name full of conversions stays as it is and consumes no further argument.
    EXPECT_EQ(format("Hide Error: %@ (%d)", QStringLiteral("%s%n%@%d.txt"), 5), "Hide Error: %s%n%@%d.txt (5)");
}

TEST(Format, MissingAndMismatchedArgumentsDoNotCrash)
{
    // A missing argument reads as (null) whatever the conversion, and one of the wrong type is
    // written as what it is.
    EXPECT_EQ(format("%@ and %d"), "(null) and (null)");
    EXPECT_EQ(format("%d", QStringLiteral("text")), "text");
    EXPECT_EQ(format("ends with %"), "ends with %");
    EXPECT_EQ(format(nullptr), QString());
    EXPECT_EQ(format("%s", static_cast<const char *>(nullptr)), "(null)");
}

TEST(Format, NonAsciiTextSurvives)
{
    EXPECT_EQ(format("Ünïcode %@ %s", QStringLiteral("名前😀"), "ß"), QStringLiteral("Ünïcode 名前😀 ß"));
}
