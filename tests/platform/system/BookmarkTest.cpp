/*
 * Makes bookmarks of real files and folders, then renames, replaces, removes or remounts what they
 * name and checks where they resolve to. A bookmark is a tagged CBOR map holding a path, a device
 * and inode, and a volume UUID with a path inside that volume, so later tests take the map apart,
 * spoil one field and encode it again. Volumes are made up from a mount table and a by-uuid folder
 * under the test home, so nothing is mounted. Refused data must give both an empty path and an
 * error.
 */
#include "platform/system/Bookmark.h"
#include "TestSupport.h"
#include "platform/core/Error.h"
#include "platform/core/FileSystemRepresentation.h"
#include "platform/system/VolumeService.h"

#include <QCborMap>
#include <QCborValue>
#include <QDir>
#include <QFile>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <cmath>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <unistd.h>

using namespace platform;

namespace {

QString makeFolder(const QString &name)
{
    const QString path = testsupport::testHome() + "/" + name;
    QDir().mkpath(path);
    return path;
}

} // namespace

TEST(Bookmark, ResolvesToTheSamePlace)
{
    const QString folder = makeFolder("Documents/MyVault.qvault");
    Error error;
    const QByteArray data = Bookmark::create(folder, &error);
    ASSERT_FALSE(data.isEmpty()) << error.description().toStdString();
    EXPECT_EQ(Bookmark::resolve(data).toStdString(), folder.toStdString());
    // A relative or unclean path is bookmarked as its clean absolute form.
    EXPECT_EQ(Bookmark::resolve(Bookmark::create(folder + "/../MyVault.qvault/")).toStdString(), folder.toStdString());
}

TEST(Bookmark, FollowsARenameWithinItsFolder)
{
    const QString folder = makeFolder("Documents/Before");
    QFile(folder + "/inside").open(QIODevice::WriteOnly);
    const QByteArray data = Bookmark::create(folder);
    const QString after = testsupport::testHome() + "/Documents/After name";
    // A rename keeps the inode, so the folder can still be recognised in its parent although the
    // recorded path is gone.
    ASSERT_TRUE(QDir().rename(folder, after));
    EXPECT_EQ(Bookmark::resolve(data).toStdString(), after.toStdString());
}

