/*
 * Checks the property list reader and writer against Python's plistlib and against damaged input.
 * Values travel both ways: plistlib writes lists that PropertyList::read must understand, and
 * lists from writeStringArray must read the same in plistlib and in our own reader. The tests that
 * need Python skip themselves when python3 is absent; the others build their input by hand or with
 * the writer. Malformed lists come from patching a small valid binary list, from assembling raw
 * objects with binaryList, or from literal XML, and must give no value rather than a partial one.
 */
#include "vault/archive/PropertyList.h"
#include "PythonPlist.h"

#include <QDateTime>
#include <QVariantMap>

#include <gtest/gtest.h>

using PropertyList::Format;

namespace PropertyList {
// Lives in the namespace of Format because GoogleTest finds PrintTo by argument-dependent lookup;
// in the unnamed namespace below it would not be picked up for this type.
void PrintTo(Format format, std::ostream *os)
{
    *os << (format == Format::XML ? "XML" : "binary");
}
} // namespace PropertyList

namespace {

// pythonplist::dump upper-cases this name and appends it to "FMT_", so "xml" selects
// plistlib.FMT_XML; the spelling must keep matching plistlib's constants.
QString formatName(Format format)
{
    return format == Format::XML ? QStringLiteral("xml") : QStringLiteral("binary");
}

// The value is wrapped in a list because a JSON document needs an array or object at its root; a
// bare string or number would print as nothing.
QString describeValue(const QVariant &value)
{
    return QString::fromUtf8(QJsonDocument::fromVariant(QVariantList { value }).toJson(QJsonDocument::Compact));
}

// ---- Reading what plistlib writes ----

struct PythonCase
{
    const char *name;
    // The text is pasted into a script after "value = ", where plistlib, sys and datetime are
    // already imported, so it must be one expression.
    const char *python; // a Python expression
    QVariant expected;
};

void PrintTo(const PythonCase &c, std::ostream *os)
{
    *os << c.name;
}

// For example, numbered("t", 3) gives t0, t1, t2, the same list as the Python comprehension it is
// compared with.
QVariantList numbered(const QString &prefix, int count)
{
    QVariantList list;
    for (int i = 0; i < count; ++i)
        list.append(prefix + QString::number(i));
    return list;
}

// Integers are expected as qlonglong, except 2**64 - 1, which fits only in qulonglong. Dates are
// expected in UTC, since a property list date carries no other zone. Text beyond ASCII goes
// through fromUtf8 so that both sides hold the same characters.
const PythonCase kPythonCases[] = {
    { "TagStrings", R"(["Work\n6", "Home", "Überall 🌍", "a<b>&c"])",
        QVariantList { "Work\n6", "Home", QString::fromUtf8("Überall 🌍"), "a<b>&c" } },
    { "EmptyArray", "[]", QVariantList {} },
    // More than 255 objects: two-byte references and an extended element count.
    { "ManyStrings", R"(["t%d" % i for i in range(300)])", numbered("t", 300) },
    { "LongStrings", R"(["x" * 70000, "é" * 300])", QVariantList { QString(70000, 'x'), QString(300, QChar(0xE9)) } },
    { "MixedValues",
        R"({"int": -5, "big": 2**64 - 1, "real": 1.5, "yes": True, "no": False, "data": b"\x00\x01",
            "date": datetime.datetime(2020, 1, 2, 3, 4, 5), "nested": {"a": [1, "b"]}})",
        QVariantMap { { "int", qlonglong(-5) }, { "big", qulonglong(~0ULL) }, { "real", 1.5 }, { "yes", true },
            { "no", false }, { "data", QByteArray("\x00\x01", 2) },
            { "date", QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5), Qt::UTC) },
            { "nested", QVariantMap { { "a", QVariantList { qlonglong(1), "b" } } } } } },
};

class ReadsPlistlib : public ::testing::TestWithParam<std::tuple<PythonCase, Format>>
{
};

