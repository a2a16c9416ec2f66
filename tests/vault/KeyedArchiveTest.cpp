/*
 * Checks the KeyedArchive reader and writer against an independent implementation, against
 * themselves and against malformed input. Python's plistlib supplies an archive to decode and then
 * walks one produced by encode, so a mistake shared by both C++ directions can still show. Damaged
 * and oversized archives are assembled as plain QVariant object tables, with references given as
 * table indexes, and written by PropertyList, which lets them break rules that encode would keep.
 * Each test stands alone; the Python comparison is skipped where python3 is missing.
 */
#include "vault/archive/KeyedArchive.h"
#include "PythonPlist.h"
#include "TestSupport.h"
#include "vault/archive/PropertyList.h"

#include <QDateTime>

#include <gtest/gtest.h>

namespace {

// An earlier product's data file as its platform's keyed archiver lays it out: the root dictionary
// {"files": [File]} with a File record of class "File" coding its "properties" dictionary, the "Alias" entry
// holding the null object.
const char *kArchiveByPython = R"PY(
U = plistlib.UID
objects = [
    "$null",
    {"NS.keys": [U(2)], "NS.objects": [U(3)], "$class": U(12)},                 # 1 root dictionary
    "files",                                                                      # 2
    {"NS.objects": [U(4)], "$class": U(13)},                                      # 3 the list
    {"properties": U(5), "$class": U(14)},                                        # 4 File
    {"NS.keys": [U(6), U(7), U(8), U(9), U(10)],                                  # 5 properties
     "NS.objects": [U(15), U(16), U(17), U(11), U(18)], "$class": U(12)},
    "Name", "Path", "Size", "Alias", "State",
    {"$class": U(19)},                                                            # 11 NSNull
    {"$classname": "NSMutableDictionary", "$classes": ["NSMutableDictionary", "NSDictionary", "NSObject"]},
    {"$classname": "NSMutableArray", "$classes": ["NSMutableArray", "NSArray", "NSObject"]},
    {"$classname": "File", "$classes": ["File", "NSObject"]},
    "note.txt",                                                                   # 15
    "/home/a/Docs/.SYS_INDEX/txt.eton",                                           # 16
    0xFFFFFFFFFFFFFFFF,                                                           # 17 a folder's size
    1,                                                                            # 18
    {"$classname": "NSNull", "$classes": ["NSNull", "NSObject"]},
]
value = {"$archiver": "NSKeyedArchiver", "$version": 100000, "$top": {"root": U(1)}, "$objects": objects}
)PY";

// The value that the Python-built archive must decode to. Dictionaries and lists become plain
// QVariantMap and QVariantList, while the record of class "File" stays a KeyedArchive::Object that
// keeps its class name beside its coded fields. A change to the Python table has to be mirrored
// here, because both directions of the test compare against this one value.
QVariant expectedFiles()
{
    QVariantMap properties;
    properties.insert("Name", "note.txt");
    properties.insert("Path", "/home/a/Docs/.SYS_INDEX/txt.eton");
    // The largest 64-bit unsigned value does not fit a signed integer, so this entry catches a
    // reader or writer that passes sizes through qlonglong, where it would turn into -1.
    properties.insert("Size", qulonglong(0xFFFFFFFFFFFFFFFFull));
    properties.insert("Alias", QVariant::fromValue(KeyedArchive::Null {}));
    properties.insert("State", qlonglong(1));
    const KeyedArchive::Object file { "File", { { "properties", properties } } };
    return QVariantMap { { "files", QVariantList { QVariant::fromValue(file) } } };
}

} // namespace

TEST(KeyedArchive, ReadsWhatTheKeyedArchiverWritesAndWritesWhatItReads)
{
    if (!pythonplist::available())
        GTEST_SKIP() << "python3 is not available";
    // The script text only builds `value`; the lines added around it import the modules and dump
    // the binary plist to stdout. A run without a result becomes an empty array, which the next
    // assertion stops before decode sees it.
    const QByteArray data
        = pythonplist::run(QStringLiteral("import plistlib, sys\n") + QString::fromUtf8(kArchiveByPython)
            + "sys.stdout.buffer.write(plistlib.dumps(value, fmt=plistlib.FMT_BINARY))\n")
              .value_or(QByteArray());
    ASSERT_FALSE(data.isEmpty());
    const auto decoded = KeyedArchive::decode(data);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, expectedFiles());

    // Our archive, read by plistlib and walked by hand as an unarchiver would.
    const auto encoded = KeyedArchive::encode(expectedFiles());
    ASSERT_TRUE(encoded.has_value());
    // The script prints the path only after its assertions have held, so comparing the output
    // below also confirms the class names, the unsigned size and the null object. Entries are
    // looked up by key, which leaves the order of the properties free.
    const auto walked = pythonplist::run(R"PY(
import plistlib, sys
a = plistlib.loads(sys.stdin.buffer.read())
o = a["$objects"]
assert a["$archiver"] == "NSKeyedArchiver" and o[0] == "$null"
def get(u): return o[u.data]
def cls(x): return get(x["$class"])["$classname"]
root = get(a["$top"]["root"]); assert cls(root) == "NSMutableDictionary"
files = get(root["NS.objects"][0]); assert cls(files) == "NSMutableArray"
f = get(files["NS.objects"][0]); assert cls(f) == "File"
p = get(f["properties"])
props = {get(k): get(v) for k, v in zip(p["NS.keys"], p["NS.objects"])}
assert props["Size"] == 0xFFFFFFFFFFFFFFFF and props["State"] == 1
assert cls(props["Alias"]) == "NSNull"
print(props["Path"], end="")
)PY",
        *encoded);
    ASSERT_TRUE(walked.has_value());
    EXPECT_EQ(*walked, QByteArray("/home/a/Docs/.SYS_INDEX/txt.eton"));
    EXPECT_EQ(KeyedArchive::decode(*encoded), expectedFiles());
}

