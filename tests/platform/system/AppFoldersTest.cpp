/*
 * Checks on real folders under the test home that the library and temporary folders, and those
 * ensurePrivateFolder makes or finds, end with mode 0700, and that a folder made is flushed
 * through its parent. Modes are read back from the disk, and flushes are recorded by an observer
 * set for one test and taken off before the locals it captures go.
 */
#include "platform/system/AppFolders.h"
#include "platform/core/DurableSteps.h"
#include "TestSupport.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace platform;

namespace {
mode_t modeOf(const QString &path)
{
    struct stat st
    {
    };
    ::stat(QFile::encodeName(path).constData(), &st);
    // Drops the file type but keeps the set-ID and sticky bits, so a comparison with 0700 also
    // fails on a stray special bit.
    return st.st_mode & 07777;
}
} // namespace

TEST(AppFolders, LibraryAndTemporaryRootArePrivateFoldersUnderHome)
{
    const QString home = testsupport::testHome();
    const QString library = AppFolders::libraryFolder();
    const QString temp = AppFolders::temporaryRoot();
    EXPECT_TRUE(library.startsWith(home + "/")) << library.toStdString();
    EXPECT_TRUE(temp.startsWith(home + "/")) << temp.toStdString();
    EXPECT_TRUE(temp.endsWith("/Temp"));
    EXPECT_EQ(modeOf(library), 0700u);
    EXPECT_EQ(modeOf(temp), 0700u);
}

TEST(AppFolders, EnsurePrivateFolderNarrowsAnExistingFolderAndRefusesFiles)
{
    const QString dir = testsupport::testHome() + "/open";
    ASSERT_EQ(::mkdir(QFile::encodeName(dir).constData(), 0755), 0);
    EXPECT_TRUE(AppFolders::ensurePrivateFolder(dir + "/a/b"));
    EXPECT_EQ(modeOf(dir + "/a"), 0700u);
    EXPECT_TRUE(AppFolders::ensurePrivateFolder(dir));
    EXPECT_EQ(modeOf(dir), 0700u);

    QFile file(dir + "/file");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // A plain file where the folder should be, then as its parent: neither can become a folder.
    EXPECT_FALSE(AppFolders::ensurePrivateFolder(dir + "/file"));
    EXPECT_FALSE(AppFolders::ensurePrivateFolder(dir + "/file/sub"));
}

// Each folder made is on the disk before anything goes into it: the folder holding it is flushed, from the outermost
// made to the innermost; a folder that was there costs no flush, and a flush that fails fails the call.
TEST(AppFolders, EnsurePrivateFolderFlushesTheFolderHoldingEachFolderItMakes)
{
    const QString base = testsupport::testHome() + QStringLiteral("/durable");
    ASSERT_TRUE(QDir().mkpath(base));
    QStringList flushed;
    int failWith = 0;
    platform::setDurableStepObserver([&](const QByteArray &path) {
        flushed << QFile::decodeName(path);
        // The answer stands for the outcome of the flush: 0 lets it pass, an errno value makes it
        // fail.
        return failWith;
    });
    EXPECT_TRUE(AppFolders::ensurePrivateFolder(base + QStringLiteral("/a/b/c")));
    EXPECT_EQ(flushed, (QStringList { base, base + QStringLiteral("/a"), base + QStringLiteral("/a/b") }));
    flushed.clear();
    EXPECT_TRUE(AppFolders::ensurePrivateFolder(base + QStringLiteral("/a/b/c")));
    EXPECT_EQ(flushed, QStringList());
    failWith = EIO;
    EXPECT_FALSE(AppFolders::ensurePrivateFolder(base + QStringLiteral("/a/b/d")));
    platform::setDurableStepObserver(nullptr);
    EXPECT_EQ(flushed, QStringList { base + QStringLiteral("/a/b") });
}