TEST_P(ReadsPlistlib, GivesTheValueAndFormatPlistlibWrote)
{
    if (!pythonplist::available())
        GTEST_SKIP() << "python3 is not installed";
    const auto &[c, format] = GetParam();
    const QByteArray data = pythonplist::dump(QString::fromUtf8(c.python), formatName(format));
    ASSERT_FALSE(data.isEmpty());

    const auto parsed = PropertyList::read(data);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->format, format);
    // Compared inside EXPECT_TRUE so that a failure prints both values as compact JSON through
    // describeValue.
    EXPECT_TRUE(parsed->value == c.expected)
        << describeValue(parsed->value).toStdString() << "\n  expected " << describeValue(c.expected).toStdString();
}

// Five cases times two formats make ten tests. The format is part of the name because GoogleTest
// demands unique test names, and names may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(PropertyList, ReadsPlistlib,
    ::testing::Combine(::testing::ValuesIn(kPythonCases), ::testing::Values(Format::Binary, Format::XML)),
    [](const auto &info) {
        return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) == Format::XML ? "Xml" : "Binary");
    });

// ---- plistlib reading what we write ----

struct WriteCase
{
    const char *name;
    QStringList strings;
};

void PrintTo(const WriteCase &c, std::ostream *os)
{
    *os << c.name;
}

// Gives strings shaped like tags with a number after a line feed: index 9 becomes "tag 9", a line
// feed, then 1, as 9 % 8 is 1.
QStringList numberedStrings(int count)
{
    QStringList list;
    for (int i = 0; i < count; ++i)
        list.append("tag " + QString::number(i) + "\n" + QString::number(i % 8));
    return list;
}

// A binary marker keeps a count in its low four bits, with 15 meaning that an integer with the
// real count follows. So 15 is the shortest length that needs the extended form, 300 needs a
// two-byte integer and 70000 a four-byte one. ManyTags makes 301 objects with its array, too many
// for one-byte references. The carriage return case matters in XML, where a parser turns an
// unescaped one into a line feed.
const WriteCase kWriteCases[] = {
    { "Tags", { "Work\n6", "Red\n6", "Home" } },
    { "Empty", {} },
    { "NonAscii", { QString::fromUtf8("Überall 🌍"), QString::fromUtf8("日本語") } },
    { "MarkupAndReturns", { "a<b>&c", "line\r\nbreak", " spaced \t" } },
    { "LengthsNeedingExtendedCounts", { QString(15, 'a'), QString(300, 'b'), QString(70000, QChar(0xE9)) } },
    { "ManyTags", numberedStrings(300) },
};

class WritesForPlistlib : public ::testing::TestWithParam<std::tuple<WriteCase, Format>>
{
};

TEST_P(WritesForPlistlib, PlistlibAndOurReaderReadTheSameStrings)
{
    if (!pythonplist::available())
        GTEST_SKIP() << "python3 is not installed";
    const auto &[c, format] = GetParam();
    const QByteArray data = PropertyList::writeStringArray(c.strings, format);
    ASSERT_FALSE(data.isEmpty());
    EXPECT_TRUE(data.startsWith(format == Format::Binary ? "bplist00" : "<?xml"));

    // Plistlib is asked first because our reader alone would not notice a mistake that the writer
    // and the reader share.
    EXPECT_EQ(pythonplist::loadStrings(data), c.strings);
    const auto parsed = PropertyList::read(data);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->format, format);
    EXPECT_EQ(parsed->value.toStringList(), c.strings);
}

INSTANTIATE_TEST_SUITE_P(PropertyList, WritesForPlistlib,
    ::testing::Combine(::testing::ValuesIn(kWriteCases), ::testing::Values(Format::Binary, Format::XML)),
    [](const auto &info) {
        return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) == Format::XML ? "Xml" : "Binary");
    });

// A refused write shows as an empty array, which callers can tell from an empty list because even
// that has a header.
TEST(PropertyListWriter, RefusesWhatAFormatCannotCarry)
{
    // XML 1.0 has no way to hold character 7, not even as a character reference, and a lone
    // surrogate is not a character at all.
    const QStringList control { QString("bell") + QChar(7) };
    const QStringList loneSurrogate { QString(QChar(0xD800)) };
    EXPECT_TRUE(PropertyList::writeStringArray(control, Format::XML).isEmpty());
    EXPECT_TRUE(PropertyList::writeStringArray(loneSurrogate, Format::XML).isEmpty());
    EXPECT_TRUE(PropertyList::writeStringArray({ "a" }, Format::OpenStep).isEmpty());

    // The binary format carries any UTF-16 text.
    for (const QStringList &strings : { control, loneSurrogate }) {
        const auto parsed = PropertyList::read(PropertyList::writeStringArray(strings, Format::Binary));
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(parsed->value.toStringList(), strings);
    }
}

