// The items radar over real files and a real vault: renames and moves followed into the item's origin path,
// deletions and moves into a trash dropping the item after one alert, attribute and tag changes read back,
// the checks made when watching starts, and the delete alert safe against events arriving while it is open.
#include "hiding/NVItemsRadar.h"
#include "../vault/VaultTestSupport.h"
#include "FakeShellServices.h"
#include "platform/core/FileSystemRepresentation.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/system/Bookmark.h"
#include "platform/system/Trash.h"
#include "vault/FileAttributes.h"
#include "vault/NVFileMetaData.h"
#include "vault/NVVaultDelegate.h"
#include "vault/items/NVItem.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// Turns a path into the exact bytes the system calls take. Going through this helper instead of
// toUtf8 keeps names that are not valid UTF-8 reachable by unlink, rename, open and the attribute
// calls.
QByteArray native(const QString &path)
{
    return platform::fileSystemRepresentation(path);
}

// Counts the items each vault removal announces.
class RemovalCounter : public NVVaultDelegate
{
public:
    void vaultDidAddItem(NVVault *, const std::shared_ptr<NVItem> &) override { }
    void vaultDidAddItemsArray(NVVault *, const QList<std::shared_ptr<NVItem>> &) override { }
    // Single and array removals feed the same list, so its size counts removed items and not
    // callbacks.
    void vaultDidRemovedItem(NVVault *, const std::shared_ptr<NVItem> &item) override { removed << item; }
    void vaultDidRemovedItemsInArray(NVVault *, const QList<std::shared_ptr<NVItem>> &items) override
    {
        removed << items;
    }
    // Kept in order and with duplicates: an item announced twice appears twice, which is what lets
    // a size of 1 prove a single removal.
    QList<std::shared_ptr<NVItem>> removed;
};

// The application's answer (the shell's alert), with a hook that runs while the alert is open.
class AlertingDelegate : public NVItemsRadarDelegate
{
public:
    void radarWillDeleteItem(NVItemsRadar *radar, const std::shared_ptr<NVItem> &item) override
    {
        // The hook runs before the base class answers, so whatever it does happens while the radar
        // is still inside this call and the item's removal is pending.
        if (whileOpen)
            whileOpen(item);
        NVItemsRadarDelegate::radarWillDeleteItem(radar, item);
    }
    std::function<void(const std::shared_ptr<NVItem> &)> whileOpen;
};

// A loaded vault, an empty items folder and a radar for each test. Files made here are real, and
// the radar watches none of them until a test calls addItem.
class NVItemsRadarTest : public vaulttest::VaultFixture
{
protected:
    void SetUp() override
    {
        VaultFixture::SetUp();
        m_vault = createLoadedVault();
        ASSERT_TRUE(m_vault);
        m_vault->setDelegate(m_removals);
        // The vault's temporary root, as the vault manager answers it for no name and no folder.
        m_temporaryRoot = testsupport::testHome() + QStringLiteral("/Temp");
        ASSERT_TRUE(QDir().mkpath(m_temporaryRoot));
        // The root is captured by value, so the function stays usable without the fixture. It
        // ignores the name and folder it is asked about and gives the same directory for both.
        m_vault->setTempPathFunction([root = m_temporaryRoot](const QString &, const QString &, platform::Error *) {
            return QUrl::fromLocalFile(root);
        });
        m_folder = testsupport::testHome() + QStringLiteral("/items");
        ASSERT_TRUE(QDir().mkpath(m_folder));
        m_radar = std::make_shared<NVItemsRadar>();
        // Tests dereference the queue without checking it, so a radar without one has to stop the
        // test here.
        ASSERT_TRUE(m_radar->queue());
        m_radar->setDelegate(m_delegate);
    }

    void TearDown() override
    {
        // TearDown also runs when an ASSERT ended SetUp early, so the radar and the vault may both
        // still be null.
        if (m_radar) {
            // Attribute reads run on their own queue. Let them finish, for up to 30 seconds,
            // before the radar goes and the vault is unloaded, so no read is left working on an
            // item of an unloaded vault.
            EXPECT_TRUE(m_radar->attributesQueue()->waitUntilAllOperationsAreFinished(QDeadlineTimer(30000)));
            m_radar.reset();
        }
        if (m_vault)
            m_vault->unload();
        VaultFixture::TearDown();
    }

