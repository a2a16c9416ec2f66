#include "hiding/intake/NVItemValidator.h"
#include "HidingTestSupport.h"
#include "foundation/NVFileManager.h"
#include "hiding/NVDriveAccessController.h"
#include "hiding/vaults/NVVaultManager.h"
#include "platform/system/VolumeService.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace hidingtest;
using fsfixtures::makeDir;
using fsfixtures::writeFile;

namespace {

class ItemValidation : public HidingFixture
{
protected:
    // A validator whose vault is the test vault, except for paths the test routes nowhere.
    NVItemValidator validator()
    {
        return NVItemValidator([this](const QUrl &url, const std::shared_ptr<NVVault> &, bool createIfNeeded) {
            EXPECT_TRUE(createIfNeeded);
            return m_noVault.contains(url.toLocalFile()) ? nullptr : m_vault;
        });
    }

    QStringList acceptedPaths(const NVItemValidator::AcceptedURLs &accepted)
    {
        QStringList paths;
        for (const auto &[vault, urls] : accepted) {
            EXPECT_EQ(vault, m_vault);
            for (const QUrl &url : urls)
                paths << url.toLocalFile();
        }
        return paths;
    }

    static QList<QUrl> urls(const QStringList &paths)
    {
        QList<QUrl> list;
        for (const QString &path : paths)
            list << QUrl::fromLocalFile(path);
        return list;
    }

    QString file(const QString &relative)
    {
        const QString path = m_area + '/' + relative;
        QDir().mkpath(QFileInfo(path).path());
        writeFile(path, "contents");
        return path;
    }

    QStringList m_noVault;
};

} // namespace

// Each URL alone: the alert it gets, or "" when it is accepted.
TEST_F(ItemValidation, SortsEachURLIntoTheFirstClassThatRefusesIt)
{
    const QString plain = file("plain.txt");
    const QString listed = file("listed.txt");
    const QString listedFolder = m_area + "/listed-folder";
    file("listed-folder/inner.txt");
    file("holder/child.txt");
    ASSERT_TRUE(addItem(listed));
    ASSERT_TRUE(addItem(listedFolder));
    ASSERT_TRUE(addItem(m_area + "/holder/child.txt"));
    ASSERT_TRUE(fsfixtures::makeLink(plain, m_area + "/link-to-plain"));
    ASSERT_TRUE(fsfixtures::makeLink("/etc", m_area + "/etc-link"));
    ASSERT_TRUE(fsfixtures::makeLink("nowhere", m_area + "/dangling"));
    QDir().mkpath(m_area + "/Tool.APP/Contents");
    QDir().mkpath(m_area + "/Old.qvault/Vorudoru");
    file("backup.txt~");
    m_noVault << file("nowhere.txt");
    const QString workFolder = QFileInfo(m_vault->vaultPath()).path();

    const struct
    {
        QString path;
        QString alert;
    } cases[] = {
        { plain, "" }, { m_area + "/vanished.txt", "" }, // left to the caller, who skips it
        { m_area + "/backup.txt~", "" }, // "~" is only the home folder at the start
        // A link is refused as a link, whatever it points to.
        { m_area + "/link-to-plain", "links: " + m_area + "/link-to-plain" },
        { m_area + "/etc-link", "links: " + m_area + "/etc-link" },
        { m_area + "/dangling", "links: " + m_area + "/dangling" }, { m_area + "/Tool.APP", "applications" },
        { file("tool.app"), "applications" }, { file("launcher.desktop"), "applications" }, { "/etc", "ignored: /etc" },
        { m_area + "/etc-link/hostname", "ignored: " + m_area + "/etc-link/hostname" }, // /etc, through a link
        { m_area + "/Old.qvault", "ignored: " + m_area + "/Old.qvault" },
        { NVFileManager::homeDir(), "ignored: " + NVFileManager::homeDir() }, { listed, "already listed: " + listed },
        { listedFolder + "/inner.txt", "superpath: " + listedFolder + "/inner.txt" },
        { m_area + "/holder", "subpath: " + m_area + "/holder" }, { workFolder, "contains vault: " + workFolder },
        { m_area + "/nowhere.txt", "" }, // no vault takes it: dropped, logged, no alert
    };
    for (const auto &c : cases) {
        const auto before = m_shell.calls().size();
        const auto accepted = acceptedPaths(validator().validateItemURLs(urls({ c.path }), nullptr, true));
        const bool expectAccepted = c.alert.isEmpty() && !m_noVault.contains(c.path);
        EXPECT_EQ(accepted, expectAccepted ? QStringList { c.path } : QStringList()) << c.path.toStdString();
        EXPECT_EQ(m_shell.calls().mid(before), c.alert.isEmpty() ? QStringList() : QStringList { c.alert })
            << c.path.toStdString();
    }
}

