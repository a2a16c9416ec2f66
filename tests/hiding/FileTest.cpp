/*
 * Checks the records of an earlier product's data file: how they are decoded, changed and written
 * back, and how a record derives size, state and original path from a path. The round trip begins
 * with a file written by Python's plistlib and ends with a walk of the result in Python, so an
 * error shared by our reader and writer can't hide. Other tests feed in archives with one defect
 * each, or paths that aren't plain small files, and expect no list at all. The rest work on single
 * records against real files in the test's home.
 */
#include "hiding/migration/File.h"
#include "EarlierProductData.h"
#include "TestSupport.h"
#include "hiding/migration/NVMigrationAssistant.h"
#include "vault/archive/KeyedArchive.h"
#include "vault/archive/PropertyList.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The records of a data file as an unarchiver would walk them, one line each: path, size, state, alias.
const char *kWalkByPython = R"PY(
import plistlib, sys
a = plistlib.loads(sys.stdin.buffer.read())
o = a["$objects"]
def get(u): return o[u.data]
def cls(x): return get(x["$class"])["$classname"]
def dictionary(x):
    assert cls(x) in ("NSDictionary", "NSMutableDictionary")
    return {get(k): v for k, v in zip(x["NS.keys"], x["NS.objects"])}
root = dictionary(get(a["$top"]["root"]))
files = get(root["files"])
for u in files["NS.objects"]:
    f = get(u)
    assert cls(f) == "File" and set(f) == {"properties", "$class"}
    p = dictionary(get(f["properties"]))
    alias = get(p["Alias"])
    alias = "null" if isinstance(alias, dict) and cls(alias) == "NSNull" else alias.hex()
    print(get(p["Path"]), hex(get(p["Size"])), get(p["State"]), get(p["GroupID"]), alias)
)PY";

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeAll(const QString &path, const QByteArray &data)
{
    // Creates the folder first, since opening a file for writing doesn't create a missing
    // ".SYS_INDEX".
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

} // namespace

TEST(File, ReadsTheRecordsOfADataFileAndWritesThemBackWhole)
{
    // Both ends of this test need Python: the data file is written by it and the saved result is
    // walked by it.
    if (!pythonplist::available())
        GTEST_SKIP() << "python3 is not available";
    // Two records: a hidden file whose "Alias" holds alias bytes and a hidden folder whose record has no "Alias".
    const QString dataFile = earlierdata::dataFile("Nivello");
    // The alias is 2 + 5 = 7 bytes, with its length given because it starts with a zero byte. The
    // literal is split because "a" is a hexadecimal digit and would otherwise be read as part of
    // "\x01". A null array, unlike an empty one, leaves "Alias" out of the record.
    ASSERT_TRUE(earlierdata::writeDataFile("Nivello",
        { { "/home/a/Docs/.SYS_INDEX/eton.txt", "/home/a/Docs/note.txt", 1, true, 0, QByteArray("\x00\x01" "alias", 7) },
            { "/home/a/.SYS_INDEX/sotohP", "/home/a/Photos", 1, false, 3, QByteArray() } }));

    NVMigrationAssistant assistant;
    const auto records = assistant.readFilesInfoFileAtPath(dataFile);
    ASSERT_TRUE(records.has_value());
    ASSERT_EQ(records->size(), 2);
    const File &note = *records->at(0);
    EXPECT_EQ(note.path(), "/home/a/Docs/.SYS_INDEX/eton.txt");
    EXPECT_EQ(note.originalPath(), "/home/a/Docs/note.txt");
    EXPECT_EQ(note.description(), "/home/a/Docs/note.txt");
    EXPECT_EQ(note.state(), 1);
    // The Record passed in has no size, so 12 is what the data file holds; it returns as 0xc in
    // the walk.
    EXPECT_EQ(note.size(), 12u);
    EXPECT_EQ(note.alias(),
        QByteArray("\x00\x01"
                   "alias",
            7));
    const File &photos = *records->at(1);
    // A folder's size has all 64 bits set, which is -1 read as a signed number.
    EXPECT_EQ(photos.size(), ~quint64(0));
    EXPECT_EQ(photos.groupID(), 3);
    EXPECT_TRUE(photos.alias().isNull()); // decoded without "Alias": the null object, answered as nothing
    // The property keeps the null object that alias() hides. Writing it back gives an NSNull,
    // which the walk prints as "null".
    EXPECT_EQ(photos.properties().value("Alias").typeId(), qMetaTypeId<KeyedArchive::Null>());

    // Moved back out of the hiding folder, then written back: the rest of every record stays as it was read.
    records->at(0)->setPath("/home/a/Docs/note.txt");
    // The app must not become a key of its own in the archived object: the walk asserts that a
    // File holds just "properties" and its class.
    records->at(0)->setApp("Nivello");
    ASSERT_TRUE(assistant.saveFilesArrayToDisk(*records, dataFile));
    struct stat status
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(dataFile).constData(), &status), 0);
    // The mask 07777 also covers the set-user-ID, set-group-ID and sticky bits, so these have to
    // be clear too.
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    const auto walked = pythonplist::run(kWalkByPython, readAll(dataFile));
    ASSERT_TRUE(walked.has_value());
    // The first path is the new one, while the alias is still the bytes that were read: 00 01,
    // then 61 6c 69 61 73 for "alias".
    EXPECT_EQ(QString::fromUtf8(*walked),
        "/home/a/Docs/note.txt 0xc 1 0 0001616c696173\n"
        "/home/a/.SYS_INDEX/sotohP 0xffffffffffffffff 1 3 null\n");
}