    // Writes a small file and lists it in the vault, but does not hand it to the radar; a test can
    // thus change the file or the item before watching starts. An empty folder argument means the
    // fixture's items folder.
    std::shared_ptr<NVItem> makeItem(const QString &name, const QString &folder = QString())
    {
        const QString path = (folder.isEmpty() ? m_folder : folder) + QLatin1Char('/') + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("contents");
        // QFile buffers writes, so the file is closed to put its contents on disk before the vault
        // stores an item for it.
        file.close();
        return addStoredItem(*m_vault, path);
    }

    // Compares pointers, so it asks for this very item object and not for another item with the
    // same path.
    bool inVault(const std::shared_ptr<NVItem> &item) const { return m_vault->items().contains(item); }

    QString m_temporaryRoot;
    QString m_folder;
    std::shared_ptr<NVVault> m_vault;
    std::shared_ptr<RemovalCounter> m_removals = std::make_shared<RemovalCounter>();
    std::shared_ptr<AlertingDelegate> m_delegate = std::make_shared<AlertingDelegate>();
    std::shared_ptr<NVItemsRadar> m_radar;
    FakeShellServices m_shell;
};

struct Movement
{
    // Also the source of the test's name, so each entry needs a different text made of letters,
    // digits and spaces.
    const char *what;
    // Moves the file at `path`; answers where it is now, or nothing when it went into a trash or away.
    std::function<QString(const QString &path, const QString &home)> act;
};

class NVItemsRadarMovement : public NVItemsRadarTest, public ::testing::WithParamInterface<Movement>
{
};

// The string returned by the movement chooses the branch: a path means the item must follow the
// file there, an empty string means it must leave the vault. An empty answer does not mean the
// file is gone, since a trashed file still exists.
TEST_P(NVItemsRadarMovement, FollowsTheFileOrDropsTheItemAfterOneAlert)
{
    const auto item = makeItem(QStringLiteral("file.txt"));
    ASSERT_TRUE(item);
    // Copied before the move because originPath changes with the file, while the radar's storage
    // keeps using this first path as its key.
    const QString key = item->originPath();
    m_radar->addItem(item);
    ASSERT_TRUE(m_radar->itemsIsMonitored(item));

    const QString now = GetParam().act(key, testsupport::testHome());
    if (now.isEmpty()) {
        // The removal follows from a file system event and arrives some time after the move, so it
        // is waited for. The checks below then cover the whole drop: one alert, no stored item and
        // no watched path left.
        ASSERT_TRUE(testsupport::waitFor([&] { return !m_removals->removed.isEmpty(); }));
        EXPECT_EQ(m_removals->removed.size(), 1);
        EXPECT_FALSE(inVault(item));
        EXPECT_EQ(m_shell.calls(), QStringList(QStringLiteral("deleted: file.txt")));
        EXPECT_TRUE(m_radar->itemsStorage().isEmpty());
        EXPECT_EQ(m_radar->queue()->numberOfWatchedPaths(), 0u);
    } else {
        ASSERT_TRUE(testsupport::waitFor([&] { return item->originPath() == now; }))
            << item->originPath().toStdString();
        EXPECT_TRUE(inVault(item));
        EXPECT_TRUE(m_shell.calls().isEmpty());
        // Still watched under the path it was added with; a later change still reaches it.
        EXPECT_EQ(m_radar->itemsStorage().keys(), QStringList(key));
        // After a move itemsIsMonitored answers false although the item is still stored and
        // followed, so it cannot tell whether a moved item is being watched. The unlink below
        // proves that it is.
        EXPECT_FALSE(m_radar->itemsIsMonitored(item));
        ASSERT_EQ(::unlink(native(now).constData()), 0);
        EXPECT_TRUE(testsupport::waitFor([&] { return !inVault(item); }));
        // The file is already deleted and the item out of the vault at this point; removing it
        // from the radar must still work and leave no watched path behind.
        m_radar->removeItem(item);
        EXPECT_EQ(m_radar->queue()->numberOfWatchedPaths(), 0u);
    }
}