TEST(KeyedArchive, RoundTripsEveryValueKindItCarries)
{
    // Values chosen for where encodings tend to slip: text outside ASCII and outside the 16-bit
    // range, bytes with a leading zero (hence the explicit length 3), a negative number, 2^40
    // which needs more than 32 bits, and an empty list inside a map inside a list. "nil" and
    // "null" are separate entries because an empty QVariant and the Null object must each come
    // back as themselves.
    const QVariantMap value {
        { "text", QString::fromUtf8("näme 🗂") },
        { "data", QByteArray("\x00\x01\xff", 3) },
        { "negative", qlonglong(-5) },
        { "big", qlonglong(1) << 40 },
        { "real", 2.5 },
        { "flag", true },
        { "when", QDateTime::fromMSecsSinceEpoch(1700000000000, Qt::UTC) },
        { "nil", QVariant() },
        { "null", QVariant::fromValue(KeyedArchive::Null {}) },
        { "nested", QVariantList { QVariantMap { { "a", QVariantList {} } }, QString("x") } },
    };
    const auto encoded = KeyedArchive::encode(value);
    ASSERT_TRUE(encoded.has_value());
    EXPECT_EQ(KeyedArchive::decode(*encoded), value);
}

// Archives a hostile drive could carry: none may crash, hang or be half-read.
TEST(KeyedArchive, RefusesDamagedArchives)
{
    using PropertyList::Uid;
    // Wraps an object table in the smallest envelope these cases need. The root is a QVariant
    // rather than an index so that a case can also pass something that is not a reference.
    auto archive = [](const QVariantList &objects, const QVariant &root) {
        QVariantMap a { { "$archiver", "NSKeyedArchiver" }, { "$top", QVariantMap { { "root", root } } },
            { "$objects", objects } };
        return PropertyList::writeBinary(a).value_or(QByteArray());
    };
    const QVariant arrayClass = QVariantMap { { "$classname", "NSArray" } };
    // The number is a position in the object table, counted from "$null" at 0. In the list that
    // holds itself, uid(1) inside object 1 therefore points back to that same object.
    auto uid = [](quint64 v) { return QVariant::fromValue(Uid { v }); };
    const struct
    {
        const char *name;
        QByteArray data;
    } cases[] = {
        { "root out of range", archive({ "$null" }, uid(7)) },
        { "root not a reference", archive({ "$null", "x" }, "x") },
        { "list holding itself",
            archive({ "$null", QVariantMap { { "NS.objects", QVariantList { uid(1) } }, { "$class", uid(2) } },
                        arrayClass },
                uid(1)) },
        { "class missing", archive({ "$null", QVariantMap { { "NS.objects", QVariantList {} } } }, uid(1)) },
        { "class is nil",
            archive({ "$null", QVariantMap { { "NS.objects", QVariantList {} }, { "$class", uid(0) } } }, uid(1)) },
        { "dictionary key not a string",
            archive({ "$null",
                        QVariantMap { { "NS.keys", QVariantList { uid(2) } }, { "NS.objects", QVariantList { uid(2) } },
                            { "$class", uid(3) } },
                        qlonglong(5), QVariantMap { { "$classname", "NSDictionary" } } },
                uid(1)) },
        { "keys and values of different lengths",
            archive({ "$null",
                        QVariantMap { { "NS.keys", QVariantList { uid(2) } }, { "NS.objects", QVariantList {} },
                            { "$class", uid(3) } },
                        "k", QVariantMap { { "$classname", "NSDictionary" } } },
                uid(1)) },
        { "not an archiver",
            PropertyList::writeBinary(QVariantMap { { "$archiver", "Other" } }).value_or(QByteArray()) },
        { "XML", QByteArray("<plist><dict/></plist>") },
        { "cut short", archive({ "$null", "x" }, uid(1)).left(20) },
        { "empty", QByteArray() },
    };
    // EXPECT rather than ASSERT lets the remaining cases run after one fails, and the name tells
    // which it was.
    for (const auto &c : cases)
        EXPECT_FALSE(KeyedArchive::decode(c.data).has_value()) << c.name;
}