// A Linux name is bytes: a name that is not UTF-8 is bookmarked, found at its place, found renamed within its
// folder, and found on its volume mounted elsewhere, each time as exactly its bytes.
TEST(Bookmark, ANameThatIsNotUtf8IsFoundByItsBytes)
{
    const QString home = testsupport::testHome();
    // The name goes through the file system representation because decoding it as UTF-8 would put
    // replacement characters in place of the stray bytes, and the path would then name another
    // file.
    const auto named = [](const QString &folder, const QByteArray &name) {
        return folder + QLatin1Char('/') + stringWithFileSystemRepresentation(name);
    };
    const auto bytesOf = [](const QString &path) { return fileSystemRepresentation(path).toStdString(); };
    // The fixture volume at <home>/volume, found by its UUID, and the same volume's table after it came back at
    // <home>/elsewhere.
    QDir().mkpath(home + "/volume");
    QDir().mkpath(home + "/disk/by-uuid");
    // The link leads to /dev/null, which the mount table below also gives as the volume's source;
    // that shared device is what ties the UUID to the mount point.
    ASSERT_EQ(::symlink("/dev/null", fileSystemRepresentation(home + "/disk/by-uuid/12ab-34cd").constData()), 0);
    const auto mountTable = [&](const QString &file, const char *mountPoint) {
        QFile table(home + "/" + file);
        EXPECT_TRUE(table.open(QIODevice::WriteOnly));
        // Two mountinfo lines: the root file system, then the volume at the given mount point. The
        // home path is written as it is, so it must hold no blanks, which separate the fields.
        table.write("27 1 254:0 / / rw - ext4 /dev/vda rw\n40 27 8:17 / " + fileSystemRepresentation(home) + "/"
            + mountPoint + " rw - vfat /dev/null rw\n");
        // The file is closed as the lambda returns, so the table is complete on disk before the
        // VolumeService made from this result can read it.
        return VolumeSources { table.fileName(), home + "/disk", "/home/user" };
    };
    const VolumeService before(mountTable("mountinfo-before", "volume"));
    const VolumeService after(mountTable("mountinfo-after", "elsewhere"));

    // A Latin-1 letter, two bytes that UTF-8 never uses, a three-byte sequence cut after its
    // second byte, and a valid UTF-8 letter followed by a stray Latin-1 one.
    const QByteArray names[] = { "caf\xe9-latin1.dat", "\xff\xfe", "half \xe2\x82.txt", "caf\xc3\xa9 \xe9" };
    for (const QByteArray &name : names) {
        SCOPED_TRACE(name.toHex().toStdString());
        const QString path = named(home + "/volume", name);
        const QString renamed = named(home + "/volume", name + "-renamed\xe9");
        const QString moved = named(home + "/elsewhere", name);
        // Qt's own removal of the test's folder cannot reach these names.
        const auto cleanUp = qScopeGuard([&] {
            // The file has one of these names at a time, depending on how far the round got;
            // unlinking the other two simply fails.
            for (const QString &left : { path, renamed, moved })
                ::unlink(fileSystemRepresentation(left).constData());
            // Puts the volume back for the next name. After a round that stopped before the move
            // there is no "elsewhere", and the rename does nothing.
            QDir().rename(home + "/elsewhere", home + "/volume");
        });
        // O_EXCL fails on a file left by an earlier round, so each name starts with a file of its
        // own.
        const int fd
            = ::open(fileSystemRepresentation(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
        Error error;
        const QByteArray data = Bookmark::create(path, before, &error);
        ASSERT_FALSE(data.isEmpty()) << error.description().toStdString();
        EXPECT_EQ(bytesOf(Bookmark::resolve(data, before)), bytesOf(path));

        ASSERT_EQ(
            ::rename(fileSystemRepresentation(path).constData(), fileSystemRepresentation(renamed).constData()), 0);
        EXPECT_EQ(bytesOf(Bookmark::resolve(data, before)), bytesOf(renamed));

        // The file gets its recorded name back, so that in the last step only the mount point
        // differs from what was recorded.
        ASSERT_EQ(
            ::rename(fileSystemRepresentation(renamed).constData(), fileSystemRepresentation(path).constData()), 0);
        // Moving the folder stands for mounting the volume elsewhere: the recorded path is gone,
        // and the UUID with the path inside the volume has to lead to the file.
        ASSERT_TRUE(QDir().rename(home + "/volume", home + "/elsewhere"));
        EXPECT_EQ(bytesOf(Bookmark::resolve(data, after)), bytesOf(moved));
    }
}

TEST(Bookmark, AReplacedEntryResolvesToWhatIsThereNow)
{
    const QString path = testsupport::testHome() + "/file";
    QFile(path).open(QIODevice::WriteOnly);
    const QByteArray data = Bookmark::create(path);
    // Keep the old inode alive elsewhere so the new file cannot reuse its number.
    ASSERT_TRUE(QFile::rename(path, makeFolder("keep") + "/old"));
    // The new file has the recorded path but another inode, and the path decides.
    QFile(path).open(QIODevice::WriteOnly);
    EXPECT_EQ(Bookmark::resolve(data).toStdString(), path.toStdString());
}

TEST(Bookmark, AMissingEntryCannotBeBookmarkedOrResolved)
{
    Error error;
    EXPECT_TRUE(Bookmark::create(testsupport::testHome() + "/missing", &error).isEmpty());
    EXPECT_EQ(error.code, FileErrorCode::ReadNoSuchFile);

    const QString folder = makeFolder("gone");
    const QByteArray data = Bookmark::create(folder);
    ASSERT_TRUE(QDir(folder).removeRecursively());
    // Cleared so that the code checked below can only come from resolve, not from the failed
    // create above.
    error = Error();
    EXPECT_TRUE(Bookmark::resolve(data, &error).isEmpty());
    EXPECT_EQ(error.code, FileErrorCode::ReadNoSuchFile);
}

TEST(Bookmark, DataThatIsNotABookmarkIsRefused)
{
    QCborMap newer;
    newer.insert(QStringLiteral("version"), 2);
    newer.insert(QStringLiteral("path"), QByteArray("/"));
    QCborMap relative;
    relative.insert(QStringLiteral("version"), 1);
    relative.insert(QStringLiteral("path"), QByteArray("relative"));
    QCborMap textPath;
    textPath.insert(QStringLiteral("version"), 1);
    textPath.insert(QStringLiteral("path"), QStringLiteral("/"));
    // From no data, through bytes that are not a whole CBOR item, to well-formed CBOR of the wrong
    // shape. "garbage" is cut short, for instance: its first byte announces a text of seven bytes
    // and six follow.
    const QByteArray cases[]
        = { QByteArray(), QByteArray("garbage"), QByteArray(1, '\xff'), newer.toCborValue().toCbor(),
              relative.toCborValue().toCbor(), textPath.toCborValue().toCbor(), QCborValue(42).toCbor() };
    for (const QByteArray &data : cases) {
        Error error;
        EXPECT_TRUE(Bookmark::resolve(data, &error).isEmpty()) << data.toHex().toStdString();
        EXPECT_FALSE(error.isNull()) << data.toHex().toStdString();
    }
}

TEST(Bookmark, AccessIsCountedPerPath)
{
    const QString path = testsupport::testHome() + "/granted";
    EXPECT_TRUE(Bookmark::startAccessingSecurityScopedResource(path));
    EXPECT_TRUE(Bookmark::startAccessingSecurityScopedResource(path));
    EXPECT_EQ(Bookmark::accessCount(path), 2);
    Bookmark::stopAccessingSecurityScopedResource(path);
    EXPECT_EQ(Bookmark::accessCount(path), 1);
    Bookmark::stopAccessingSecurityScopedResource(path);
    // One stop more than there were starts: the count must stay at 0 and not reach -1, or the next
    // start would leave the path at 0.
    Bookmark::stopAccessingSecurityScopedResource(path);
    EXPECT_EQ(Bookmark::accessCount(path), 0);
    EXPECT_FALSE(Bookmark::startAccessingSecurityScopedResource(QString()));
}

namespace {

// The record of a bookmark of an existing file, to be spoiled one way at a time.
struct RecordOfExistingFile
{
    RecordOfExistingFile()
    {
        path = testsupport::testHome() + "/present.txt";
        QFile(path).open(QIODevice::WriteOnly);
        data = Bookmark::create(path);
        // A bookmark is wrapped in a tag, which has to come off before the map can be read;
        // encoded() puts it back.
        map = QCborValue::fromCbor(data).taggedValue().toMap();
    }
    QString path;
    QByteArray data;
    QCborMap map;
};

// Wraps the map in the self-describing CBOR tag as a bookmark has it, so that a spoiled record
// differs in its fields and not in its wrapping. The tag takes three bytes, which the
// map_cut_short case counts on.
QByteArray encoded(const QCborMap &map)
{
    return QCborValue(QCborKnownTags::Signature, map).toCbor();
}

struct HostileCase
{
    const char *name;
    // A function rather than finished bytes, because the table is built before any test runs, when
    // the file the record describes does not exist yet.
    std::function<QByteArray(const RecordOfExistingFile &)> data;
};

// GoogleTest finds this by its name and the argument's type, and prints the case's name instead of
// the raw bytes of the struct.
void PrintTo(const HostileCase &c, std::ostream *os)
{
    *os << c.name;
}

// The record with one field replaced (or removed, for an undefined value).
std::function<QByteArray(const RecordOfExistingFile &)> withField(const char *key, const QCborValue &value)
{
    // Only the pointer to the key is captured, so the key must outlive the table, as a string
    // literal does. The map is copied, leaving the record as it was.
    return [key, value](const RecordOfExistingFile &r) {
        QCborMap map = r.map;
        if (value.isUndefined())
            map.remove(QString::fromLatin1(key));
        else
            map.insert(QString::fromLatin1(key), value);
        return encoded(map);
    };
}

const double kInfinity = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

const HostileCase kHostileCases[] = {
    { "truncated_map", [](const RecordOfExistingFile &) { return QByteArray::fromHex("a261610100"); } },
    { "trailing_bytes", [](const RecordOfExistingFile &r) { return r.data + QByteArray(1, '\0'); } },
    { "map_cut_short",
        [](const RecordOfExistingFile &r) {
            // One pair more announced than present: the record ends in the middle of the map.
            QByteArray bytes = encoded(r.map);
            const qsizetype header = 3; // after the three bytes of the self-describing tag
            // A small CBOR map keeps its number of pairs in the low bits of its first byte, so
            // adding one announces one pair more: six pairs, 0xa6, would become seven, 0xa7. This
            // holds while the map has fewer than 23 pairs.
            bytes[header] = char(bytes.at(header) + 1);
            return bytes;
        } },
    { "version_as_float", withField("version", 1.0) },
    { "version_as_text", withField("version", QStringLiteral("1")) },
    { "device_infinite", withField("device", kInfinity) },
    { "device_nan", withField("device", kNaN) },
    { "device_missing", withField("device", QCborValue()) },
    { "inode_negative_infinity", withField("inode", -kInfinity) },
    { "inode_fraction", withField("inode", 3.5) },
    { "inode_as_text", withField("inode", QStringLiteral("12")) },
    { "path_with_nul",
        [](const RecordOfExistingFile &r) {
            QCborMap map = r.map;
            // The length is given because the text starts with a NUL, where a plain C string would
            // end: one NUL and ten characters make 11.
            map.insert(QStringLiteral("path"), QFile::encodeName(r.path) + QByteArray("\0/../../etc", 11));
            return encoded(map);
        } },
    { "volume_uuid_as_number", withField("volumeUUID", 5) },
    { "path_in_file_system_with_nul", withField("pathInFileSystem", QByteArray("/a\0b", 4)) },
    { "path_in_file_system_relative", withField("pathInFileSystem", QByteArray("a")) },
};

class HostileBookmark : public ::testing::TestWithParam<HostileCase>
{
};

} // namespace

TEST_P(HostileBookmark, IsRefusedWhole)
{
    const RecordOfExistingFile record;
    // The unspoiled record must resolve first; otherwise a refusal below would say nothing about
    // the spoiled part.
    ASSERT_EQ(Bookmark::resolve(record.data).toStdString(), record.path.toStdString());
    const QByteArray data = GetParam().data(record);
    Error error;
    EXPECT_EQ(Bookmark::resolve(data, &error).toStdString(), "") << data.toHex().toStdString();
    EXPECT_FALSE(error.isNull());
}

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Bookmark, HostileBookmark, ::testing::ValuesIn(kHostileCases),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Bookmark, APathInsideItsVolumeNeverLeavesTheMountPoint)
{
    // A fixture volume mounted at <home>/volume, found by its UUID; beside it, outside, a file.
    const QString home = testsupport::testHome();
    QDir().mkpath(home + "/volume");
    QDir().mkpath(home + "/disk/by-uuid");
    QFile(home + "/outside").open(QIODevice::WriteOnly);
    ASSERT_EQ(::symlink("/dev/null", QFile::encodeName(home + "/disk/by-uuid/12ab-34cd").constData()), 0);
    QFile table(home + "/mountinfo");
    ASSERT_TRUE(table.open(QIODevice::WriteOnly));
    table.write("27 1 254:0 / / rw - ext4 /dev/vda rw\n40 27 8:17 / " + QFile::encodeName(home)
        + "/volume rw - vfat /dev/null rw\n");
    // Closing writes out what QFile still buffers; the VolumeService below would otherwise find an
    // empty table.
    table.close();
    const VolumeService volumes(VolumeSources { home + "/mountinfo", home + "/disk", "/home/user" });
    // Makes sure that the volume is known, so the refusals below are not merely a failed lookup.
    // The UUID is asked for in upper case while the link's name is in lower case.
    ASSERT_TRUE(volumes.volumeWithUUID("12AB-34CD").isValid());

    QCborMap map;
    map.insert(QStringLiteral("version"), 1);
    // Nothing exists at this path, so only the volume's UUID and the path inside it can lead
    // anywhere.
    map.insert(QStringLiteral("path"), QByteArray("/gone/elsewhere"));
    map.insert(QStringLiteral("device"), 1);
    map.insert(QStringLiteral("inode"), 2);
    map.insert(QStringLiteral("volumeUUID"), QStringLiteral("12AB-34CD"));
    // Joined to the mount point, both lead to <home>/outside: the first steps up once from the
    // volume, the second enters "sub" and steps up twice. That file exists, so the refusal cannot
    // come from a missing file.
    for (const QByteArray &inside : { QByteArray("/../outside"), QByteArray("/sub/../../outside") }) {
        map.insert(QStringLiteral("pathInFileSystem"), inside);
        Error error;
        EXPECT_EQ(Bookmark::resolve(encoded(map), volumes, &error).toStdString(), "") << inside.toStdString();
        EXPECT_FALSE(error.isNull());
    }
    // The same record inside the volume resolves there.
    QFile(home + "/volume/inside").open(QIODevice::WriteOnly);
    map.insert(QStringLiteral("pathInFileSystem"), QByteArray("/inside"));
    EXPECT_EQ(Bookmark::resolve(encoded(map), volumes).toStdString(), (home + "/volume/inside").toStdString());
}
