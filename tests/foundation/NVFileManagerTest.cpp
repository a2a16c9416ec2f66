/*
 * Exercises extended attributes, the making of unique folders, two system paths and the
 * path-string helpers. Attribute tests go through NVFileManager on one side and through getfattr
 * or the raw xattr calls on the other, so a mistake shared by its reader and writer would still
 * show. They run in a folder that takes user attributes and are skipped where there is none. The
 * folder tests work below the test home, and the string helpers are checked against tables of
 * inputs and expected answers.
 */
#include "foundation/NVFileManager.h"
#include "FileSystemFixtures.h"
#include "foundation/NVStringAdditions.h"
#include "platform/system/AppFolders.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cstdlib>
#include <pwd.h>

using namespace fsfixtures;

namespace {

// The attribute as getfattr reads it, in hex ("0x..."), or empty when getfattr finds none.
QByteArray getfattrHex(const QString &path, const QByteArray &name)
{
    bool ok = false;
    // `-h` reads a link itself instead of its target, and hex output keeps values with zero bytes
    // on one readable line.
    const QByteArray out = runTool("getfattr", { "-h", "-e", "hex", "-n", QString::fromLatin1(name), path }, &ok);
    if (!ok)
        return QByteArray();
    // The output also has a line naming the file, so the attribute's own line is searched for. For
    // `user.x=0x6162` the answer is `0x6162`, since the name and the equals sign are cut off.
    for (const QByteArray &line : out.split('\n')) {
        if (line.startsWith(name + "="))
            return line.mid(name.size() + 1);
    }
    return QByteArray();
}

class ExtendedAttributes : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!hasTool("getfattr"))
            GTEST_SKIP() << "getfattr (package attr) is not installed";
        folder = metadataCapableFolder();
        if (folder.isEmpty())
            GTEST_SKIP() << "no file system here takes user extended attributes";
        file = folder + "/file";
        writeFile(file, "content");
    }

    QString folder;
    QString file;
};

} // namespace

TEST(ExtendedAttributeName, KeysGoIntoTheUserNamespaceAndOthersAreRefused)
{
    // A key outside the known namespaces gets the prefix `user.`, and one that already has it
    // stays as it is. Keys in `security.`, `system.` and `trusted.` give an empty name, as do an
    // empty and a null key.
    const struct
    {
        const char *key;
        QByteArray name;
    } cases[] = {
        { "com.apple.FinderInfo", "user.com.apple.FinderInfo" },
        { "com.apple.metadata:_kMDItemUserTags", "user.com.apple.metadata:_kMDItemUserTags" },
        { "user.already", "user.already" },
        { "security.selinux", "" },
        { "system.posix_acl_access", "" },
        { "trusted.overlay.opaque", "" },
        { "", "" },
        { nullptr, "" },
    };
    for (const auto &c : cases)
        EXPECT_EQ(NVFileManager::extendedAttributeName(c.key), c.name) << (c.key ? c.key : "(null)");
}

TEST_F(ExtendedAttributes, ValueRoundTripsAndIsWhatTheSystemToolsSee)
{
    // Zero bytes inside the value and a last byte above 127 show that it is handled by length:
    // treated as a C string it would end after `T`, one byte instead of 32.
    QByteArray value(32, '\0');
    value[0] = 'T';
    value[31] = '\xff';
    NVFileManager::setExternalAttributeValueforItemAtPath(file, "com.apple.FinderInfo", value);
    EXPECT_EQ(getfattrHex(file, "user.com.apple.FinderInfo"), "0x" + value.toHex());
    EXPECT_EQ(NVFileManager::externalAttributeValueforItemAtPath(file, "com.apple.FinderInfo"), value);

    // Replacing with a shorter value leaves no bytes of the old one.
    NVFileManager::setExternalAttributeValueforItemAtPath(file, "com.apple.FinderInfo", "ab");
    EXPECT_EQ(NVFileManager::externalAttributeValueforItemAtPath(file, "com.apple.FinderInfo"), QByteArray("ab"));
}