TEST_F(ItemValidation, AnExecutableWhereTheSystemKeepsProgramsIsAnApplication)
{
    struct stat info = {};
    const QString program = "/usr/bin/env";
    if (::lstat(program.toUtf8().constData(), &info) != 0 || !S_ISREG(info.st_mode))
        GTEST_SKIP() << "no regular /usr/bin/env here";
    EXPECT_TRUE(NVItemValidator::isApplicationAtPath(program));
    EXPECT_FALSE(NVItemValidator::isApplicationAtPath("/usr/share/common-licenses")); // a folder
    // The same executable bit in the user's own folder makes a script, not an application.
    const QString script = file("run.sh");
    ::chmod(script.toUtf8().constData(), 0755);
    EXPECT_FALSE(NVItemValidator::isApplicationAtPath(script));
}

TEST_F(ItemValidation, OneAlertPerReasonApplicationsFirstAndNoneWithoutShowAlert)
{
    const QString listedA = file("a.txt");
    const QString listedB = file("b.txt");
    const QString free = file("free.txt");
    ASSERT_TRUE(addItem(listedA));
    ASSERT_TRUE(addItem(listedB));
    file("holder/child.txt");
    ASSERT_TRUE(addItem(m_area + "/holder/child.txt"));
    ASSERT_TRUE(fsfixtures::makeLink(free, m_area + "/link-to-free"));
    const QStringList dropped = { m_area + "/link-to-free", listedA, file("Viewer.app"), listedB, free,
        m_area + "/holder/child.txt/x", m_area + "/holder", "/proc" };

    const auto accepted = acceptedPaths(validator().validateItemURLs(urls(dropped), nullptr, true));
    EXPECT_EQ(accepted, QStringList { free });
    EXPECT_EQ(m_shell.calls(),
        QStringList({ "applications", "ignored: /proc", "already listed: " + listedA + ',' + listedB,
            "superpath: " + m_area + "/holder/child.txt/x", "subpath: " + m_area + "/holder",
            "links: " + m_area + "/link-to-free" }));

    const auto before = m_shell.calls().size();
    EXPECT_EQ(acceptedPaths(validator().validateItemURLs(urls(dropped), nullptr, false)), accepted);
    EXPECT_EQ(m_shell.calls().size(), before);
}

TEST_F(ItemValidation, AcceptedURLsAreGroupedByVaultInTheOrderVaultsAreFirstMet)
{
    auto other = createLoadedVault("W.qvault");
    ASSERT_TRUE(other);
    const QString a = file("a"), b = file("b"), c = file("c");
    NVItemValidator byName([&](const QUrl &url, const std::shared_ptr<NVVault> &, bool) {
        return url.toLocalFile() == b ? other : m_vault;
    });
    const auto accepted = byName.validateItemURLs(urls({ b, a, c }), nullptr, true);
    ASSERT_EQ(accepted.size(), 2);
    EXPECT_EQ(accepted[0].vault, other);
    EXPECT_EQ(accepted[0].urls, urls({ b }));
    EXPECT_EQ(accepted[1].vault, m_vault);
    EXPECT_EQ(accepted[1].urls, urls({ a, c }));
    other->unload();
}