// Creates the target's folder first, because rename does not. Both paths must be on one file
// system, or rename fails with EXDEV. It returns a value, so it can only use EXPECT, and it
// answers the target path even after a failure.
QString renameTo(const QString &from, const QString &to)
{
    EXPECT_TRUE(QDir().mkpath(QFileInfo(to).absolutePath()));
    EXPECT_EQ(::rename(native(from).constData(), native(to).constData()), 0) << std::strerror(errno);
    return to;
}

const Movement kMovements[] = {
    { "renamed in its folder",
        [](const QString &path, const QString &) {
            return renameTo(path, QFileInfo(path).absolutePath() + QStringLiteral("/renamed.txt"));
        } },
    { "moved to another folder",
        [](const QString &path, const QString &home) {
            return renameTo(path, home + QStringLiteral("/Documents/moved.txt"));
        } },
    { "moved to the home trash",
        [](const QString &path, const QString &) {
            // The trash picks the final name and place itself, so there is no path to return and
            // the item is expected to be dropped.
            EXPECT_TRUE(platform::Trash::moveToTrash(path).has_value());
            return QString();
        } },
    { "moved into the trash at the top of a volume",
        [](const QString &path, const QString &home) {
            // For user id 1000 the target is ".Trash-1000/files/file.txt" under the test home.
            // This is a plain rename without the trash API, so only the destination path shows
            // that the file was thrown away.
            renameTo(path,
                home + QStringLiteral("/.Trash-") + QString::number(::getuid()) + QStringLiteral("/files/file.txt"));
            return QString();
        } },
    { "deleted",
        [](const QString &path, const QString &) {
            EXPECT_EQ(::unlink(native(path).constData()), 0);
            return QString();
        } },
};

INSTANTIATE_TEST_SUITE_P(Movements, NVItemsRadarMovement, ::testing::ValuesIn(kMovements),
    [](const ::testing::TestParamInfo<Movement> &info) {
        // Test names may hold only letters, digits and underscores: "moved to the home trash"
        // becomes "moved_to_the_home_trash".
        QString name = QString::fromLatin1(info.param.what);
        name.replace(QLatin1Char(' '), QLatin1Char('_'));
        return name.toStdString();
    });

