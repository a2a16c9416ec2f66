/*
 * Checks that a path turned into bookmark bytes leads back to the right entry after the disk has
 * changed. The path tests create real entries under the test's HOME, call create(), then rename,
 * replace or delete the entry and compare what resolve() answers. Failure shows as an empty
 * result, with the reason in the optional Error. Access counting is tested apart, as it works on
 * plain paths and needs no bookmark.
 */
#include "platform/system/Bookmark.h"
#include "TestSupport.h"
#include "platform/core/Error.h"

#include <QCborMap>
#include <QCborValue>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace platform;

namespace {

// Also creates missing parent folders. Tests compare the returned string with a resolved path
// character by character, so `name` must be clean and have no trailing slash.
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
    // The old path no longer exists after this, so a bookmark that remembered only the path could
    // not be resolved.
    ASSERT_TRUE(QDir().rename(folder, after));
    EXPECT_EQ(Bookmark::resolve(data).toStdString(), after.toStdString());
}

TEST(Bookmark, AReplacedEntryResolvesToWhatIsThereNow)
{
    const QString path = testsupport::testHome() + "/file";
    QFile(path).open(QIODevice::WriteOnly);
    const QByteArray data = Bookmark::create(path);
    // Keep the old inode alive elsewhere so the new file cannot reuse its number.
    ASSERT_TRUE(QFile::rename(path, makeFolder("keep") + "/old"));
    // Same path, different inode: here the path decides, whereas after a rename the entry itself
    // does.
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
    // Cleared so that the code checked below cannot be left over from the failed create() above.
    error = Error();
    EXPECT_TRUE(Bookmark::resolve(data, &error).isEmpty());
    EXPECT_EQ(error.code, FileErrorCode::ReadNoSuchFile);
}

// The maps each break one rule: a version other than 1, a path that is not absolute, and a path
// stored as text instead of bytes. The number 42 is valid CBOR but no map. Each input must give
// both an empty path and an error.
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
    const QByteArray cases[]
        = { QByteArray(), QByteArray("garbage"), QByteArray(1, '\xff'), newer.toCborValue().toCbor(),
              relative.toCborValue().toCbor(), textPath.toCborValue().toCbor(), QCborValue(42).toCbor() };
    for (const QByteArray &data : cases) {
        Error error;
        EXPECT_TRUE(Bookmark::resolve(data, &error).isEmpty()) << data.toHex().toStdString();
        EXPECT_FALSE(error.isNull()) << data.toHex().toStdString();
    }
}

// Two starts count 2 and one stop leaves 1. Of the two further stops the second is surplus, and
// the count stays at 0 instead of going negative. The path is never created here, so starting
// access does not require an existing entry, but an empty path is refused.
TEST(Bookmark, AccessIsCountedPerPath)
{
    const QString path = testsupport::testHome() + "/granted";
    EXPECT_TRUE(Bookmark::startAccessingSecurityScopedResource(path));
    EXPECT_TRUE(Bookmark::startAccessingSecurityScopedResource(path));
    EXPECT_EQ(Bookmark::accessCount(path), 2);
    Bookmark::stopAccessingSecurityScopedResource(path);
    EXPECT_EQ(Bookmark::accessCount(path), 1);
    Bookmark::stopAccessingSecurityScopedResource(path);
    Bookmark::stopAccessingSecurityScopedResource(path);
    EXPECT_EQ(Bookmark::accessCount(path), 0);
    EXPECT_FALSE(Bookmark::startAccessingSecurityScopedResource(QString()));
}