TEST_F(ExtendedAttributes, MissingEmptyAndUnreadableAttributesAreNull)
{
    // Made with the raw call because the setter under test writes nothing for empty bytes. Reading
    // it gives null, so a caller cannot tell an empty attribute from a missing one.
    ASSERT_EQ(::setxattr(QFile::encodeName(file).constData(), "user.empty", "", 0, 0), 0);
    EXPECT_TRUE(NVFileManager::externalAttributeValueforItemAtPath(file, "empty").isNull());
    EXPECT_TRUE(NVFileManager::externalAttributeValueforItemAtPath(file, "missing").isNull());
    EXPECT_TRUE(NVFileManager::externalAttributeValueforItemAtPath(folder + "/nothing", "missing").isNull());
    EXPECT_TRUE(NVFileManager::externalAttributeValueforItemAtPath(file, "security.selinux").isNull());
}

TEST_F(ExtendedAttributes, EmptyBytesWriteNothing)
{
    // The first value is a null array and the second an empty one that is not null; neither may
    // create the attribute.
    NVFileManager::setExternalAttributeValueforItemAtPath(file, "com.apple.ResourceFork", QByteArray());
    NVFileManager::setExternalAttributeValueforItemAtPath(file, "com.apple.ResourceFork", QByteArray(""));
    EXPECT_EQ(::getxattr(QFile::encodeName(file).constData(), "user.com.apple.ResourceFork", nullptr, 0), -1);
    // ENODATA says that the attribute is absent, as opposed to a missing file or a file system
    // without attributes.
    EXPECT_EQ(errno, ENODATA);
}

TEST_F(ExtendedAttributes, AFinalSymbolicLinkIsNotFollowed)
{
    const QString link = folder + "/link";
    ASSERT_TRUE(makeLink("file", link));
    // The two directions use different attributes: reading through the link would return `target`,
    // and writing through it would leave a resource fork on the file.
    NVFileManager::setExternalAttributeValueforItemAtPath(file, "com.apple.FinderInfo", "target");
    NVFileManager::setExternalAttributeValueforItemAtPath(link, "com.apple.ResourceFork", "through link");

    EXPECT_TRUE(NVFileManager::externalAttributeValueforItemAtPath(link, "com.apple.FinderInfo").isNull());
    EXPECT_TRUE(getfattrHex(file, "user.com.apple.ResourceFork").isEmpty());
}

TEST(UniqueDirectory, WithoutCreateOnlyAnswersAFreshUUIDPath)
{
    // Two levels that do not exist yet, so the last check can tell that not even the upper one was
    // made.
    const QString parent = testsupport::testHome() + "/unique/deeper";
    const QString first = NVFileManager::createUniqueDirectoryAtPath(parent, false);
    const QString second = NVFileManager::createUniqueDirectoryAtPath(parent + "/", false);
    // Only upper-case hex digits match, in groups of 8, 4, 4, 4 and 12.
    const QRegularExpression uuid("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$");
    EXPECT_TRUE(first.startsWith(parent + "/"));
    EXPECT_TRUE(uuid.match(first.section('/', -1)).hasMatch()) << first.toStdString();
    EXPECT_TRUE(second.startsWith(parent + "/") && uuid.match(second.section('/', -1)).hasMatch());
    EXPECT_NE(first, second);
    EXPECT_FALSE(QFileInfo::exists(testsupport::testHome() + "/unique"));
}