TEST(File, DataFilesThatAreNotOneListOfRecordsYieldNoRecords)
{
    auto archive = [](const QVariant &root) { return KeyedArchive::encode(root).value_or(QByteArray()); };
    // A well-formed record, though nothing lies at its path. Where a case contains it, the refusal
    // comes from what surrounds it.
    const QVariant record = File::fileWithPath("/nowhere/x")->archivedObject();
    const QVariantMap properties { { "Path", "/x" } };
    // Each case has one thing wrong on the way from the bytes to the properties of a record. In
    // "an entry not a record" a good record stands beside the bad entry: the whole file is
    // refused, and the good one isn't returned alone.
    const struct
    {
        const char *name;
        QByteArray data;
    } cases[] = {
        { "empty", QByteArray() },
        { "not a property list", QByteArray("FilesInfo") },
        { "an archive cut short", archive(QVariantMap { { "files", QVariantList { record } } }).chopped(9) },
        { "a property list but no archive",
            PropertyList::writeBinary(QVariantMap { { "files", QVariantList {} } }).value_or(QByteArray()) },
        { "root without files", archive(QVariantMap { { "items", QVariantList { record } } }) },
        { "root a list", archive(QVariantList { record }) },
        { "files not a list", archive(QVariantMap { { "files", record } }) },
        { "an entry not a record", archive(QVariantMap { { "files", QVariantList { record, "File" } } }) },
        { "a record of another class",
            archive(QVariantMap { { "files",
                QVariantList {
                    QVariant::fromValue(KeyedArchive::Object { "Item", { { "properties", properties } } }) } } }) },
        { "a record without properties",
            archive(QVariantMap {
                { "files", QVariantList { QVariant::fromValue(KeyedArchive::Object { "File", {} }) } } }) },
        { "properties not a dictionary",
            archive(QVariantMap { { "files",
                QVariantList { QVariant::fromValue(KeyedArchive::Object { "File", { { "properties", "x" } } }) } } }) },
    };
    for (const auto &c : cases)
        EXPECT_FALSE(File::filesFromDataFile(c.data).has_value()) << c.name;

    // A list without entries is a valid data file. It gives an empty list, which callers can tell
    // from the missing value of a refused file.
    const auto empty = File::filesFromDataFile(archive(QVariantMap { { "files", QVariantList {} } }));
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->isEmpty());
}

TEST(File, DataFilesAreReadOnlyAsSmallRegularFiles)
{
    NVMigrationAssistant assistant;
    const QString folder = testsupport::testHome() + "/data";
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString good = folder + "/FilesInfo.Nivello";
    // Shows first that this content is accepted, so the link to it below can be refused only for
    // being a link.
    ASSERT_TRUE(assistant.saveFilesArrayToDisk({ File::fileWithPath(folder) }, good));
    ASSERT_TRUE(assistant.readFilesInfoFileAtPath(good).has_value());

    ASSERT_TRUE(QFile::link(good, folder + "/link"));
    // Nobody opens the other end of the pipe, so a plain blocking open for reading would hang here
    // instead of failing.
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder + "/fifo").constData(), 0600), 0);
    QFile huge(folder + "/huge");
    ASSERT_TRUE(huge.open(QIODevice::WriteOnly) && huge.resize(65 * 1024 * 1024)); // sparse
    huge.close();
    // "." stands for the folder itself, which exists but isn't a regular file.
    for (const char *name : { "link", "fifo", "huge", "missing", "." })
        EXPECT_FALSE(assistant.readFilesInfoFileAtPath(folder + "/" + name).has_value()) << name;
}