// Only an ordinary user meets a file it cannot take out of a folder: a sticky folder it may write, holding a
// file of someone else. With access to that folder it is refused; without, the hide operation asks later.
TEST_F(ItemValidation, AFileThatCannotBeDeletedIsRefusedOnlyWhereTheApplicationHasAccess)
{
    ::chmod(testsupport::testHome().toUtf8().constData(), 0755);
    ::chmod(m_area.toUtf8().constData(), 0755);
    makeDir(m_area + "/granted", 01777);
    makeDir(m_area + "/ungranted", 01777);
    const QString grantedFile = file("granted/someone-elses.txt");
    const QString ungrantedFile = file("ungranted/someone-elses.txt");
    const QString ownFile = file("granted/own.txt");
    std::ignore = ::chown(ownFile.toUtf8().constData(), fsfixtures::kNobody, fsfixtures::kNobody);
    makeDir(m_area + "/own-folder", 0755); // writable by nobody once chowned, but the folder itself is not
    std::ignore = ::chown((m_area + "/own-folder").toUtf8().constData(), fsfixtures::kNobody, fsfixtures::kNobody);
    makeDir(m_area + "/own-folder/read-only", 0555);
    std::ignore
        = ::chown((m_area + "/own-folder/read-only").toUtf8().constData(), fsfixtures::kNobody, fsfixtures::kNobody);

    m_shell.accessAnswers = { 0, 0 };
    m_shell.folderAnswers = { m_area + "/granted", m_area + "/own-folder" };
    ASSERT_TRUE(NVDriveAccessController::sharedInstance().hasAccessToURL(m_area + "/granted", true));
    ASSERT_TRUE(NVDriveAccessController::sharedInstance().hasAccessToURL(m_area + "/own-folder", true));
    const int before = int(m_shell.calls().size());

    bool dropped = false;
    const QByteArray out = fsfixtures::runAsOrdinaryUser(
        [&] {
            const auto accepted = acceptedPaths(validator().validateItemURLs(
                urls({ grantedFile, ungrantedFile, ownFile, m_area + "/own-folder/read-only" }), nullptr, true));
            return (accepted.join('|') + '\n' + m_shell.calls().mid(before).join('|')).toUtf8();
        },
        &dropped);
    if (!dropped)
        GTEST_SKIP() << "cannot run as an ordinary user here";
    const QStringList parts = QString::fromUtf8(out).split('\n');
    ASSERT_EQ(parts.size(), 2) << out.toStdString();
    EXPECT_EQ(parts[0], ungrantedFile + '|' + ownFile);
    EXPECT_EQ(parts[1], "not permitted: " + grantedFile + ',' + m_area + "/own-folder/read-only");
}

TEST_F(ItemValidation, AVisibleItemMayBeHiddenAgainOnlyWithoutAConflict)
{
    const QString free = file("free.txt");
    file("outer/inner.txt");
    const auto freeItem = addItem(free);
    const auto outer = addItem(m_area + "/outer");
    const auto inner = addItem(m_area + "/outer/inner.txt");
    const auto holdsVault = addItem(QFileInfo(m_vault->vaultPath()).path());
    const auto oldBundle = addItem(file("Old.qvault"));
    ASSERT_TRUE(freeItem && outer && inner && holdsVault && oldBundle);

    const struct
    {
        std::shared_ptr<NVItem> item;
        bool allowed;
        QString alert;
    } cases[] = {
        { freeItem, true, "" },
        { inner, false, "superpath: " + m_area + "/outer/inner.txt" },
        { holdsVault, false, "contains vault: " + holdsVault->originPath() },
        { oldBundle, false, "ignored: " + oldBundle->originPath() },
    };
    for (const auto &c : cases) {
        const auto before = m_shell.calls().size();
        EXPECT_EQ(validator().validateUnhiddenItem(c.item), c.allowed) << c.item->originPath().toStdString();
        EXPECT_EQ(m_shell.calls().mid(before), c.alert.isEmpty() ? QStringList() : QStringList { c.alert });
    }
}