// ---- Damaged and hostile input ----

QByteArray bigEndian(quint64 value, int size)
{
    QByteArray out;
    for (int i = size - 1; i >= 0; --i)
        out += char((value >> (8 * i)) & 0xFF);
    return out;
}

// A binary list from raw objects (markers and payloads; references in `refSize` bytes), with a valid table
// and trailer unless the caller damages them.
QByteArray binaryList(const QList<QByteArray> &objects, int refSize = 1, quint64 root = 0)
{
    QByteArray out = "bplist00";
    QList<quint64> offsets;
    for (const QByteArray &object : objects) {
        // Each offset is taken before its object is appended, counted from the start of the file,
        // so the first object sits at 8, right behind the magic.
        offsets.append(quint64(out.size()));
        out += object;
    }
    const quint64 table = quint64(out.size());
    for (const quint64 offset : offsets)
        out += bigEndian(offset, 4);
    // The trailer has a fixed 32 bytes: six unused ones, the width of an offset, the width of a
    // reference, then object count, root index and table position in 8 bytes each. The width of 4
    // stated here must match the bigEndian(offset, 4) above.
    out += QByteArray(6, '\0');
    out += char(4);
    out += char(refSize);
    out += bigEndian(quint64(objects.size()), 8) + bigEndian(root, 8) + bigEndian(table, 8);
    return out;
}

// ["a", "b"] as we write it: array at 8, strings at 11 and 13, table at 15, trailer at 18.
QByteArray validBinary()
{
    return PropertyList::writeStringArray({ "a", "b" }, Format::Binary);
}

// Overwrites as many bytes as it inserts, so while the patch stays inside the data the length and
// all later positions hold. The copy taken by value leaves the caller's list intact.
QByteArray patched(QByteArray data, qsizetype at, const QByteArray &bytes)
{
    data.replace(at, bytes.size(), bytes);
    return data;
}

// Array i holds one reference, to object i + 1, and the last object is an empty array. References
// take two bytes because a depth of 600 reaches index 600, beyond the 255 that one byte can name.
QByteArray nestedArrays(int depth)
{
    QList<QByteArray> objects;
    for (int i = 0; i < depth; ++i)
        objects.append(QByteArray("\xA1", 1) + bigEndian(quint64(i + 1), 2));
    objects.append(QByteArray("\xA0", 1));
    return binaryList(objects, 2);
}

// The tags balance, so the text is well-formed at any depth and only the nesting itself can be the
// reason for a refusal.
QByteArray nestedXml(int depth)
{
    return "<plist>" + QByteArray("<array>").repeated(depth) + QByteArray("</array>").repeated(depth) + "</plist>";
}

struct DamagedCase
{
    const char *name;
    QByteArray data;
};

void PrintTo(const DamagedCase &c, std::ostream *os)
{
    *os << c.name;
}