// A name that is not UTF-8 is watched and followed as any other: the item is watched by its bytes, and a rename
// (to another such name) reaches its origin path and its bookmark exactly.
TEST_F(NVItemsRadarTest, AnItemWhoseNameIsNotUtf8IsWatchedAndFollowedByItsBytes)
{
    // Three ways to be invalid UTF-8: a Latin-1 byte followed by no continuation byte, two bytes
    // that never occur in UTF-8, and a three-byte sequence cut after its second byte. A hex escape
    // takes in every hex digit after it, so the character following one must not be a digit or a
    // letter from a to f.
    const QByteArray names[] = { "caf\xe9-latin1.dat", "\xff\xfe", "half \xe2\x82.txt" };
    for (const QByteArray &name : names) {
        // The raw bytes may not print, so failures show them in hex; the second name appears as
        // "fffe".
        SCOPED_TRACE(name.toHex().toStdString());
        const QString path = m_folder + QLatin1Char('/') + platform::stringWithFileSystemRepresentation(name);
        const QString moved
            = m_folder + QLatin1Char('/') + platform::stringWithFileSystemRepresentation(name + "-moved\xe9");
        // Qt's own removal of the test's folder cannot reach these names.
        const auto cleanUp = qScopeGuard([&] {
            ::unlink(native(path).constData());
            ::unlink(native(moved).constData());
        });
        // Opened with the raw bytes, and O_EXCL makes a file left over from an earlier run fail
        // the test instead of being reused.
        const int fd = ::open(native(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        ::close(fd);
        const auto item = addStoredItem(*m_vault, path);
        ASSERT_TRUE(item);
        ASSERT_EQ(native(item->originPath()), native(path));
        m_radar->addItem(item);
        ASSERT_TRUE(m_radar->itemsIsMonitored(item));

        const QString now = renameTo(path, moved);
        ASSERT_TRUE(testsupport::waitFor([&] { return item->originPath() == now; }))
            << native(item->originPath()).toHex().toStdString();
        // The bookmark is resolved separately because it is stored apart from the origin path;
        // both must lead to the same new bytes.
        EXPECT_EQ(native(platform::Bookmark::resolve(item->bookmark())), native(now));
        EXPECT_TRUE(inVault(item));
        // Has to come before the clean-up guard unlinks the file at the end of the loop body. If
        // the item were still watched, that unlink would count as a deletion, raise an alert and
        // break the check after the loop.
        m_radar->removeItem(item);
    }
    EXPECT_TRUE(m_shell.calls().isEmpty());
}

// The user's alert is open (its nested loop serves further events) while the same file reports again.
TEST_F(NVItemsRadarTest, TheDeleteAlertIsShownOnceAndTheItemRemovedOnceAfterIt)
{
    const auto item = makeItem(QStringLiteral("file.txt"));
    const QString key = item->originPath();
    m_radar->addItem(item);
    bool stillInVaultDuringAlert = false;
    int alertsOpened = 0;
    m_delegate->whileOpen = [&](const std::shared_ptr<NVItem> &) {
        // Each opening is counted, but only the first sends events, so a radar that did open a
        // second alert would fail the count below instead of recursing without end.
        if (++alertsOpened > 1)
            return;
        stillInVaultDuringAlert = inVault(item);
        // Both events are delivered by direct call, for the same path, while the real deletion is
        // still being handled. Neither may open another alert or remove the item a second time.
        m_radar->VDKQueueReceivedNotification(m_radar->queue(), QString::fromLatin1(VDKQueueDeleteNotification), key);
        m_radar->VDKQueueReceivedNotification(m_radar->queue(), QString::fromLatin1(VDKQueueRenameNotification), key);
    };
    ASSERT_EQ(::unlink(native(key).constData()), 0);
    ASSERT_TRUE(testsupport::waitFor([&] { return !m_removals->removed.isEmpty(); }));

    EXPECT_TRUE(stillInVaultDuringAlert);
    EXPECT_EQ(alertsOpened, 1);
    EXPECT_EQ(m_shell.calls(), QStringList(QStringLiteral("deleted: file.txt")));
    EXPECT_EQ(m_removals->removed.size(), 1);
    EXPECT_FALSE(inVault(item));
}

TEST_F(NVItemsRadarTest, AttributeAndTagChangesAreReadBack)
{
    const auto item = makeItem(QStringLiteral("file.txt"));
    const QString path = item->originPath();
    // The tag bytes come from the application's own encoder, so the test writes what the program
    // would write. They sit in a nested map: extended attributes first, then the tag key.
    const QVariantMap tagged = NVFileMetaData::addTag(QStringLiteral("Work"), {});
    const QByteArray tags
        = tagged.value(FileAttributes::NSFileExtendedAttributes).toMap().value(kNVUserTagsAttributeKey).toByteArray();
    ASSERT_FALSE(tags.isEmpty());
    // Linux lets ordinary programs set extended attributes on files only in the "user." namespace,
    // so the key needs this prefix on disk.
    const QByteArray xattr = QByteArray("user.") + kNVUserTagsAttributeKey;
    if (::lsetxattr(native(path).constData(), xattr.constData(), tags.constData(), size_t(tags.size()), 0) != 0)
        GTEST_SKIP() << "no user extended attributes here: " << std::strerror(errno);

    // Read once when watching begins.
    m_radar->addItem(item);
    ASSERT_TRUE(testsupport::waitFor([&] { return item->tagNames() == QStringList(QStringLiteral("Work")); }));

    ASSERT_EQ(::lremovexattr(native(path).constData(), xattr.constData()), 0);
    EXPECT_TRUE(testsupport::waitFor([&] { return item->tagNames().isEmpty(); }));

    // Both values are octal, and the attribute is compared as a plain integer: 0640 is 416 in
    // decimal.
    ASSERT_EQ(::chmod(native(path).constData(), 0640), 0);
    EXPECT_TRUE(testsupport::waitFor(
        [&] { return item->attributes().value(FileAttributes::NSFilePosixPermissions).toInt() == 0640; }));
}

// A refresh that finds no file (it moved or went while the radar was not looking) leaves the stored
// attributes alone instead of emptying them.
TEST_F(NVItemsRadarTest, AFileThatWentAwayKeepsItsLastAttributes)
{
    const auto item = makeItem(QStringLiteral("file.txt"));
    m_radar->addItem(item);
    // Wait for real attributes first; with an empty map the final comparison would hold even if
    // the refresh had emptied them.
    ASSERT_TRUE(testsupport::waitFor([&] { return !item->attributes().isEmpty(); }));
    const QVariantMap read = item->attributes();
    // Watching stops before the unlink, otherwise the deletion would drop the item instead of
    // leaving it for the refresh.
    m_radar->removeItem(item);
    ASSERT_EQ(::unlink(native(item->originPath()).constData()), 0);

    m_radar->updateMetadataForItem(item);
    // The refresh runs on the attributes queue. Without this wait the comparison could pass before
    // the refresh had even looked for the file.
    ASSERT_TRUE(m_radar->attributesQueue()->waitUntilAllOperationsAreFinished(QDeadlineTimer(30000)));
    EXPECT_EQ(item->attributes(), read);
}

// A state of the file before watching, with its two separate outcomes: a missing file is not
// watched but its item stays in the vault, while a trashed one is neither watched nor kept.
struct Start
{
    const char *what;
    std::function<void(const std::shared_ptr<NVItem> &item, const QString &home)> prepare;
    bool watched;
    bool keptInVault;
};

class NVItemsRadarStart : public NVItemsRadarTest, public ::testing::WithParamInterface<Start>
{
};

TEST_P(NVItemsRadarStart, ChecksTheFileBeforeWatching)
{
    const auto item = makeItem(QStringLiteral("file.txt"));
    // Runs before addItem, so no event reports the change and the radar has to find it by its own
    // check.
    GetParam().prepare(item, testsupport::testHome());
    m_radar->addItem(item);
    // Nothing is waited for here: the outcome must be settled when addItem returns. No alert is
    // shown either, even for the item that is dropped.
    EXPECT_EQ(m_radar->itemsIsMonitored(item), GetParam().watched);
    EXPECT_EQ(m_radar->queue()->numberOfWatchedPaths(), GetParam().watched ? 1u : 0u);
    EXPECT_EQ(inVault(item), GetParam().keptInVault);
    EXPECT_TRUE(m_shell.calls().isEmpty());
}

const Start kStarts[] = {
    { "at its origin", [](const std::shared_ptr<NVItem> &, const QString &) {}, true, true },
    { "gone for good",
        [](const std::shared_ptr<NVItem> &item, const QString &) {
            (void)item->bookmark();
            EXPECT_EQ(::unlink(native(item->originPath()).constData()), 0);
        },
        false, true },
    { "in a trash",
        [](const std::shared_ptr<NVItem> &item, const QString &home) {
            const QString trashed
                = renameTo(item->originPath(), home + QStringLiteral("/.local/share/Trash/files/file.txt"));
            // The item's own path is moved along with the file, so the check meets an existing
            // file whose origin path lies in a trash, not a missing one.
            EXPECT_TRUE(item->setOriginPath(trashed));
        },
        false, false },
};

INSTANTIATE_TEST_SUITE_P(
    Starts, NVItemsRadarStart, ::testing::ValuesIn(kStarts), [](const ::testing::TestParamInfo<Start> &info) {
        QString name = QString::fromLatin1(info.param.what);
        name.replace(QLatin1Char(' '), QLatin1Char('_'));
        name.remove(QLatin1Char('\''));
        return name.toStdString();
    });

TEST_F(NVItemsRadarTest, AddingAnItemTwiceWatchesItOnce)
{
    const auto item = makeItem(QStringLiteral("file.txt"));
    m_radar->addItem(item);
    m_radar->addItem(item, false);
    EXPECT_EQ(m_radar->queue()->numberOfWatchedPaths(), 1u);
    // One removal undoes both additions; they are not counted.
    m_radar->removeItem(item);
    EXPECT_EQ(m_radar->queue()->numberOfWatchedPaths(), 0u);
    EXPECT_FALSE(m_radar->itemsIsMonitored(item));
}

TEST_F(NVItemsRadarTest, RevokedAccessStopsWatchingAndKeepsTheItem)
{
    const auto item = makeItem(QStringLiteral("file.txt"));
    m_radar->addItem(item);
    // Called directly, so the effects can be checked at once without waiting. Unlike a deletion,
    // losing access says nothing about the file, and the item stays in the vault.
    m_radar->VDKQueueReceivedNotification(
        m_radar->queue(), QString::fromLatin1(VDKQueueAccessRevocationNotification), item->originPath());
    EXPECT_FALSE(m_radar->itemsIsMonitored(item));
    EXPECT_EQ(m_radar->queue()->numberOfWatchedPaths(), 0u);
    EXPECT_TRUE(inVault(item));
}

// Every visible item of a vault is watched from the unlock on; however many there are, the program keeps the
// descriptors it needs, and an item watched without one of its own is still followed through its folder.
TEST_F(NVItemsRadarTest, ManyWatchedItemsLeaveTheProgramItsDescriptorsAndAreStillFollowed)
{
    // The descriptors the process holds on the watched files.
    const auto descriptorsOnItems = [this] {
        int count = 0;
        // Each entry in this folder is a link to what the descriptor has open. The prefix ends in
        // a slash, so a descriptor on the items folder itself is not counted.
        for (const QFileInfo &fd : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::Files | QDir::System))
            count += fd.symLinkTarget().startsWith(m_folder + QLatin1Char('/')) ? 1 : 0;
        return count;
    };
    struct rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // The limit belongs to the whole process, so it must be put back even when an ASSERT leaves
    // the test early, or later tests would run with 256 descriptors.
    const auto restore = qScopeGuard([&] { ::setrlimit(RLIMIT_NOFILE, &saved); });
    struct rlimit lowered = saved;
    lowered.rlim_cur = 256; // the watchers may hold 64
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);

    QList<std::shared_ptr<NVItem>> items;
    // With 100 items and at most 64 descriptors, at least 36 items must be watched without one of
    // their own.
    for (int i = 0; i < 100; ++i) {
        items << makeItem(QStringLiteral("file %1.txt").arg(i));
        ASSERT_TRUE(items.last());
    }
    for (const auto &item : std::as_const(items))
        m_radar->addItem(item);
    ASSERT_TRUE(m_radar->attributesQueue()->waitUntilAllOperationsAreFinished(QDeadlineTimer(30000)));
    // Watched paths and descriptors are counted separately: all 100 paths are registered while no
    // more than 64 files are held open.
    EXPECT_EQ(m_radar->queue()->numberOfWatchedPaths(), 100u);
    EXPECT_LE(descriptorsOnItems(), 64);

    // The first and the last item added lie on either side of the 64 mark, and a rename must be
    // followed for both.
    for (const int i : { 0, 99 }) {
        SCOPED_TRACE(i);
        const auto &item = items.at(i);
        const QString renamed = renameTo(item->originPath(), m_folder + QStringLiteral("/renamed %1.txt").arg(i));
        EXPECT_TRUE(testsupport::waitFor([&] { return item->originPath() == renamed; }))
            << item->originPath().toStdString();
    }
}