// A vault's own files are never items: its bundle, its index and everything else inside it (of any vault in use,
// whatever its bundle is called, and of any bundle with the vault extension), also an item listed before this
// rule. A folder holding a vault in use is refused with the contains-vault alert even when the item would go to
// another vault: hiding it would take that vault with it.
TEST_F(ItemValidation, NothingInsideAVaultBundleBecomesAnItemAndNoFolderHoldingAVaultInUseIsHidden)
{
    const QString shelf = m_area + "/Shelf";
    QDir().mkpath(shelf);
    const auto inUse = NVVault::createVaultAtURL(QUrl::fromLocalFile(shelf + "/Plain Bundle"), vaulttest::kPassword, nullptr);
    ASSERT_TRUE(inUse && inUse->loadWithDelegate(nullptr));
    NVVaultManager::sharedInstance().addVaultToStorage(inUse, false);
    const auto unregister = qScopeGuard([&] {
        NVVaultManager::sharedInstance().removeVaultFromStorage(inUse);
        inUse->unload();
    });
    file("Old.qvault/tabula");
    const QString index = m_vault->vaultPath() + "/tabula";

    const struct
    {
        QString path;
        QString alert;
    } cases[] = {
        { index, "ignored: " + index }, // the index of the very vault the item would go to
        { m_vault->vaultPath(), "ignored: " + m_vault->vaultPath() },
        { m_vault->vaultPath() + "/Vorudoru", "ignored: " + m_vault->vaultPath() + "/Vorudoru" },
        { inUse->vaultPath() + "/tabula", "ignored: " + inUse->vaultPath() + "/tabula" },
        { inUse->vaultPath(), "ignored: " + inUse->vaultPath() },
        { m_area + "/Old.qvault/tabula", "ignored: " + m_area + "/Old.qvault/tabula" },
        { shelf, "contains vault: " + shelf },
        { file("Shelf/beside.txt"), "" },
    };
    for (const auto &c : cases) {
        const auto before = m_shell.calls().size();
        const auto accepted = acceptedPaths(validator().validateItemURLs(urls({ c.path }), nullptr, true));
        EXPECT_EQ(accepted, c.alert.isEmpty() ? QStringList { c.path } : QStringList()) << c.path.toStdString();
        EXPECT_EQ(m_shell.calls().mid(before), c.alert.isEmpty() ? QStringList() : QStringList { c.alert })
            << c.path.toStdString();
    }

    // Listed before: the index item never hides, nor does a folder that has come to hold a vault in use.
    const auto indexItem = addItem(index);
    const auto shelfItem = addItem(shelf);
    ASSERT_TRUE(indexItem && shelfItem);
    const auto before = m_shell.calls().size();
    EXPECT_FALSE(validator().validateUnhiddenItem(indexItem));
    EXPECT_FALSE(validator().validateUnhiddenItem(shelfItem));
    EXPECT_EQ(m_shell.calls().mid(before), QStringList({ "ignored: " + index, "contains vault: " + shelf }));
}

// Items on a file system that keeps no vault are named, one alert per reason. Where a vault could be kept (a local
// file system mounted read-write) the vault manager offered one: a refusal there is the user's answer, told by
// nobody, and the drop's other items of that volume are not offered one again. The mount table is a fixture
// over real folders.
TEST_F(ItemValidation, AnItemWhereNoVaultCanBeKeptIsNamedWithTheReason)
{
    const QString table = testsupport::testHome() + "/mountinfo";
    const QList<std::pair<QString, QString>> mounts = {
        { "share", "0:60 / %1 rw - nfs4 server:/export rw" },
        { "remote", "0:61 / %1 rw - fuse.sshfs user@host:/home/u rw" },
        { "cd", "11:0 / %1 ro - iso9660 /dev/sr0 ro" },
        { "stacked", "0:62 / %1 rw - overlay overlay rw" },
        { "disk", "8:80 / %1 rw - ext4 /dev/sdz1 rw" },
    };
    QByteArray lines = "27 1 254:0 / / rw - ext4 /dev/vda rw\n";
    int id = 100;
    for (const auto &[folder, line] : mounts) {
        QDir().mkpath(m_area + '/' + folder);
        const QString mountPoint = QString(m_area + '/' + folder).replace(' ', "\\040"); // the table's escape
        lines += QByteArray::number(id++) + " 27 " + line.arg(mountPoint).toUtf8() + '\n';
    }
    fsfixtures::writeFile(table, lines);
    const platform::VolumeService volumes(platform::VolumeSources { table, QString(), "/home/nobody-here" });

    QStringList asked;
    NVItemValidator validator([&](const QUrl &url, const std::shared_ptr<NVVault> &, bool) {
        asked << url.toLocalFile();
        return url.toLocalFile().startsWith(m_area + "/plain") ? m_vault : nullptr;
    });
    validator.setVolumeService(&volumes);
    const QStringList dropped = { file("share/a"), file("cd/b"), file("disk/c"), file("remote/d"), file("plain/e"),
        file("stacked/f"), file("disk/g") };
    const auto accepted = acceptedPaths(validator.validateItemURLs(urls(dropped), nullptr, true));

    EXPECT_EQ(accepted, QStringList { m_area + "/plain/e" });
    EXPECT_EQ(m_shell.calls(),
        QStringList({ "no vault (network share): " + m_area + "/share/a," + m_area + "/remote/d",
            "no vault (read-only drive): " + m_area + "/cd/b",
            "no vault (file system without vaults): " + m_area + "/stacked/f" }));
    // The disk's vault was offered for its first item only.
    EXPECT_EQ(asked, QStringList({ m_area + "/share/a", m_area + "/cd/b", m_area + "/disk/c", m_area + "/remote/d",
                         m_area + "/plain/e", m_area + "/stacked/f" }));
}