// The patched cases rely on the layout noted at validBinary. With the trailer at 18, the offset
// width is at 18 + 6, the reference width at 18 + 7, the count at 18 + 8, the root at 18 + 16 and
// the table position at 18 + 24. With three objects, root 3 is the first index out of range, and a
// table moved to 17 would need bytes 17 to 19, two of them in the trailer. A change in the
// writer's layout would make these patches hit other fields.
const DamagedCase kDamagedCases[] = {
    { "Empty", "" },
    { "MagicOnly", "bplist00" },
    { "OtherBinaryVersion", patched(validBinary(), 6, "01") },
    { "OffsetSizeZero", patched(validBinary(), 18 + 6, QByteArray(1, 0)) },
    { "OffsetSizeNine", patched(validBinary(), 18 + 6, QByteArray(1, 9)) },
    { "ReferenceSizeZero", patched(validBinary(), 18 + 7, QByteArray(1, 0)) },
    { "NoObjects", patched(validBinary(), 18 + 8, bigEndian(0, 8)) },
    { "ObjectCountOverflowingTheTable", patched(validBinary(), 18 + 8, bigEndian(quint64(1) << 62, 8)) },
    { "RootOutOfRange", patched(validBinary(), 18 + 16, bigEndian(3, 8)) },
    { "TableOffsetPastTheEnd", patched(validBinary(), 18 + 24, bigEndian(~quint64(0), 8)) },
    { "TableRunningIntoTheTrailer", patched(validBinary(), 18 + 24, bigEndian(17, 8)) },
    { "TableOffsetInsideTheMagic", patched(validBinary(), 18 + 24, bigEndian(2, 8)) },
    { "ObjectOffsetInsideTheTrailer", patched(validBinary(), 16, QByteArray(1, 40)) },
    { "ObjectOffsetInsideTheMagic", patched(validBinary(), 15, QByteArray(1, 0)) },
    { "ReferenceOutOfRange", patched(validBinary(), 9, QByteArray(1, 5)) },
    { "ArrayCountPastTheEnd", patched(validBinary(), 8, QByteArray("\xAF\x10\xFF", 3)) },
    { "ArrayCountOverflowing", patched(validBinary(), 8, QByteArray("\xAF\x13\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 10)) },
    { "StringLengthPastTheEnd", patched(validBinary(), 11, QByteArray("\x5F\x10\xFF", 3)) },
    { "Utf16LengthOverflowing", patched(validBinary(), 8, QByteArray("\x6F\x13\x80\x00\x00\x00\x00\x00\x00\x01", 10)) },
    { "CountThatIsNotAnInteger", patched(validBinary(), 11, QByteArray("\x5F\x51", 2)) },
    { "CountIntegerCutOff", binaryList({ QByteArray("\x5F\x13\x00", 3) }) },
    { "NullMarker", binaryList({ QByteArray(1, 0) }) },
    { "UidMarker", binaryList({ QByteArray("\x80\x01", 2) }) },
    { "UnknownMarker", binaryList({ QByteArray("\xF0", 1) }) },
    { "IntegerCutOff", binaryList({ QByteArray("\x13\x00\x00", 3) }) },
    { "RealOfOddSize", binaryList({ QByteArray("\x21\x00\x00", 3) }) },
    { "DateCutOff", binaryList({ QByteArray("\x33\x00", 2) }) },
    { "ArrayContainingItself", binaryList({ QByteArray("\xA1\x00", 2) }) },
    { "ArraysContainingEachOther", binaryList({ QByteArray("\xA1\x01", 2), QByteArray("\xA1\x00", 2) }) },
    { "DictionaryWithANumberAsKey",
        binaryList({ QByteArray("\xD1\x01\x02", 3), QByteArray("\x10\x05", 2), QByteArray("\x51x", 2) }) },
    { "NestedTooDeeply", nestedArrays(600) },
    { "XmlUnclosedArray", "<plist><array><string>a</string></plist>" },
    { "XmlTextInArray", "<plist><array>hello</array></plist>" },
    { "XmlUnknownElement", "<plist><array><foo/></array></plist>" },
    { "XmlElementInsideString", "<plist><string>a<b/></string></plist>" },
    { "XmlKeyWithoutValue", "<plist><dict><key>a</key></dict></plist>" },
    { "XmlValueWithoutKey", "<plist><dict><string>a</string></dict></plist>" },
    { "XmlTwoRoots", "<plist><array/><array/></plist>" },
    { "XmlEmptyPlist", "<plist/>" },
    { "XmlTrailingText", "<plist><array/></plist>junk" },
    { "XmlBadBase64", "<plist><data>!!!!</data></plist>" },
    { "XmlBadInteger", "<plist><integer>12a</integer></plist>" },
    { "XmlIntegerTooLarge", "<plist><integer>99999999999999999999999</integer></plist>" },
    { "XmlBadDate", "<plist><date>yesterday</date></plist>" },
    { "XmlTrueWithText", "<plist><true>x</true></plist>" },
    { "XmlNestedTooDeeply", nestedXml(600) },
    { "XmlEntityExpansion",
        "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">"
        "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
        "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
        "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">]>"
        "<plist><string>&d;&d;&d;&d;&d;&d;&d;&d;</string></plist>" },
    { "NotAPropertyList", "hello" },
};

class DamagedPropertyList : public ::testing::TestWithParam<DamagedCase>
{
};

TEST_P(DamagedPropertyList, IsRefused)
{
    EXPECT_FALSE(PropertyList::read(GetParam().data).has_value());
}

INSTANTIATE_TEST_SUITE_P(PropertyList, DamagedPropertyList, ::testing::ValuesIn(kDamagedCases),
    [](const auto &info) { return std::string(info.param.name); });

TEST(PropertyListReader, RefusesEveryTruncationOfAValidList)
{
    for (const Format format : { Format::Binary, Format::XML }) {
        const QByteArray data
            = PropertyList::writeStringArray({ "Work\n6", QString::fromUtf8("Überall"), "x" }, format);
        // The uncut list must read first; otherwise the refusals below would prove nothing about
        // the cuts.
        ASSERT_TRUE(PropertyList::read(data).has_value());
        // An XML list is whole once its closing tag is there; only the line feed after it may go.
        const qsizetype whole = format == Format::XML ? data.lastIndexOf("</plist>") + 8 : data.size();
        for (qsizetype length = 0; length < whole; ++length) {
            EXPECT_FALSE(PropertyList::read(data.left(length)).has_value())
                << formatName(format).toStdString() << " cut to " << length << " bytes";
        }
    }
}

// Every single-byte corruption of a small list either reads as some list or is refused; the sanitizer
// build turns any read outside the input into a failure.
TEST(PropertyListReader, SurvivesEverySingleByteCorruption)
{
    const QByteArray data
        = PropertyList::writeStringArray({ "Work\n6", QString::fromUtf8("Überall"), "x" }, Format::Binary);
    int refused = 0;
    for (qsizetype at = 0; at < data.size(); ++at) {
        // The masks flip the lowest bit, the low half of the byte (the count in a marker), the top
        // bit and the whole byte. None is zero, so the damaged byte always differs from the
        // original.
        for (const int flip : { 0x01, 0x0F, 0x80, 0xFF }) {
            QByteArray damaged = data;
            damaged[at] = char(damaged[at] ^ flip);
            if (!PropertyList::read(damaged))
                ++refused;
        }
    }
    // Changing the magic alone already makes four refusals per byte.
    EXPECT_GE(refused, 8 * 4);
}

// Objects shared by many references are decoded once: a graph with 2^64 paths reads at once.
TEST(PropertyListReader, ReadsSharedObjectsOnce)
{
    QList<QByteArray> objects;
    // Array i refers twice to object i + 1, so the paths double at each level while the list holds
    // just 65 objects. Their indexes still fit the one-byte references that binaryList uses by
    // default.
    for (int i = 0; i < 64; ++i)
        objects.append(QByteArray("\xA2", 1) + bigEndian(quint64(i + 1), 1) + bigEndian(quint64(i + 1), 1));
    objects.append(QByteArray("\x51z", 2));
    const auto parsed = PropertyList::read(binaryList(objects));
    ASSERT_TRUE(parsed.has_value());
    QVariant level = parsed->value;
    // Follows one branch for 64 steps down to the string. Comparing or printing the whole value
    // would visit each path and never finish in practice.
    for (int i = 0; i < 64; ++i) {
        ASSERT_EQ(level.toList().size(), 2);
        level = level.toList().at(1);
    }
    EXPECT_EQ(level, QVariant("z"));
}

TEST(PropertyListReader, AcceptsXmlWithoutThePlistElementAndWithComments)
{
    const auto parsed = PropertyList::read("<?xml version=\"1.0\"?>\n<!-- tags -->\n<array>\n<string>Work\n6</string>"
                                           "<!-- more -->\n<string>b &amp; c</string></array>\n");
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->format, Format::XML);
    // The line feed inside the string is kept and the entity is decoded, while the comments and
    // the line feeds between elements add no entries.
    EXPECT_EQ(parsed->value.toStringList(), QStringList({ "Work\n6", "b & c" }));
}

} // namespace
