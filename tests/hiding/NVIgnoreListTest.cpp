/*
 * Pins down which paths NVIgnoreList refuses, by asking isSystemFileAtPath about real and invented
 * locations. The first test runs a table against the default resource, mixing places refused with
 * their contents, places refused only by exact path, and the application's own files. The second
 * points the list at a resource that does not exist, then at a real one, to separate the fixed
 * rules from the loaded ones.
 */
#include "hiding/intake/NVIgnoreList.h"
#include "TestSupport.h"
#include "foundation/NVFileManager.h"
#include "platform/system/AppFolders.h"

#include <QCoreApplication>
#include <QStandardPaths>

#include <unistd.h>

#include <gtest/gtest.h>

TEST(IgnoreList, RefusesSystemPlacesAndTheApplicationsOwnButNotTheUsersFiles)
{
    NVIgnoreList list;
    const QString home = NVFileManager::homeDir();
    const QString linkToEtc = testsupport::testHome() + "/etc-link";
    // symlink() fails if the name already exists, so the test home must not hold an etc-link yet.
    // The assertion stops the test here because the link rows below depend on it.
    ASSERT_EQ(::symlink("/etc", linkToEtc.toUtf8().constData()), 0);
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // Rows work in pairs to fix a rule's edge: /usr covers /usr/share/doc/readme, while /tmp is
    // refused but /tmp/report.pdf is not.
    const struct
    {
        QString path;
        bool ignored;
    } cases[] = {
        { "/", true },
        { "/usr", true },
        { "/usr/share/doc/readme", true },
        { "/etc/passwd", true },
        { "/proc/self", true },
        { "/var/lib/dpkg/status", true },
        { "/run", true },
        { "/run/user/1000/bus", true },
        { home, true },
        { home + "/", true },
        { "~", true },
        { "/tmp", true },
        { "/tmp/report.pdf", false }, // inside an exact place: fine
        { home + "/Documents", false },
        { home + "/Documents/tax.pdf", false },
        { "/usrlocal/file", false }, // whole components, not prefixes
        { "/USR/bin", false }, // names are case-sensitive
        { "/Etc", false },
        { "/usr~", false }, // "~" is the home folder only at the start
        { linkToEtc + "/passwd", true }, // tested where it lies
        { linkToEtc, false }, // the link itself is the validator's business
        { "/media/someone", true }, // the folders drives are mounted in
        { "/run/media/someone", true },
        { "/mnt", true },
        { "/media/someone/DRIVE/photo.jpg", false },
        { "/run/media/someone/DRIVE/photo.jpg", false },
        // Always, whatever the resource says.
        { home + "/Documents/Old.qvault", true },
        { home + "/Documents/Old.qvault/Vorudoru", true }, // inside a bundle: the vault's own files
        { home + "/Documents/Old.qvault/tabula", true },
        { home + "/Documents/Old.qvaults/tabula", false },
        { home + "/Documents/notes.QVAULT", false },
        { data + "/Trash/files/x", true },
        { "/media/someone/DRIVE/.Trash-1000/files/x", true },
        { home + "/.Trashy/x", false },
        { platform::AppFolders::libraryFolder() + "/.depot/default.qvault", true },
        { platform::AppFolders::temporaryRoot() + "/X/item", true },
        { QCoreApplication::applicationFilePath(), true },
    };
    // EXPECT keeps going after a mismatch, and the streamed path tells which row failed.
    for (const auto &c : cases)
        EXPECT_EQ(list.isSystemFileAtPath(c.path), c.ignored) << c.path.toStdString();
}

TEST(IgnoreList, AMissingResourceLeavesOnlyTheFixedPlacesAndIsTriedAgain)
{
    NVIgnoreList list;
    list.setResourcePathForTesting(":/no/such/list.plist");
    // /tmp comes from the resource, so it is allowed while that is missing; the .qvault rule still
    // holds.
    EXPECT_FALSE(list.isSystemFileAtPath("/tmp"));
    EXPECT_TRUE(list.isSystemFileAtPath("/home/x/Old.qvault"));
    EXPECT_TRUE(list.ignoreList().isEmpty());
    // The same object is reused, so the earlier failed load must not stick.
    list.setResourcePathForTesting(":/hiding/IgnoreList.plist");
    EXPECT_TRUE(list.isSystemFileAtPath("/tmp"));
}
