#include "hiding/vaults/NVVaultManager.h"

#include "../vault/VaultTestSupport.h"
#include "FakeShellServices.h"
#include "hiding/NVTagsCollector.h"
#include "notes/NVNotesVault.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/system/AppFolders.h"
#include "platform/system/UserDefaults.h"
#include "vault/NVFileMetaData.h"
#include "vault/NVVaultDoctor.h"
#include "vault/eraser/NVSecureEraser.h"
#include "vault/groups/NVTag.h"

#include <QScopeGuard>
#include <QUuid>

#include <condition_variable>
#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

using namespace vaulttest;

namespace {

const QString kBookmarkKey = QStringLiteral("NVDefaultVaultBookmarkKey");
const QString kPathKey = QStringLiteral("DefaultVaultPath");

platform::UserDefaults &defaults()
{
    return platform::UserDefaults::standardUserDefaults();
}

bool exists(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Whether a bundle opens with `password`, looked at by an object of its own as a new process would.
bool opensWith(const QString &bundle, const QString &password)
{
    const auto vault = NVVault::vaultAtURL(QUrl::fromLocalFile(bundle));
    const bool opened = vault && vault->openWithPassword(password);
    if (vault)
        vault->unload();
    return opened;
}

bool notesOpenWith(const QString &bundle, const QString &password)
{
    const auto notes = NVNotesVault::create(QUrl::fromLocalFile(bundle));
    const bool opened = notes->loadWithPassword(password);
    notes->unload();
    return opened;
}

class RecordingRadar : public NVItemsRadarInterface
{
public:
    void addItem(const std::shared_ptr<NVItem> &item, bool integrityCheck) override
    {
        added << item->originPath() + (integrityCheck ? " checked" : "");
    }
    void removeItem(const std::shared_ptr<NVItem> &item) override { removed << item->originPath(); }
    QStringList added, removed;
};

class RecordingListener : public NVVaultManagerListener
{
public:
    void vaultManagerDidMountTagsCollector(NVVaultManager *, const std::shared_ptr<NVTagsCollector> &) override
    {
        ++mounts;
    }
    void vaultManagerDidUnmountTagsCollector(NVVaultManager *, const std::shared_ptr<NVTagsCollector> &) override
    {
        ++unmounts;
    }
    int mounts = 0, unmounts = 0;
};

// Treats a vault in two steps of 50 %, asking the window between them, and marks it healthy.
class ScriptedDoctor : public NVVaultDoctorInterface
{
public:
    ScriptedDoctor(std::shared_ptr<NVVault> vault, QStringList *treated)
        : m_vault(std::move(vault))
        , m_treated(treated)
    { }
    void setProgressBlock(std::function<void(double)> block) override { m_progress = std::move(block); }
    void treatVault(const std::function<bool()> &serviceWindow) override
    {
        m_progress(50);
        if (!serviceWindow())
            return;
        m_progress(50);
        m_vault->setNeedTreatment(false);
        m_treated->append(QFileInfo(m_vault->vaultPath()).fileName());
    }
    void cancelTreating() override { }

private:
    std::shared_ptr<NVVault> m_vault;
    QStringList *m_treated;
    std::function<void(double)> m_progress;
};

class NVVaultManagerTest : public VaultFixture
{
protected:
    void SetUp() override
    {
        VaultFixture::SetUp();
        shell = std::make_unique<FakeShellServices>();
    }
    void TearDown() override
    {
        NVVaultManager::resetSharedInstanceForTesting();
        shell.reset();
        VaultFixture::TearDown();
    }

    // The manager a new process makes from the user defaults of the moment.
    static NVVaultManager &freshManager()
    {
        NVVaultManager::resetSharedInstanceForTesting();
        return NVVaultManager::sharedInstance();
    }

    static QString primaryPath() { return bundlePath(QStringLiteral("Primary.qvault")); }

    static bool unlock(NVVaultManager &manager, const QString &password = kPassword)
    {
        if (!manager.validateDefaultPassword(password))
            return false;
        manager.loadAllVaults();
        return true;
    }

    // The primary vault made at the first run, with a visible item, a hidden one and a tagged one, its notes
    // database made too.
    static std::shared_ptr<NVVault> makePrimary(NVVaultManager &manager, const QString &tag = QStringLiteral("Work"))
    {
        if (!manager.createDefaultVaultAtURL(QUrl::fromLocalFile(primaryPath()), kPassword))
            return nullptr;
        const auto vault = manager.defaultVault();
        addStoredItem(*vault, QStringLiteral("/home/u/visible.txt"));
        addStoredItem(*vault, QStringLiteral("/home/u/hidden.txt"))->setIsHidden(true);
        storeTag(addStoredItem(*vault, QStringLiteral("/home/u/tagged.txt")), tag);
        EXPECT_EQ(manager.loadNotesVault(), 1u);
        return vault;
    }

    // A vault of its own beside the primary one, registered with the manager.
    static std::shared_ptr<NVVault> addSecondVault(NVVaultManager &manager, const QString &tag = QString())
    {
        auto vault = NVVault::createVaultAtURL(bundleURL(QStringLiteral("Other.qvault")), kPassword, nullptr);
        if (!vault || !vault->loadWithDelegate(nullptr))
            return nullptr;
        const auto item = addStoredItem(*vault, QStringLiteral("/home/u/other.txt"));
        if (!tag.isEmpty())
            storeTag(item, tag);
        manager.addVaultToStorage(vault);
        if (const auto collector = manager.tagsCollector())
            collector->processItemsInArray(vault->items(), true);
        return vault;
    }

    // Gives a stored item a main file record whose attributes carry `tag`, as a hide would.
    static void storeTag(const std::shared_ptr<NVItem> &item, const QString &tag) { storeTags(item, { tag }); }
    static void storeTags(const std::shared_ptr<NVItem> &item, const QStringList &tags)
    {
        QVariantMap attributes { { QStringLiteral("NSFileType"), QStringLiteral("NSFileTypeRegular") } };
        for (const QString &tag : tags)
            attributes = NVFileMetaData::addTag(tag, attributes);
        item->clearPersistentFileRecords();
        item->setRelatedFileRecordWithSubpath(
            QStringLiteral("P/") + QFileInfo(item->originPath()).fileName(), NVFileMetaData(attributes, {}, {}, {}));
        item->commitFilesRecordsToContext();
        item->updateAttributes(attributes);
    }

    static QStringList tagTitles(const NVVaultManager &manager)
    {
        QStringList titles;
        if (const auto collector = manager.tagsCollector()) {
            for (const auto &tag : collector->tags())
                titles << tag->title();
        }
        return titles;
    }

    std::unique_ptr<FakeShellServices> shell;
};

// ---- location ----

TEST_F(NVVaultManagerTest, WithoutAUsableLocationTheFirstRunFollows)
{
    struct Case
    {
        const char *name;
        bool storeBrokenBookmark;
        bool makeFallbackBundle;
    };
    // A bookmark that does not resolve is not replaced by the fallback bundle: the user's own place is gone.
    for (const Case &c : { Case { "nothing stored", false, false }, Case { "broken bookmark", true, true } }) {
        SCOPED_TRACE(c.name);
        if (c.storeBrokenBookmark)
            defaults().setObject(QByteArrayLiteral("not a bookmark"), kBookmarkKey);
        if (c.makeFallbackBundle) {
            const QString fallback = platform::AppFolders::libraryFolder() + QStringLiteral("/.depot/default.qvault");
            const auto made = NVVault::createVaultAtURL(QUrl::fromLocalFile(fallback), kPassword, nullptr);
            ASSERT_TRUE(made);
            made->unload();
        }
        NVVaultManager &manager = freshManager();
        EXPECT_FALSE(manager.defaultVaultExists());
        EXPECT_FALSE(manager.validateDefaultPassword(kPassword));
        manager.loadAllVaults();
        EXPECT_TRUE(manager.vaults().isEmpty());
        EXPECT_FALSE(manager.notesVault());
    }
}

TEST_F(NVVaultManagerTest, ABundleAtTheFallbackPlaceIsAdoptedAndRemembered)
{
    const QString fallback = platform::AppFolders::libraryFolder() + QStringLiteral("/.depot/default.qvault");
    auto made = NVVault::createVaultAtURL(QUrl::fromLocalFile(fallback), kPassword, nullptr);
    ASSERT_TRUE(made);
    made->unload();

    NVVaultManager &manager = freshManager();
    EXPECT_EQ(manager.defaultVaultPath(), fallback);
    EXPECT_FALSE(defaults().dataForKey(kBookmarkKey).isEmpty());
    EXPECT_EQ(defaults().stringForKey(kPathKey), fallback);
    EXPECT_TRUE(unlock(manager));
    ASSERT_EQ(manager.vaults().size(), 1);
    EXPECT_EQ(manager.vaults().first()->vaultPath(), fallback);
}

// ---- creation and unlock ----

TEST_F(NVVaultManagerTest, TheFirstUnlockOpensThePrimaryVaultAndLaterOnesOnlyCompare)
{
    ASSERT_TRUE(makePrimary(NVVaultManager::sharedInstance()));
    NVVaultManager &manager = freshManager();
    ASSERT_TRUE(manager.defaultVaultExists());

    EXPECT_FALSE(manager.validateDefaultPassword(QStringLiteral("wrong")));
    EXPECT_FALSE(manager.isPasswordHeld());
    EXPECT_TRUE(manager.validateDefaultPassword(kPassword));
    EXPECT_EQ(manager.unscrambledPassword(), kPassword);

    // From now on no vault is asked: with the bundle gone the comparison still decides.
    ASSERT_TRUE(QDir().rename(primaryPath(), primaryPath() + QStringLiteral(".away")));
    EXPECT_TRUE(manager.validateDefaultPassword(kPassword));
    EXPECT_FALSE(manager.validateDefaultPassword(kPassword + QStringLiteral("!")));
}

TEST_F(NVVaultManagerTest, CreationHappensOnceAndNeverReplacesAVault)
{
    // Someone's vault already lies where the first run wants the new one.
    auto earlier = NVVault::createVaultAtURL(QUrl::fromLocalFile(primaryPath()), QStringLiteral("earlier"), nullptr);
    ASSERT_TRUE(earlier);
    earlier->unload();
    NVVault::resetDefaultVaultForTesting();
    const QByteArray before = treeDigest(primaryPath());

    NVVaultManager &manager = freshManager();
    EXPECT_FALSE(manager.createDefaultVaultAtURL(QUrl::fromLocalFile(primaryPath()), kPassword));
    EXPECT_EQ(treeDigest(primaryPath()), before);
    EXPECT_TRUE(opensWith(primaryPath(), QStringLiteral("earlier")));
    EXPECT_FALSE(manager.isPasswordHeld());
    EXPECT_FALSE(defaults().objectForKey(kBookmarkKey).isValid());

    // A place of its own works once; a second creation in the same process makes nothing.
    const QString fresh = bundlePath(QStringLiteral("Fresh.qvault"));
    ASSERT_TRUE(manager.createDefaultVaultAtURL(QUrl::fromLocalFile(fresh), kPassword));
    EXPECT_EQ(manager.defaultVaultPath(), fresh);
    EXPECT_EQ(manager.vaults(), NVVaultManager::Vaults({ manager.defaultVault() }));
    EXPECT_FALSE(manager.createDefaultVaultAtURL(QUrl::fromLocalFile(bundlePath("Third.qvault")), kPassword));
    EXPECT_FALSE(exists(bundlePath("Third.qvault")));
    EXPECT_EQ(manager.defaultVaultPath(), fresh);
}

// ---- loading and the registry ----

TEST_F(NVVaultManagerTest, UnlockLoadsOnceAndCountsTheVisibleItems)
{
    ASSERT_TRUE(makePrimary(NVVaultManager::sharedInstance()));
    NVVaultManager &manager = freshManager();
    const auto radar = std::make_shared<RecordingRadar>();
    manager.setItemsRadar(radar);
    int vaultNotices = 0;
    const auto token = manager.addObserver(QStringLiteral("vaults"), [&](const platform::KeyValueChange &change) {
        if (!change.isPrior)
            ++vaultNotices;
    });

    ASSERT_TRUE(unlock(manager));
    const auto primary = manager.defaultVault();
    ASSERT_TRUE(primary);
    EXPECT_EQ(manager.vaults(), NVVaultManager::Vaults({ primary }));
    EXPECT_EQ(manager.items().size(), 3);
    EXPECT_EQ(manager.unhiddenItemsCount(), 2u);
    EXPECT_TRUE(manager.hasTags());
    const auto notes = manager.notesVault();
    ASSERT_TRUE(notes);
    // Items loaded from the store are watched with an integrity check; the hidden one is not.
    QStringList watched = radar->added;
    watched.sort();
    EXPECT_EQ(watched, QStringList({ "/home/u/tagged.txt checked", "/home/u/visible.txt checked" }));

    // A later unlock changes nothing.
    ASSERT_TRUE(unlock(manager));
    EXPECT_EQ(manager.loadDefaultVault(), 2u);
    EXPECT_EQ(vaultNotices, 1);
    EXPECT_EQ(manager.notesVault(), notes);
    EXPECT_EQ(manager.items().size(), 3);
    EXPECT_FALSE(manager.mountVaultAtURL(QUrl::fromLocalFile(primaryPath())));

    // An item made in this run is counted but not watched; the start-up volume's items go to the primary vault.
    const auto fresh = addStoredItem(*primary, workFolder() + QStringLiteral("/new.txt"));
    EXPECT_EQ(manager.unhiddenItemsCount(), 3u);
    EXPECT_EQ(radar->added.size(), 2);
    EXPECT_EQ(manager.vaultForItemAtURL(QUrl::fromLocalFile(workFolder() + "/x"), nullptr, true), primary);

    // The count never wraps below zero, whatever it was set to.
    manager.setUnhiddenItemsCount(0);
    fresh->setIsHidden(true);
    EXPECT_EQ(manager.unhiddenItemsCount(), 0u);
    EXPECT_TRUE(manager.someUnhiddenItemsLeft());

    manager.removeVaultFromStorage(primary);
    EXPECT_TRUE(manager.vaults().isEmpty());
    EXPECT_TRUE(manager.items().isEmpty());
    EXPECT_EQ(manager.unhiddenItemsCount(), 0u);
    EXPECT_EQ(radar->removed.size(), 2);
    manager.removeVaultFromStorage(primary); // not registered: nothing
    EXPECT_EQ(vaultNotices, 2);
}

// The shell installs its radar at start-up, but a radar that comes or goes after a load still watches exactly the
// visible items loaded from the store.
TEST_F(NVVaultManagerTest, ARadarInstalledOrReplacedAfterALoadTakesOverTheRegisteredItems)
{
    ASSERT_TRUE(makePrimary(NVVaultManager::sharedInstance()));
    NVVaultManager &manager = freshManager();
    ASSERT_TRUE(unlock(manager));
    const auto primary = manager.defaultVault();
    ASSERT_TRUE(primary);
    (void)addStoredItem(*primary, workFolder() + QStringLiteral("/new.txt"));

    const auto first = std::make_shared<RecordingRadar>();
    manager.setItemsRadar(first);
    QStringList added = first->added;
    added.sort();
    EXPECT_EQ(added, QStringList({ "/home/u/tagged.txt checked", "/home/u/visible.txt checked" }));
    manager.setItemsRadar(first); // the same radar again: nothing moves
    EXPECT_EQ(first->added.size(), 2);
    EXPECT_TRUE(first->removed.isEmpty());

    const auto second = std::make_shared<RecordingRadar>();
    manager.setItemsRadar(second);
    QStringList removed = first->removed;
    removed.sort();
    // Every visible item leaves the old radar, the one made in this run too (the shell may have added it).
    QStringList visible { "/home/u/tagged.txt", "/home/u/visible.txt", workFolder() + "/new.txt" };
    visible.sort();
    EXPECT_EQ(removed, visible);
    added = second->added;
    added.sort();
    EXPECT_EQ(added, QStringList({ "/home/u/tagged.txt checked", "/home/u/visible.txt checked" }));

    manager.setItemsRadar(nullptr);
    EXPECT_EQ(second->removed.size(), 3);
    EXPECT_EQ(manager.itemsRadar(), nullptr);
}

// The tags come from the stored attributes the load read: every tag once, in the order the loaded items bring
// them (ungrouped items first, then each group's), holding exactly the items that carry it.
TEST_F(NVVaultManagerTest, AnUnlockCollectsTheTagsOfTheStoredItems)
{
    NVVaultManager &first = NVVaultManager::sharedInstance();
    const auto made = makePrimary(first);
    ASSERT_TRUE(made);
    const auto group = made->addCategoryWithTitle(QStringLiteral("Letters"));
    ASSERT_TRUE(group);
    storeTags(addStoredItem(*made, QStringLiteral("/home/u/grouped.txt"), group),
        { QStringLiteral("Home"), QStringLiteral("Work") });
    storeTags(addStoredItem(*made, QStringLiteral("/home/u/red.txt")), { QStringLiteral("Urgent\n6") });

    NVVaultManager &manager = freshManager();
    ASSERT_TRUE(unlock(manager));
    ASSERT_EQ(manager.items().size(), 5);
    const auto collector = manager.tagsCollector();
    ASSERT_TRUE(collector);
    QStringList collected;
    for (const auto &tag : collector->tags()) {
        QStringList carriers;
        for (const auto &item : tag->items()) {
            EXPECT_TRUE(manager.items().contains(item)) << "the loaded item itself";
            carriers << QFileInfo(item->originPath()).fileName();
        }
        carriers.sort();
        collected << tag->title() + QLatin1Char('=') + carriers.join(QLatin1Char(','));
    }
    EXPECT_EQ(collected, QStringList({ "Work=grouped.txt,tagged.txt", "Urgent\n6=red.txt", "Home=grouped.txt" }));
}

TEST_F(NVVaultManagerTest, ListenersHearTheFirstTagComeAndTheLastOneGo)
{
    NVVaultManager &manager = NVVaultManager::sharedInstance();
    ASSERT_TRUE(manager.createDefaultVaultAtURL(QUrl::fromLocalFile(primaryPath()), kPassword));
    const auto vault = manager.defaultVault();
    RecordingListener listener;
    manager.registerListener(&listener);
    const auto untagged = addStoredItem(*vault, QStringLiteral("/home/u/plain.txt"));
    const auto tagged = addStoredItem(*vault, QStringLiteral("/home/u/tagged.txt"));

    tagged->updateAttributes(NVFileMetaData::addTag(QStringLiteral("Work"), tagged->attributes()));
    EXPECT_TRUE(testsupport::waitFor([&] { return listener.mounts == 1; }));
    EXPECT_TRUE(manager.hasTags());

    vault->removeItem(untagged);
    EXPECT_EQ(listener.unmounts, 0);
    vault->removeItem(tagged);
    EXPECT_EQ(listener.unmounts, 1);
    EXPECT_FALSE(manager.hasTags());
    manager.unregisterListener(&listener);
    testsupport::spinEventLoop(std::chrono::milliseconds(20));
    EXPECT_EQ(listener.mounts, 1);
}

// A vault bundle handed over (an opened document) that is not opened is told with its reason; on the start-up
// volume every bundle is one of these.
TEST_F(NVVaultManagerTest, AVaultBundleHandedOverThatIsNotOpenedIsToldWhy)
{
    NVVaultManager &manager = NVVaultManager::sharedInstance();
    ASSERT_TRUE(makePrimary(manager));
    ASSERT_TRUE(unlock(manager));
    const auto second = addSecondVault(manager);
    ASSERT_TRUE(second);
    const auto spare = NVVault::createVaultAtURL(bundleURL(QStringLiteral("Spare.qvault")), kPassword, nullptr);
    ASSERT_TRUE(spare);
    spare->unload();
    QDir().mkpath(bundlePath(QStringLiteral("Empty.qvault")));

    const struct
    {
        QString bundle;
        QString alert;
    } cases[] = {
        { primaryPath(), "already open" },
        { second->vaultPath(), "already open" },
        { bundlePath(QStringLiteral("Spare.qvault")), "start-up drive" },
        { bundlePath(QStringLiteral("Empty.qvault")), "not a vault" },
        { bundlePath(QStringLiteral("Missing.qvault")), "not a vault" },
    };
    for (const auto &c : cases) {
        const auto before = shell->calls().size();
        EXPECT_FALSE(manager.mountVaultAtURL(QUrl::fromLocalFile(c.bundle))) << c.bundle.toStdString();
        EXPECT_EQ(shell->calls().mid(before), QStringList { "vault not opened (" + c.alert + "): " + c.bundle });
    }
    EXPECT_EQ(manager.vaults().size(), 2);
}

// Tags of two vaults meet in one index; changing an item's attributes moves it between tags, and a tag goes only
// when no item of either vault carries it any more.
TEST_F(NVVaultManagerTest, TagsOfTwoVaultsComeAndGoAsTheirItemsAttributesChange)
{
    NVVaultManager &manager = NVVaultManager::sharedInstance();
    ASSERT_TRUE(makePrimary(manager, QStringLiteral("Work")));
    ASSERT_TRUE(unlock(manager));
    const auto second = addSecondVault(manager, QStringLiteral("Home"));
    ASSERT_TRUE(second);
    // The primary vault's tags arrive from the main queue.
    ASSERT_TRUE(testsupport::waitFor([&] { return tagTitles(manager) == QStringList({ "Home", "Work" }); }))
        << tagTitles(manager).join(u',').toStdString();

    const auto primaryTagged = [&] {
        for (const auto &item : manager.defaultVault()->items()) {
            if (item->originPath().endsWith(QStringLiteral("tagged.txt")))
                return item;
        }
        return std::shared_ptr<NVItem>();
    }();
    ASSERT_TRUE(primaryTagged);
    const auto otherItem = second->items().value(0);
    ASSERT_TRUE(otherItem);

    // The second vault's item takes "Work" too and drops "Home": "Home" goes, "Work" has two items.
    otherItem->updateAttributes(NVFileMetaData::addTag(QStringLiteral("Work"),
        NVFileMetaData::removeTag(QStringLiteral("Home"), otherItem->attributes())));
    ASSERT_TRUE(testsupport::waitFor([&] { return tagTitles(manager) == QStringList({ "Work" }); }));
    EXPECT_EQ(manager.tagsCollector()->tags().value(0)->items().size(), 2);

    // The primary vault's item drops "Work": the tag stays for the other vault's item.
    primaryTagged->updateAttributes(NVFileMetaData::removeTag(QStringLiteral("Work"), primaryTagged->attributes()));
    ASSERT_TRUE(testsupport::waitFor([&] { return manager.tagsCollector()->tags().value(0)->items().size() == 1; }));
    EXPECT_EQ(tagTitles(manager), QStringList({ "Work" }));
    EXPECT_TRUE(manager.hasTags());

    // The other vault's item drops it as well: no tag is left.
    otherItem->updateAttributes(NVFileMetaData::removeTag(QStringLiteral("Work"), otherItem->attributes()));
    EXPECT_TRUE(testsupport::waitFor([&] { return !manager.hasTags(); }));
    EXPECT_TRUE(tagTitles(manager).isEmpty());
}

// ---- password change ----

TEST_F(NVVaultManagerTest, APasswordChangeHoldsOnlyWhenEveryVaultAndTheNotesTookIt)
{
    enum class Fault { None, SecondVaultKeyFile, NotesDatabase };
    const QString changed = QStringLiteral("battery staple");
    for (const Fault fault : { Fault::None, Fault::SecondVaultKeyFile, Fault::NotesDatabase }) {
        SCOPED_TRACE(int(fault));
        NVVaultManager &manager = freshManager();
        QDir(workFolder()).removeRecursively();
        NVVault::resetDefaultVaultForTesting();
        defaults().removeObjectForKey(kBookmarkKey);
        ASSERT_TRUE(makePrimary(manager));
        const auto second = addSecondVault(manager);
        ASSERT_TRUE(second);
        // The notes database is closed: it has to be re-keyed from the file.
        manager.notesVault()->unload();

        const QString keyFile = second->vaultPath() + QStringLiteral("/one");
        if (fault == Fault::SecondVaultKeyFile) {
            // A key file that cannot be replaced (a folder in its place), whoever runs the test.
            ASSERT_TRUE(QDir().rename(keyFile, keyFile + QStringLiteral(".saved")));
            makeFile(keyFile + QStringLiteral("/blocker"));
        }
        if (fault == Fault::NotesDatabase) {
            // A notes database under another password cannot take the new one.
            ASSERT_TRUE(QFile::remove(primaryPath() + QStringLiteral("/rudure")));
            ASSERT_TRUE(notesOpenWith(primaryPath(), QStringLiteral("someone else's")));
        }

        const bool succeeded = manager.changePassphraseTo(changed);
        EXPECT_EQ(succeeded, fault == Fault::None);
        if (fault == Fault::SecondVaultKeyFile) {
            ASSERT_TRUE(QDir(keyFile).removeRecursively());
            ASSERT_TRUE(QDir().rename(keyFile + QStringLiteral(".saved"), keyFile));
        }
        const QString held = succeeded ? changed : kPassword;
        const QString other = succeeded ? kPassword : changed;
        EXPECT_EQ(manager.unscrambledPassword(), held);
        EXPECT_TRUE(manager.validateDefaultPassword(held));
        for (const QString &bundle : { primaryPath(), second->vaultPath() }) {
            SCOPED_TRACE(bundle.toStdString());
            EXPECT_TRUE(opensWith(bundle, held));
            EXPECT_FALSE(opensWith(bundle, other));
        }
        if (fault != Fault::NotesDatabase) {
            EXPECT_TRUE(notesOpenWith(primaryPath(), held));
            EXPECT_FALSE(notesOpenWith(primaryPath(), other));
        }
    }
}

// ---- move ----

TEST_F(NVVaultManagerTest, AMovedVaultIsFoundAtItsNewPlaceByTheNextStart)
{
    struct stat shm, home;
    const bool secondFileSystem = ::stat("/dev/shm", &shm) == 0
        && ::stat(QFile::encodeName(testsupport::testHome()).constData(), &home) == 0 && shm.st_dev != home.st_dev;
    const QString shmParent = QStringLiteral("/dev/shm/nivello-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    struct Case
    {
        const char *name;
        QString folder;
    };
    QList<Case> cases { { "another folder", workFolder() + QStringLiteral("/Elsewhere") } };
    if (secondFileSystem)
        cases.append({ "another file system", shmParent });
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        NVVaultManager &manager = freshManager();
        QDir(workFolder()).removeRecursively();
        NVVault::resetDefaultVaultForTesting();
        defaults().removeObjectForKey(kBookmarkKey);
        ASSERT_TRUE(makePrimary(manager));
        ASSERT_TRUE(unlock(manager));
        QDir().mkpath(c.folder);
        const QString target = c.folder + QStringLiteral("/Moved.qvault");

        ASSERT_TRUE(manager.moveDefaultVaultToURL(QUrl::fromLocalFile(target)));
        EXPECT_FALSE(exists(primaryPath()));
        EXPECT_TRUE(exists(target + QStringLiteral("/rudure")));
        EXPECT_EQ(defaults().stringForKey(kPathKey), target);
        EXPECT_TRUE(manager.vaults().isEmpty());
        EXPECT_FALSE(manager.defaultVault());
        EXPECT_FALSE(manager.notesVault());
        ASSERT_TRUE(NVVault::defaultVault());
        EXPECT_TRUE(NVVault::defaultVault()->key().has_value());

        // The next unlock of this process loads both from the new place.
        ASSERT_TRUE(unlock(manager));
        EXPECT_EQ(manager.items().size(), 3);
        EXPECT_TRUE(manager.notesVault());

        NVVaultManager &next = freshManager();
        EXPECT_EQ(next.defaultVaultPath(), target);
        ASSERT_TRUE(unlock(next));
        EXPECT_EQ(next.items().size(), 3);
        EXPECT_EQ(next.unhiddenItemsCount(), 2u);
        EXPECT_TRUE(next.notesVault());
    }
    NVVaultManager::resetSharedInstanceForTesting();
    if (secondFileSystem)
        QDir(shmParent).removeRecursively();
}

// A refused move leaves the primary vault registered, open and in place with its notes. A destination found
// taken is refused before anything closes; a rename that fails after the stores closed opens them again.
TEST_F(NVVaultManagerTest, ARefusedMoveLeavesThePrimaryVaultRegisteredOpenAndInPlace)
{
    struct Case
    {
        const char *name;
        const char *destination;
        bool takenBeforehand;
    };
    for (const Case &c : { Case { "destination exists", "/Taken.qvault", true },
             Case { "destination folder missing", "/Missing/Moved.qvault", false } }) {
        SCOPED_TRACE(c.name);
        NVVaultManager::resetSharedInstanceForTesting();
        QDir(workFolder()).removeRecursively();
        NVVault::resetDefaultVaultForTesting();
        defaults().removeObjectForKey(kBookmarkKey);
        shell.reset();
        shell = std::make_unique<FakeShellServices>();
        ASSERT_TRUE(makePrimary(NVVaultManager::sharedInstance()));
        NVVaultManager &manager = freshManager();
        ASSERT_TRUE(unlock(manager));
        const auto primary = manager.defaultVault();
        const auto notes = manager.notesVault();
        const QString target = workFolder() + QLatin1String(c.destination);
        if (c.takenBeforehand)
            makeFile(target + QStringLiteral("/mine.txt"));

        EXPECT_FALSE(manager.moveDefaultVaultToURL(QUrl::fromLocalFile(target)));
        ASSERT_EQ(shell->calls().size(), 1);
        EXPECT_TRUE(shell->calls().first().startsWith(QStringLiteral("error: ")));
        if (c.takenBeforehand) {
            EXPECT_EQ(QDir(target).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList({ "mine.txt" }));
            EXPECT_EQ(manager.defaultVault(), primary);
            EXPECT_EQ(manager.notesVault(), notes);
        } else {
            EXPECT_FALSE(exists(target));
        }
        const auto registered = manager.defaultVault();
        ASSERT_TRUE(registered);
        EXPECT_EQ(manager.vaults(), NVVaultManager::Vaults({ registered }));
        EXPECT_EQ(registered->vaultPath(), primaryPath());
        EXPECT_TRUE(registered->context());
        EXPECT_EQ(manager.items().size(), 3);
        EXPECT_EQ(manager.unhiddenItemsCount(), 2u);
        EXPECT_EQ(tagTitles(manager), QStringList({ "Work" }));
        ASSERT_TRUE(manager.notesVault());
        EXPECT_TRUE(manager.notesVault()->context());
        EXPECT_EQ(manager.defaultVaultPath(), primaryPath());
        EXPECT_EQ(defaults().stringForKey(kPathKey), primaryPath());
        // What is registered still writes through to the index.
        EXPECT_TRUE(addStoredItem(*registered, QStringLiteral("/home/u/after.txt")));
        EXPECT_EQ(manager.items().size(), 4);
    }
}

TEST_F(NVVaultManagerTest, AfterAMoveTheTagsAreThoseOfTheItemsStillRegistered)
{
    ASSERT_TRUE(makePrimary(NVVaultManager::sharedInstance(), QStringLiteral("Primary")));
    NVVaultManager &manager = freshManager();
    ASSERT_TRUE(unlock(manager));
    ASSERT_TRUE(addSecondVault(manager, QStringLiteral("Second")));
    ASSERT_EQ(tagTitles(manager), QStringList({ "Primary", "Second" }));
    RecordingListener listener;
    manager.registerListener(&listener);

    QDir().mkpath(workFolder() + QStringLiteral("/Elsewhere"));
    ASSERT_TRUE(manager.moveDefaultVaultToURL(QUrl::fromLocalFile(workFolder() + "/Elsewhere/P.qvault")));
    EXPECT_EQ(tagTitles(manager), QStringList({ "Second" }));
    EXPECT_EQ(listener.unmounts, 0);
    manager.unregisterListener(&listener);
}

// ---- temporary locations ----

TEST_F(NVVaultManagerTest, TemporaryLocationsLieInThePrivateRoot)
{
    const QString root = platform::AppFolders::temporaryRoot();
    ASSERT_TRUE(root.endsWith(QStringLiteral("/Temp")));
    ASSERT_TRUE(root.startsWith(testsupport::testHome()));
    const auto entries
        = [&root] { return QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden); };
    const QStringList before = entries();
    platform::Error error;
    EXPECT_EQ(NVVaultManager::tempURLForFileWithName(QString(), QString(), &error), QUrl::fromLocalFile(root));
    EXPECT_EQ(entries(), before); // asking for the root makes no holding folder

    // Whatever already stands at the name asked for (a folder in use, a file, a link leading nowhere) is left as
    // it is, and the item gets a new folder.
    enum class Taken { No, Folder, File, DanglingLink };
    struct Case
    {
        const char *name;
        QString folder;
        Taken taken;
    };
    for (const Case &c : { Case { "no folder", QString(), Taken::No }, Case { "a new folder", "P1", Taken::No },
             Case { "a folder in use", "P2", Taken::Folder }, Case { "a file at the name", "P3", Taken::File },
             Case { "a dangling link at the name", "P4", Taken::DanglingLink } }) {
        SCOPED_TRACE(c.name);
        const QString named = root + QLatin1Char('/') + c.folder;
        if (c.taken == Taken::Folder)
            makeFile(named + QStringLiteral("/busy"));
        if (c.taken == Taken::File)
            makeFile(named);
        if (c.taken == Taken::DanglingLink) {
            ASSERT_EQ(::symlink("/nonexistent/target", QFile::encodeName(named).constData()), 0);
        }
        const QUrl url = NVVaultManager::tempURLForFileWithName(QStringLiteral("f.txt"), c.folder, &error);
        ASSERT_FALSE(url.isEmpty());
        const QString holding = QFileInfo(url.toLocalFile()).path();
        EXPECT_EQ(QFileInfo(url.toLocalFile()).fileName(), QStringLiteral("f.txt"));
        EXPECT_EQ(QFileInfo(holding).path(), root);
        EXPECT_EQ(holding == named, !c.folder.isEmpty() && c.taken == Taken::No);
        if (c.taken == Taken::File || c.taken == Taken::DanglingLink) {
            EXPECT_EQ(QFileInfo(named).isSymLink(), c.taken == Taken::DanglingLink) << "what stood there was changed";
        }
        EXPECT_EQ(modeOf(holding), 0700);
        EXPECT_EQ(modeOf(root), 0700);
        EXPECT_FALSE(exists(url.toLocalFile()));

        makeFile(url.toLocalFile());
        EXPECT_TRUE(NVVaultManager::cleanTempFolderWithPath(url.toLocalFile()));
        ASSERT_TRUE(testsupport::waitFor([] { return !NVSecureEraser::sharedInstance().removeInProgress(); }));
        EXPECT_FALSE(exists(holding));
    }
}

// ---- repair ----

TEST_F(NVVaultManagerTest, TheRepairNamesTheDamagedVaultsAndTreatsThemWhenTheUserAgrees)
{
    struct Case
    {
        const char *name;
        bool primaryDamaged, secondDamaged, answer, doctors;
        QStringList calls;
        QStringList treated;
    };
    const QList<Case> cases {
        { "primary", true, false, true, true, { "repair vault: Primary Vault", "repair complete" },
            { "Primary.qvault" } },
        { "another vault", false, true, true, true, { "repair vault: Other", "repair complete" }, { "Other.qvault" } },
        { "both", true, true, true, true, { "repair vaults", "repair complete" },
            { "Primary.qvault", "Other.qvault" } },
        { "declined", true, false, false, true, { "repair vault: Primary Vault" }, {} },
        { "no doctor", true, true, true, false, {}, {} },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        NVVaultManager &manager = freshManager();
        QDir(workFolder()).removeRecursively();
        NVVault::resetDefaultVaultForTesting();
        defaults().removeObjectForKey(kBookmarkKey);
        shell.reset(); // the new fake is installed after the old one has gone
        shell = std::make_unique<FakeShellServices>();
        FakeShellServices &fake = *shell;
        fake.yesNoAnswers.push_back(c.answer);
        const auto primary = makePrimary(manager);
        ASSERT_TRUE(primary);
        const auto second = addSecondVault(manager);
        ASSERT_TRUE(second);
        primary->setNeedTreatment(c.primaryDamaged);
        second->setNeedTreatment(c.secondDamaged);
        QStringList treated;
        if (c.doctors)
            manager.setVaultDoctorFactory([&treated](const std::shared_ptr<NVVault> &vault) {
                return std::make_unique<ScriptedDoctor>(vault, &treated);
            });
        else
            manager.setVaultDoctorFactory(nullptr);
        // A leftover of an earlier run beside the primary vault's temporary root.
        const QString leftover = QFileInfo(platform::AppFolders::temporaryRoot()).path() + "/.NSETemp/old/file";
        makeFile(leftover);
        // Plain copies in the primary vault's temporary root: one of an item whole at its origin (a move across
        // file systems had completed), one that no item claims.
        const QString origin = workFolder() + QStringLiteral("/moved.txt");
        makeFile(origin);
        ASSERT_TRUE(addStoredItem(*primary, origin, nullptr, quint64(QFileInfo(origin).size())));
        const auto holding = [] {
            return platform::AppFolders::temporaryRoot() + QLatin1Char('/')
                + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        };
        const QString copyHolding = holding();
        ASSERT_TRUE(QDir().mkpath(copyHolding));
        ASSERT_TRUE(QFile::copy(origin, copyHolding + QStringLiteral("/moved.txt")));
        const QString strangerHolding = holding();
        makeFile(strangerHolding + QStringLiteral("/stranger.txt"));

        manager.repairBrokenVaults();
        if (c.calls.contains(QStringLiteral("repair complete")))
            EXPECT_TRUE(testsupport::waitFor([&] { return fake.calls().contains("repair complete"); }));
        else
            testsupport::spinEventLoop(std::chrono::milliseconds(50));
        EXPECT_EQ(fake.calls(), c.calls);
        EXPECT_EQ(treated, c.treated);
        ASSERT_TRUE(testsupport::waitFor([] { return !NVSecureEraser::sharedInstance().removeInProgress(); }));
        EXPECT_FALSE(exists(leftover));
        EXPECT_EQ(exists(copyHolding), c.primaryDamaged) << "a vault that needs its repair is left to it";
        EXPECT_TRUE(exists(strangerHolding)) << "what no item claims may be the only copy";
        QDir(copyHolding).removeRecursively(); // the temporary root outlives the work folder
        QDir(strangerHolding).removeRecursively();
    }
}

// ---- health check ----

// The health check of vaults runs on a worker. Cancelled while it walks a vault (as a lock cancels the unlock's
// check), it stops there: nothing is decided about the vault, the finishing block never runs, and the next check
// looks again.
TEST_F(NVVaultManagerTest, AHealthCheckRunsOnAWorkerAndACancelStopsItInTheMiddleOfAVault)
{
    NVVaultManager &manager = freshManager();
    const auto primary = makePrimary(manager);
    ASSERT_TRUE(primary);
    ASSERT_FALSE(primary->healthChecked());
    // An object of the data folder that no item claims: damage.
    makeFile(primary->vaultDataURL().toLocalFile() + QStringLiteral("/ABCD/unclaimed"),
        vaulttest::sealedWithKeyOf(*primary, "contents"));

    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false, released = false, onMainThread = false;
    NVVaultManager::setHealthCheckStepHookForTesting([&] {
        std::unique_lock lock(mutex);
        onMainThread = onMainThread || platform::isMainThread();
        if (entered)
            return;
        entered = true;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(30), [&] { return released; });
    });
    const auto unhook = qScopeGuard([] { NVVaultManager::setHealthCheckStepHookForTesting(nullptr); });
    int finished = 0;
    const auto check = manager.checkVaultsHealth(manager.vaults(), [&] { ++finished; });
    // Held in the middle of the vault, on the worker, while this thread goes on.
    ASSERT_TRUE(testsupport::waitFor([&] {
        std::lock_guard lock(mutex);
        return entered;
    }));
    EXPECT_FALSE(check->hasEnded());
    check->cancel();
    {
        std::lock_guard lock(mutex);
        released = true;
    }
    changed.notify_all();
    check->waitUntilEnded();
    testsupport::spinEventLoop(std::chrono::milliseconds(50));
    EXPECT_EQ(finished, 0);
    EXPECT_FALSE(primary->healthChecked());
    EXPECT_FALSE(primary->needTreatment());

    const auto again = manager.checkVaultsHealth(manager.vaults(), [&] { ++finished; });
    ASSERT_TRUE(testsupport::waitFor([&] { return finished == 1; }));
    EXPECT_TRUE(again->hasEnded());
    EXPECT_TRUE(primary->healthChecked());
    EXPECT_TRUE(primary->needTreatment());
    EXPECT_EQ(primary->doctor()->lostVaultFiles(), QStringList { QStringLiteral("ABCD/unclaimed") });
    std::lock_guard lock(mutex);
    EXPECT_FALSE(onMainThread);
}

} // namespace