TEST(NVItemsRadarTrash, KnowsTheTrashFolders)
{
    const QString uid = QString::number(::getuid());
    const QString home = platform::Trash::homeTrashFolder();
    // The last four paths only resemble a trash: the match needs whole folder names, and after
    // ".Trash-" it needs a user id, so ".Trash-old" does not count. The home trash with "-backup"
    // appended shows that a shared prefix is not enough.
    const struct
    {
        QString path;
        bool inTrash;
    } cases[] = {
        { home + QStringLiteral("/files/a.txt"), true },
        { QStringLiteral("/media/usb/.Trash-") + uid + QStringLiteral("/files/a.txt"), true },
        { QStringLiteral("/media/usb/.Trash/") + uid + QStringLiteral("/files/a.txt"), true },
        { QStringLiteral("/media/usb/.Trashes/501/a.txt"), true },
        { QStringLiteral("/home/u/.Trashcan-notes/a.txt"), false },
        { QStringLiteral("/home/u/.Trash-old/a.txt"), false },
        { QStringLiteral("/home/u/Trash/a.txt"), false },
        { home + QStringLiteral("-backup/a.txt"), false },
    };
    // Judged from the path text; the folders under /media and /home/u need not exist.
    for (const auto &c : cases)
        EXPECT_EQ(NVItemsRadar::isInTrash(c.path), c.inTrash) << c.path.toStdString();
}

} // namespace