namespace {

// An archive whose root is a chain of `length` arrays; each holds the next `width` times (the same reference),
// and the last holds a string.
QByteArray chainOfArrays(int length, int width)
{
    // Positions 0 and 1 are taken by "$null" and the class, so the arrays start at 2, which is
    // where the root points.
    QVariantList objects { "$null", QVariantMap { { "$classname", "NSArray" } } };
    for (int i = 0; i < length; ++i) {
        // Read before the append, size() is the position this array is about to take, so one more
        // is its successor. With length 2, the arrays sit at 2 and 3 and refer to 3 and 4;
        // position 4 is the leaf appended after the loop.
        const QVariant next = QVariant::fromValue(PropertyList::Uid { quint64(objects.size() + 1) });
        objects.append(QVariantMap {
            { "NS.objects", QVariantList(width, next) }, { "$class", QVariant::fromValue(PropertyList::Uid { 1 }) } });
    }
    objects.append("leaf");
    const QVariantMap archive { { "$archiver", "NSKeyedArchiver" },
        { "$top", QVariantMap { { "root", QVariant::fromValue(PropertyList::Uid { 2 }) } } }, { "$objects", objects } };
    return PropertyList::writeBinary(archive).value_or(QByteArray());
}

} // namespace

TEST(KeyedArchive, RefusesNestingBeyondItsDepth)
{
    // The accepted depth ends somewhere between these two chains. The one of 20000 checks that far
    // deeper nesting is still refused in an orderly way instead of running the stack out.
    EXPECT_TRUE(KeyedArchive::decode(chainOfArrays(500, 1)).has_value());
    EXPECT_FALSE(KeyedArchive::decode(chainOfArrays(600, 1)).has_value());
    EXPECT_FALSE(KeyedArchive::decode(chainOfArrays(20000, 1)).has_value());
}

// Shared references are decoded once, but the value they make is a tree: 64 arrays each holding the next twice
// would be 2^64 values to anyone who walks it (writing it back, comparing it). The reader refuses a value that
// is far larger than the archive it came from.
TEST(KeyedArchive, RefusesSharedReferencesThatMultiplyTheValue)
{
    EXPECT_FALSE(KeyedArchive::decode(chainOfArrays(64, 2)).has_value());
    // 23 objects in the archive would unfold to 3^20, about 3.5 billion, leaves.
    EXPECT_FALSE(KeyedArchive::decode(chainOfArrays(20, 3)).has_value());

    // Sharing as archivers do it, the same key and value objects under every record, stays readable.
    auto uid = [](quint64 v) { return QVariant::fromValue(PropertyList::Uid { v }); };
    // The classes take positions 1 and 2, the shared key 3 and the shared value 4, so the records
    // fill 5 to 2004 and the list that becomes the root lands at 2005.
    QVariantList objects { "$null", QVariantMap { { "$classname", "NSDictionary" } },
        QVariantMap { { "$classname", "NSArray" } }, "Path", "/same/place" };
    QVariantList records;
    for (int i = 0; i < 2000; ++i) {
        // Must come before the append, while size() is still the position of the record being
        // added.
        records.append(uid(quint64(objects.size())));
        objects.append(QVariantMap {
            { "NS.keys", QVariantList { uid(3) } }, { "NS.objects", QVariantList { uid(4) } }, { "$class", uid(1) } });
    }
    objects.append(QVariantMap { { "NS.objects", records }, { "$class", uid(2) } });
    const auto shared = PropertyList::writeBinary(QVariantMap { { "$archiver", "NSKeyedArchiver" },
        { "$top", QVariantMap { { "root", uid(quint64(objects.size() - 1)) } } }, { "$objects", objects } });
    ASSERT_TRUE(shared.has_value());
    const auto decoded = KeyedArchive::decode(*shared);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->toList().size(), 2000);
    // Doubling eight times makes only 256 leaves, so repeated references alone are no ground for
    // refusal.
    EXPECT_TRUE(KeyedArchive::decode(chainOfArrays(8, 2)).has_value());
}

// Dates are coded as seconds in a double; reading them back must land on the same millisecond, or every rewrite
// of an archive would move its dates.
TEST(KeyedArchive, DatesKeepTheirMillisecondsThroughRewrites)
{
    const qint64 reference = 978307200000LL;
    // An offset of 2002 ms is 2.002 s, which a binary double cannot hold exactly; cutting off the
    // fraction instead of rounding could lose a millisecond. Offsets on both sides of the
    // reference matter because truncation moves them in opposite directions, and the last date is
    // negative even as milliseconds since 1970.
    for (const qint64 msecs :
        { reference + 2002, reference - 2002, reference + 1, qint64(1700000000123), qint64(-5000000000007) }) {
        QVariant value = QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC);
        // Each pass encodes what the previous one decoded, so a drift that repeats would add up. A
        // failed decode leaves an empty QVariant, which shows up in the comparison after the loop.
        for (int rewrite = 0; rewrite < 3; ++rewrite) {
            const auto encoded = KeyedArchive::encode(value);
            ASSERT_TRUE(encoded.has_value());
            value = KeyedArchive::decode(*encoded).value_or(QVariant());
        }
        EXPECT_EQ(value.toDateTime().toMSecsSinceEpoch(), msecs);
    }
}
