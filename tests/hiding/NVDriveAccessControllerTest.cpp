#include "hiding/NVDriveAccessController.h"
#include "../foundation/FileSystemFixtures.h"
#include "FakeShellServices.h"
#include "TestSupport.h"
#include "platform/system/AppFolders.h"
#include "platform/system/UserDefaults.h"
#include "vault/PropertyList.h"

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

TEST_F(DriveAccess, AFolderGrantCoversEverythingBelowItButNotASiblingWithTheSamePrefix)
{
    NVDriveAccessController controller;
    shell.accessAnswers = { 0 }; // "Grant Access to Folder"
    shell.folderAnswers = { home + "/docs" };
    EXPECT_TRUE(controller.hasAccessToURL(home + "/docs", true));
    EXPECT_EQ(shell.calls(),
        QStringList({ "ask access: " + home + "/docs", "grant panel: " + home + "/docs [Grant Access]" }));

    EXPECT_TRUE(controller.hasAccessToURL(home + "/docs/inner", false));
    EXPECT_TRUE(controller.hasAccessToURL(home + "/docs/inner/new", false));
    EXPECT_FALSE(controller.hasAccessToURL(home + "/docs-old", false));
    EXPECT_EQ(shell.calls().size(), 2);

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
        shell.accessAnswers = { 0, 1 };
        shell.folderAnswers = { home + "/docs", QStringLiteral("/") };
        ASSERT_TRUE(controller.hasAccessToURL(home + "/docs", true));
        ASSERT_TRUE(QFile::exists(grantsFile()));
        ASSERT_TRUE(controller.hasAccessToURL(home + "/docs-old", true));
        EXPECT_TRUE(controller.rootAccess());
        EXPECT_FALSE(QFile::exists(grantsFile()));
        EXPECT_EQ(shell.calls().last(), "grant panel: / [Grant Access]");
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

// Which question is asked, and which place the panel allows, for each way of asking.
TEST_F(DriveAccess, EachRequestAsksTheRightQuestionAndLimitsThePanelToTheRightPlace)
{
    const struct
    {
        const char *name;
        std::function<bool(NVDriveAccessController &)> request;
        QStringList calls;
    } cases[] = {
        { "root", [](NVDriveAccessController &c) { return c.hasAccessToURL("/", true); },
            { "grant panel: / [Grant Access]" } },
        { "drive", [&](NVDriveAccessController &c) { return c.askDriveAccess(home + "/docs"); },
            { "grant panel: " + home + "/docs [Grant Access] {Please grant access to the volume to create vault.}" } },
        { "folder, cancelled alert", [&](NVDriveAccessController &c) { return c.hasAccessToURL(home + "/docs", true); },
            { "ask access: " + home + "/docs" } },
        { "no asking", [&](NVDriveAccessController &c) { return c.hasAccessToURL(home + "/docs", false); }, {} },
    };
    for (const auto &c : cases) {
        FakeShellServices fresh; // cancels everything
        NVDriveAccessController controller;
        EXPECT_FALSE(c.request(controller)) << c.name;
        EXPECT_EQ(fresh.calls(), c.calls) << c.name;
    }
}

TEST_F(DriveAccess, APanelConfirmingAnotherPlaceGrantsNothing)
{
    NVDriveAccessController controller;
    shell.accessAnswers = { 0 };
    shell.folderAnswers = { home + "/docs-old" };
    EXPECT_FALSE(controller.hasAccessToURL(home + "/docs", true));
    EXPECT_FALSE(QFile::exists(grantsFile()));
}

TEST_F(DriveAccess, ASecondStartChangesNothing)
{
    NVDriveAccessController controller;
    shell.accessAnswers = { 0 };
    shell.folderAnswers = { home + "/docs" };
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
// is granted, and nobody is asked for a grant that could not help.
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
            return out;
        },
        &dropped);
    if (!dropped)
        GTEST_SKIP() << "cannot run as an ordinary user here";
    EXPECT_EQ(answers, QByteArray("01")); // locked: no; open: yes
}
