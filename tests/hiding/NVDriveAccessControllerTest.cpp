#include "hiding/NVDriveAccessController.h"
#include "../foundation/FileSystemFixtures.h"
#include "FakeShellServices.h"
#include "TestSupport.h"
#include "platform/system/AppFolders.h"
#include "platform/system/UserDefaults.h"
#include "vault/archive/PropertyList.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

class DriveAccess : public ::testing::Test
{
protected:
    void SetUp() override
    {
        home = testsupport::testHome();
        QDir().mkpath(home + "/docs/inner");
        QDir().mkpath(home + "/docs-old");
    }

    QString grantsFile() const { return platform::AppFolders::libraryFolder() + "/Preferences/marks.plist"; }

    QString home;
    FakeShellServices shell;
};

} // namespace

// A folder this process may write is granted without a question, and the grant is recorded as a confirmed one
// is: it covers everything below the folder (not a sibling with the same prefix) and a later start reads it.
TEST_F(DriveAccess, AFolderGrantCoversEverythingBelowItButNotASiblingWithTheSamePrefix)
{
    NVDriveAccessController controller;
    EXPECT_TRUE(controller.hasAccessToURL(home + "/docs", true));
    EXPECT_EQ(shell.calls(), QStringList());

    EXPECT_TRUE(controller.hasAccessToURL(home + "/docs/inner", false));
    EXPECT_TRUE(controller.hasAccessToURL(home + "/docs/inner/new", false));
    EXPECT_FALSE(controller.hasAccessToURL(home + "/docs-old", false));
    EXPECT_EQ(shell.calls(), QStringList());

    // Stored as an XML property list of bookmark data, which a new controller starts access to.
    QFile file(grantsFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const auto list = PropertyList::read(file.readAll());
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(list->format, PropertyList::Format::XML);
    ASSERT_EQ(list->value.toList().size(), 1);
    EXPECT_EQ(QFile::permissions(grantsFile()) & 0x0077, 0); // no group or other bits

    NVDriveAccessController later;
    later.startAccess();
    EXPECT_TRUE(later.isAccessing());
    EXPECT_TRUE(later.hasAccessToURL(home + "/docs/inner", false));
    EXPECT_FALSE(later.hasAccessToURL(home + "/docs-old", false));
}

TEST_F(DriveAccess, AWholeDiskGrantAnswersAtOnceAndReplacesTheFolderGrantsForGood)
{
    {
        NVDriveAccessController controller;
        shell.folderAnswers = { QStringLiteral("/") };
        ASSERT_TRUE(controller.hasAccessToURL(home + "/docs", true));
        ASSERT_TRUE(QFile::exists(grantsFile()));
        ASSERT_TRUE(controller.hasAccessToURL(QStringLiteral("/"), true));
        EXPECT_TRUE(controller.rootAccess());
        EXPECT_FALSE(QFile::exists(grantsFile()));
        EXPECT_EQ(shell.calls(), QStringList { "grant panel: / [Grant Access]" });
    }
    EXPECT_FALSE(platform::UserDefaults::standardUserDefaults().dataForKey("NVDriveBookmarkData").isEmpty());

    const int before = shell.calls().size();
    NVDriveAccessController later;
    EXPECT_TRUE(later.rootAccess());
    EXPECT_TRUE(later.bookmarksStorageURL().isEmpty());
    later.startAccess();
    EXPECT_TRUE(later.isAccessing());
    EXPECT_EQ(later.rootURL(), QStringLiteral("/"));
    EXPECT_TRUE(later.hasAccessToURL(home + "/anything/new", false));
    EXPECT_EQ(shell.calls().size(), before);
}

// Which question is asked, and which place the panel allows, for each way of asking; every question is cancelled.
// A folder asked for an item and a volume asked for a new vault are never a question: this process may write them,
// so the grant is implied.
TEST_F(DriveAccess, EachRequestAsksTheRightQuestionAndLimitsThePanelToTheRightPlace)
{
    const struct
    {
        const char *name;
        std::function<bool(NVDriveAccessController &)> request;
        bool granted;
        QStringList calls;
    } cases[] = {
        { "root", [](NVDriveAccessController &c) { return c.hasAccessToURL("/", true); }, false,
            { "grant panel: / [Grant Access]" } },
        { "drive", [&](NVDriveAccessController &c) { return c.askDriveAccess(home + "/docs"); }, true, {} },
        { "folder", [&](NVDriveAccessController &c) { return c.hasAccessToURL(home + "/docs", true); }, true, {} },
        { "folder, as the errors handler asks",
            [&](NVDriveAccessController &c) { return c.hasAccessToURL(home + "/docs", true, false, {}, {}); }, true,
            {} },
        { "no asking", [&](NVDriveAccessController &c) { return c.hasAccessToURL(home + "/docs", false); }, false, {} },
    };
    for (const auto &c : cases) {
        QFile::remove(grantsFile());
        FakeShellServices fresh; // cancels everything
        NVDriveAccessController controller;
        EXPECT_EQ(c.request(controller), c.granted) << c.name;
        EXPECT_EQ(fresh.calls(), c.calls) << c.name;
    }
}

TEST_F(DriveAccess, APanelConfirmingAnotherPlaceGrantsNothing)
{
    NVDriveAccessController controller;
    shell.folderAnswers = { home + "/docs-old" };
    EXPECT_FALSE(controller.askRootAccess());
    EXPECT_FALSE(controller.rootAccess());
    EXPECT_EQ(shell.calls(), QStringList { "grant panel: / [Grant Access to Your Drive]" });
    EXPECT_FALSE(QFile::exists(grantsFile()));
}

TEST_F(DriveAccess, ASecondStartChangesNothing)
{
    NVDriveAccessController controller;
    ASSERT_TRUE(controller.hasAccessToURL(home + "/docs", true));
    NVDriveAccessController later;
    later.startAccess();
    ASSERT_TRUE(later.isAccessing());
    QFile::remove(grantsFile());
    later.startAccess();
    EXPECT_TRUE(later.hasAccessToURL(home + "/docs/inner", false));
}

TEST_F(DriveAccess, AHostileGrantsFileGivesNoGrants)
{
    platform::AppFolders::ensurePrivateFolder(platform::AppFolders::libraryFolder() + "/Preferences");
    const QStringList hostile = { "/dev/zero", "/proc/self/status" };
    for (const QString &target : hostile) {
        QFile::remove(grantsFile());
        ASSERT_TRUE(fsfixtures::makeLink(target, grantsFile()));
        NVDriveAccessController controller;
        controller.startAccess();
        EXPECT_FALSE(controller.isAccessing()) << target.toStdString();
        EXPECT_FALSE(controller.hasAccessToURL(home + "/docs", false));
    }
}

// Linux has no sandbox: a place the running user cannot write is never answered as accessible, whatever
// is granted, and nobody is asked for a grant that could not help; a place it can write (a folder, a volume for a
// vault) is granted without a question and recorded.
TEST_F(DriveAccess, APlaceTheFileSystemRefusesIsNeverAccessible)
{
    fsfixtures::makeDir(home + "/locked", 0755);
    QDir().mkpath(home + "/open");
    ::chmod(QFile::encodeName(home).constData(), 0755);
    ::chmod(QFile::encodeName(home + "/open").constData(), 0777);
    bool dropped = false;
    const QByteArray answers = fsfixtures::runAsOrdinaryUser(
        [&] {
            QByteArray out;
            out += NVDriveAccessController::fileSystemAllowsWriting(home + "/locked/new/file") ? '1' : '0';
            out += NVDriveAccessController::fileSystemAllowsWriting(home + "/open/new/file") ? '1' : '0';
            NVDriveAccessController controller;
            out += controller.hasAccessToURL(home + "/locked", true) ? '1' : '0';
            out += controller.hasAccessToURL(home + "/open", true) ? '1' : '0';
            out += controller.hasAccessToURL(home + "/open/inner", false) ? '1' : '0';
            NVDriveAccessController volumes;
            out += volumes.askDriveAccess(home + "/locked") ? '1' : '0';
            out += volumes.askDriveAccess(home + "/open") ? '1' : '0';
            out += ' ' + shell.calls().join('|').toUtf8();
            return out;
        },
        &dropped);
    if (!dropped)
        GTEST_SKIP() << "cannot run as an ordinary user here";
    // locked: no, without a question; open: yes, without one, and kept; the same for a volume asked for a vault
    EXPECT_EQ(answers, QByteArray("0101101 "));
}