TEST(UniqueDirectory, CreatesPrivateFoldersAndLeavesExistingParentsAlone)
{
    const QString existing = testsupport::testHome() + "/shared";
    makeDir(existing, 0755);
    // Called without the second argument, which creates the folder. `.NSETemp` does not exist
    // either, so both new levels have to end up with mode 0700, while `existing` keeps its 0755.
    const QString made = NVFileManager::createUniqueDirectoryAtPath(existing + "/.NSETemp");
    ASSERT_FALSE(made.isEmpty());
    for (const QString &path : { made, existing + "/.NSETemp" }) {
        struct stat st;
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u) << path.toStdString();
    }
    struct stat st;
    ::stat(QFile::encodeName(existing).constData(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST(UniqueDirectory, AnswersNothingWhenTheFolderCannotBeMade)
{
    const QString file = testsupport::testHome() + "/plain";
    writeFile(file);
    // A plain file cannot hold entries, so making a folder in it or further below fails, and an
    // empty path is how the caller learns of it.
    EXPECT_TRUE(NVFileManager::createUniqueDirectoryAtPath(file).isEmpty());
    EXPECT_TRUE(NVFileManager::createUniqueDirectoryAtPath(file + "/below").isEmpty());
}

TEST(SystemPaths, LibraryIsTheApplicationsPrivateFolder)
{
    const QUrl library = NVFileManager::userLibraryURL();
    ASSERT_TRUE(library.isLocalFile());
    EXPECT_EQ(library.toLocalFile(), platform::AppFolders::libraryFolder());
    EXPECT_TRUE(library.toLocalFile().startsWith(testsupport::testHome() + "/"));
}

TEST(SystemPaths, HomeDirComesFromThePasswordDatabaseNotTheEnvironment)
{
    const struct passwd *entry = ::getpwuid(::getuid());
    ASSERT_NE(entry, nullptr);
    // Copied into a QString at once, because `getpwuid` may reuse its storage on the next call.
    const QString expected = QFile::decodeName(entry->pw_dir);
    // If both homes were the same, the test could not tell which source the answer came from.
    ASSERT_NE(expected, testsupport::testHome());
    EXPECT_EQ(NVFileManager::homeDir(), expected);
    ::setenv("HOME", "/elsewhere", 1);
    EXPECT_EQ(NVFileManager::homeDir(), expected);
}

TEST(StringAdditions, IsSubpathOfComparesWholeComponents)
{
    // `/a/bc` begins with the text `/a/b` but is not inside it, so a plain prefix test would fail
    // here. A folder contains itself, and a slash at its end makes no difference. Below `/`, the
    // table accepts `relative/x` but not the bare name `plain`.
    const struct
    {
        const char *path;
        const char *folder;
        bool expected;
    } cases[] = {
        { "/a/b", "/a/b", true },
        { "/a/b/c", "/a/b", true },
        { "/a/bc", "/a/b", false },
        { "/a", "/a/b", false },
        { "/a/b/c", "/a/b/", true },
        { "/x", "/", true },
        { "relative/x", "/", true },
        { "plain", "/", false },
        { "p/q", "p", true },
    };
    for (const auto &c : cases)
        EXPECT_EQ(NVString::isSubpathOf(c.path, c.folder), c.expected) << c.path << " in " << c.folder;
}

TEST(StringAdditions, FirstPathComponent)
{
    // An absolute path answers `/` itself, and a name without a slash is its own first component.
    const struct
    {
        const char *path;
        const char *expected;
    } cases[] = { { "p/q", "p" }, { "/a/b", "/" }, { "", "" }, { "name", "name" }, { "p//q", "p" } };
    for (const auto &c : cases)
        EXPECT_EQ(NVString::firstPathComponent(c.path), QString(c.expected)) << c.path;
}

TEST(StringAdditions, LastPathComponentAndWhatIsLeft)
{
    // A slash at the end of the path is ignored, and the root has an empty last component and
    // stays `/`. Only one separator goes with the last component, so `/a//b` leaves `/a/`.
    const struct
    {
        const char *path;
        const char *last;
        const char *rest;
    } cases[] = { { "/a/b/c", "c", "/a/b" }, { "/a/b/c/", "c", "/a/b" }, { "/a", "a", "/" }, { "/", "", "/" },
        { "/a//b", "b", "/a/" } };
    for (const auto &c : cases) {
        EXPECT_EQ(NVString::lastPathComponent(c.path), QString(c.last)) << c.path;
        EXPECT_EQ(NVString::deletingLastPathComponent(c.path), QString(c.rest)) << c.path;
    }
}