TEST(File, SizesOfFilesFoldersAndNothing)
{
    const QString home = testsupport::testHome();
    ASSERT_TRUE(QDir().mkpath(home + "/folder"));
    ASSERT_TRUE(writeAll(home + "/seven", "1234567"));
    ASSERT_TRUE(QFile::link(home + "/folder", home + "/link"));
    // A folder gives -1 and a missing or empty path 0, so the two can be told apart. A symbolic
    // link isn't followed: its size is the length in bytes of the target path it stores, hence the
    // encoded name.
    const struct
    {
        QString path;
        qint64 size;
    } cases[] = {
        { home + "/seven", 7 }, { home + "/folder", -1 }, { home + "/missing", 0 }, { "", 0 }, { QString(), 0 },
        { home + "/link", qint64(QFile::encodeName(home + "/folder").size()) }, // the link itself
    };
    for (const auto &c : cases) {
        EXPECT_EQ(fileSizeAtPath(c.path), c.size) << c.path.toStdString();
        // The unsigned variant turns the folder's -1 into 18446744073709551615, the value stored
        // as "Size" below.
        EXPECT_EQ(fileSizeNumberAtPath(c.path), quint64(c.size)) << c.path.toStdString();
    }

    const auto folder = File::fileWithPath(home + "/folder");
    EXPECT_EQ(folder->properties().value("Size"), QVariant(qulonglong(0xFFFFFFFFFFFFFFFFull)));
    EXPECT_EQ(folder->properties().value("IsFile"), QVariant(false));
    EXPECT_EQ(folder->name(), "folder");
    // The arguments are the current path, the original path and the state. The name comes from the
    // original path, so it is "seven" and not the reversed "neves".
    const auto file = File::fileWithPath(home + "/.SYS_INDEX/neves", home + "/seven", 1);
    EXPECT_EQ(file->path(), home + "/.SYS_INDEX/neves");
    EXPECT_EQ(file->originalPath(), home + "/seven");
    EXPECT_EQ(file->name(), "seven");
    EXPECT_EQ(file->size(), 0u); // nothing lies at its current path
    // The state follows from ".SYS_INDEX" in the current path, even though no file is there.
    EXPECT_EQ(file->stateFromPath(), 1);
}

TEST(File, SettingTheStateKeepsThePreviousOne)
{
    File file;
    file.setState(1);
    // The second call moves the 1 into the previous state before storing -1.
    file.setState(-1);
    EXPECT_EQ(file.state(), -1);
    EXPECT_EQ(file.prevState(), 1);
}

TEST(File, SyncingWithAPathSettlesStateAndOriginalPath)
{
    const QString home = testsupport::testHome();
    // The file has to exist for the first sync; the second sync below shows the state once it is
    // gone.
    ASSERT_TRUE(writeAll(home + "/.SYS_INDEX/eton.txt", "x"));
    File file(home + "/elsewhere", 0);
    // The record starts with another path and state 0. The sync derives the rest from the new
    // path: inside ".SYS_INDEX" means state 1, and the original is one folder up with the stem
    // reversed and the extension kept, "eton.txt" to "note.txt".
    file.syncPathWithNewPath(home + "/.SYS_INDEX/eton.txt");
    EXPECT_EQ(file.path(), home + "/.SYS_INDEX/eton.txt");
    EXPECT_EQ(file.state(), 1);
    EXPECT_EQ(file.originalPath(), home + "/note.txt");
    EXPECT_EQ(file.name(), "note.txt");
    EXPECT_EQ(file.closestHiddenDir(), QString());

    ASSERT_TRUE(QFile::remove(home + "/.SYS_INDEX/eton.txt"));
    // Given no path, and with the file removed, the record goes to state -1 and its paths no
    // longer count as consistent.
    file.syncPathWithNewPath(QString());
    EXPECT_EQ(file.state(), -1);
    EXPECT_FALSE(file.checkPathesConsistency());
}
