/*
 * Exercises a vault from the outside: tests make one in a bundle folder, change its items and
 * groups, then reopen it and compare what was loaded with what was stored. The bundle holds an
 * index, "tabula", and a key file, "one"; the vault's key is kept wrapped by the password in both,
 * and several tests check which copy an opening uses or restores. Tests of refused operations take
 * a digest of the whole bundle before and after, so that a stray write shows up even when the call
 * reports failure. An unloaded vault has neither key nor context, so tests that inspect files
 * directly work on an unloaded or newly created one.
 */
#include "VaultTestSupport.h"

#include "vault/NVFileMetaData.h"
#include "vault/NVSharedSaves.h"
#include "vault/crypto/NVKeysMaster.h"
#include "vault/crypto/NVValueCryptor.h"
#include "vault/items/NVFileRecord.h"
#include "vault/items/NVHideOperationState.h"

#include "platform/objectstore/EncryptedStore.h"
#include "platform/objectstore/ObjectContext.h"
#include "platform/objectstore/ObjectStoreError.h"

#include <QProcess>

#include <sqlite3.h>

using namespace vaulttest;

namespace {

// A copy of what identifies an item to the user. Reopening makes new item objects, so vaults are
// compared through these values and not through pointers. An ungrouped item has a null group
// title, which QString compares as equal to an empty one.
struct ItemSnapshot
{
    QString origin;
    bool hidden;
    QString group;
    bool operator==(const ItemSnapshot &) const = default;
};

// GoogleTest finds this through argument-dependent lookup, so it must stay in the same namespace
// as ItemSnapshot; otherwise a failed comparison would not use this readable form.
void PrintTo(const ItemSnapshot &s, std::ostream *os)
{
    *os << s.origin.toStdString() << (s.hidden ? " hidden" : " visible") << " in '" << s.group.toStdString() << "'";
}

QList<ItemSnapshot> snapshot(const NVVault &vault)
{
    QList<ItemSnapshot> result;
    for (const auto &item : vault.items())
        result.append(
            { item->originPath(), item->isHidden(), item->category() ? item->category()->title() : QString() });
    // Loading puts ungrouped items first and then goes group by group, which need not be the order
    // they were added in, so both sides are sorted by origin. The sort is not stable, so origins
    // must be unique within a vault for two snapshots to be comparable.
    std::sort(result.begin(), result.end(), [](const auto &a, const auto &b) { return a.origin < b.origin; });
    return result;
}

class NVVaultTest : public VaultFixture
{
};

TEST_F(NVVaultTest, ReopenedVaultKeepsItemsGroupsTitlesAndCounts)
{
    auto vault = createLoadedVault();
    ASSERT_TRUE(vault);
    const auto work = vault->addCategoryWithTitle(QStringLiteral("Work"));
    const auto empty = vault->addCategoryWithTitle(QStringLiteral("Empty"));
    addStoredItem(*vault, QStringLiteral("/home/u/report.txt"), work);
    // The last argument makes this the one folder among the four items; the isFolder() check at
    // the end of the test depends on it.
    const auto hidden = addStoredItem(*vault, QStringLiteral("/home/u/Photos"), work, 0, true);
    addStoredItem(*vault, QStringLiteral("/home/u/loose.txt"));
    const auto hiddenLoose = addStoredItem(*vault, QStringLiteral("/home/u/diary"));
    hidden->setIsHidden(true);
    hiddenLoose->setIsHidden(true);
    // A fixed UTC time in whole seconds makes the comparison after reopening independent of the
    // local time zone and of sub-second precision.
    hiddenLoose->setLastUsedDate(QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9), Qt::UTC));
    ASSERT_EQ(vault->unhiddenItemsCount(), 2u);
    // The snapshot owns its strings, so it stays valid after the vault it was taken from is gone.
    const QList<ItemSnapshot> before = snapshot(*vault);

    auto again = reopen(vault);
    ASSERT_TRUE(again);
    EXPECT_EQ(snapshot(*again), before);
    EXPECT_EQ(again->unhiddenItemsCount(), 2u);
    QStringList titles;
    for (const auto &group : again->categories())
        titles << group->title();
    titles.sort();
    EXPECT_EQ(titles, QStringList({ QStringLiteral("Empty"), QStringLiteral("Work") }));
    for (const auto &group : again->categories()) {
        // "Work" holds report.txt and the hidden Photos, so it counts 2 items but only 1 unhidden
        // one; "Empty" must come back as a group although nothing refers to it.
        EXPECT_EQ(group->items().size(), group->title() == QLatin1String("Work") ? 2 : 0);
        EXPECT_EQ(group->unhiddenItemsCount(), group->title() == QLatin1String("Work") ? 1u : 0u);
    }
    for (const auto &item : again->items()) {
        EXPECT_TRUE(item->isSetted());
        EXPECT_FALSE(item->isFresh());
        // Grouped or not, a loaded item belongs to the vault that loaded it and runs no operation.
        EXPECT_EQ(item->parentVault(), again);
        EXPECT_EQ(item->hideOperation(), NVHideOperationState::dummyOperation());
        if (item->originPath() == QLatin1String("/home/u/diary")) {
            EXPECT_EQ(item->lastUsedDate(), QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9), Qt::UTC));
        }
        EXPECT_EQ(item->isFolder(), item->originPath() == QLatin1String("/home/u/Photos"));
    }
    Q_UNUSED(empty)
}

// Items finishing together on one thread write the index once: inside a shared-saves scope their write-throughs and
// the vault's shared save stay in the vault's context, and the outermost scope's end writes them all.
TEST_F(NVVaultTest, ChangesMadeInASharedSavesScopeAreWrittenOnceAtItsEnd)
{
    auto vault = createLoadedVault();
    ASSERT_TRUE(vault);
    const auto first = addStoredItem(*vault, QStringLiteral("/home/u/first"));
    const auto second = addStoredItem(*vault, QStringLiteral("/home/u/second"));
    const auto context = vault->context();
    // Writes out whatever adding the two items left pending, so that any change seen later in the
    // context comes from inside the scopes.
    ASSERT_TRUE(vault->saveSharingWrites());
    ASSERT_FALSE(context->hasChanges());
    const QDateTime used(QDate(2025, 1, 2), QTime(3, 4, 5), Qt::UTC);
    {
        const NVSharedSaves outer;
        {
            const NVSharedSaves inner;
            first->setLastUsedDate(used);
            second->setIsHidden(true);
            // Success here does not mean the index has been written: the context still has changes
            // after the inner scope ends.
            EXPECT_TRUE(vault->saveSharingWrites());
        }
        EXPECT_TRUE(context->hasChanges()) << "the inner scope's end wrote";
    }
    EXPECT_FALSE(context->hasChanges()) << "the outer scope's end did not write";

    auto again = reopen(vault);
    ASSERT_TRUE(again);
    for (const auto &item : again->items()) {
        const bool isFirst = item->originPath() == QLatin1String("/home/u/first");
        // Only the first item was given a date and only the second was hidden, so the second must
        // read back an invalid QDateTime, which equals a default one. A value landing on the wrong
        // item fails one of the two checks.
        EXPECT_EQ(item->lastUsedDate(), isFirst ? used : QDateTime()) << qPrintable(item->originPath());
        EXPECT_EQ(item->isHidden(), !isFirst) << qPrintable(item->originPath());
    }
}

// A loaded vault's items and groups make their own contexts only when they first write; what they write then reaches
// the index exactly as from items made in this run.
TEST_F(NVVaultTest, LoadedItemsAndGroupsWriteThroughAndLoadInStoredOrder)
{
    auto vault = createLoadedVault();
    ASSERT_TRUE(vault);
    // "Work" is made before "Home" on purpose: the expected order of items and of titles below
    // follows the order in which the groups were made.
    const auto work = vault->addCategoryWithTitle(QStringLiteral("Work"));
    const auto home = vault->addCategoryWithTitle(QStringLiteral("Home"));
    addStoredItem(*vault, QStringLiteral("/home/u/a"), home);
    addStoredItem(*vault, QStringLiteral("/home/u/b"), work);
    addStoredItem(*vault, QStringLiteral("/home/u/c"));
    addStoredItem(*vault, QStringLiteral("/home/u/d"), work);
    const auto tagged = addStoredItem(*vault, QStringLiteral("/home/u/e"));
    const QVariantMap attributes = NVFileMetaData::addTag(QStringLiteral("Blue\n4"),
        { { QStringLiteral("NSFileSize"), QVariant::fromValue<qulonglong>(77) },
            { QStringLiteral("NSFileType"), QStringLiteral("NSFileTypeRegular") } });
    // Earlier records are cleared first so that "P/e" is the record the item takes its attributes
    // and resource key from after loading. The new record only reaches the context with the
    // commit.
    tagged->clearPersistentFileRecords();
    tagged->setRelatedFileRecordWithSubpath(QStringLiteral("P/e"), NVFileMetaData(attributes, {}, {}, {}));
    tagged->commitFilesRecordsToContext();

    // Ungrouped items first, then each group's, every list in the order the records were made.
    auto again = reopen(vault);
    ASSERT_TRUE(again);
    QStringList origins;
    for (const auto &item : again->items())
        origins << item->originPath();
    // The item "a" was added first but comes last: c and e are ungrouped, then come b and d from
    // Work, then a from Home, the group made second.
    EXPECT_EQ(origins,
        QStringList({ QStringLiteral("/home/u/c"), QStringLiteral("/home/u/e"), QStringLiteral("/home/u/b"),
            QStringLiteral("/home/u/d"), QStringLiteral("/home/u/a") }));
    // Searches whatever `again` points to at the time of the call and gives null when no item has
    // that origin. The calls below use the result unchecked, so each must name an item that is
    // still in the vault under that path.
    const auto itemAt = [&](const QString &origin) {
        for (const auto &item : again->items()) {
            if (item->originPath() == origin)
                return item;
        }
        return std::shared_ptr<NVItem>();
    };
    const auto loadedTagged = itemAt(QStringLiteral("/home/u/e"));
    EXPECT_EQ(loadedTagged->attributes(), attributes);
    EXPECT_EQ(loadedTagged->tagNames(), QStringList { QStringLiteral("Blue\n4") });
    EXPECT_EQ(loadedTagged->vaultResourceKey(), QStringLiteral("P/e"));

    std::shared_ptr<NVCategory> loadedWork, loadedHome;
    // The conditional picks which variable to assign. Every title other than "Work" goes to
    // loadedHome, which is enough because the vault has just these two groups.
    for (const auto &group : again->categories())
        (group->title() == QLatin1String("Work") ? loadedWork : loadedHome) = group;
    ASSERT_TRUE(loadedWork && loadedHome);
    // From here on each change is made through a loaded object, covering an item's flag and path,
    // a group's title, a move, a removal and an attribute update. The test makes no save call of
    // its own before reopening.
    itemAt(QStringLiteral("/home/u/a"))->setIsHidden(true);
    itemAt(QStringLiteral("/home/u/c"))->setOriginPath(QStringLiteral("/home/u/c2"));
    loadedWork->setTitle(QStringLiteral("Office"));
    again->moveItem(itemAt(QStringLiteral("/home/u/b")), loadedHome);
    again->removeItem(itemAt(QStringLiteral("/home/u/d")));
    // `attributes` already carries the first tag, so adding "Green" to it yields both. The tag
    // names are expected back in the order they were added.
    loadedTagged->updateAttributes(NVFileMetaData::addTag(QStringLiteral("Green"), attributes));

    auto third = reopen(again);
    ASSERT_TRUE(third);
    QStringList stored;
    for (const auto &item : third->items())
        stored << item->originPath() + (item->isHidden() ? QStringLiteral(" hidden") : QString())
                + QStringLiteral(" in ") + (item->category() ? item->category()->title() : QStringLiteral("-"));
    stored.sort();
    // The item d was removed, b moved from Work to Home, and c kept its ungrouped place under its
    // new path. A "-" stands for no group, so an item that lost its group by mistake would be
    // noticed.
    EXPECT_EQ(stored,
        QStringList({ QStringLiteral("/home/u/a hidden in Home"), QStringLiteral("/home/u/b in Home"),
            QStringLiteral("/home/u/c2 in -"), QStringLiteral("/home/u/e in -") }));
    for (const auto &item : third->items()) {
        if (item->originPath() == QLatin1String("/home/u/e")) {
            EXPECT_EQ(item->tagNames(), QStringList({ QStringLiteral("Blue\n4"), QStringLiteral("Green") }));
        }
    }
    QStringList titles;
    for (const auto &group : third->categories())
        titles << group->title();
    // These titles are deliberately not sorted: renaming "Work" to "Office" must leave the group
    // in its stored place ahead of "Home".
    EXPECT_EQ(titles, QStringList({ QStringLiteral("Office"), QStringLiteral("Home") }));
}

// A large index read in runs beside each other loads the items one read loads, in the same order and groups: runs
// of several pages, runs split at removed rows, and more runs than a page of rows.
TEST_F(NVVaultTest, AnIndexReadInRunsLoadsWhatOneReadLoads)
{
    auto vault = createLoadedVault();
    ASSERT_TRUE(vault);
    const auto work = vault->addCategoryWithTitle(QStringLiteral("Work"));
    QList<std::shared_ptr<NVItem>> items;
    {
        // Holds the writes of all 1250 additions back until the block ends, instead of letting
        // each addition write the index.
        const NVSharedSaves saves;
        // Every seventh item goes into Work, starting with 0 and ending with 1246 (7 × 178); the
        // others stay ungrouped.
        for (int i = 0; i < 1250; ++i)
            items << addStoredItem(*vault, QStringLiteral("/home/u/%1").arg(i), i % 7 == 0 ? work : nullptr);
    }
    ASSERT_TRUE(vault->saveSharingWrites());
    // Removes items 3, 100, 197 and so on up to 1167, which is 13 in all, leaving gaps spread over
    // the stored rows. The local list does not shrink, so the indexes keep matching the item
    // names.
    for (int i = 3; i < items.size(); i += 97)
        vault->removeItem(items.at(i));
    ASSERT_TRUE(vault->saveSharingWrites());
    // Lets go of the old item objects, so that this list does not keep them alive across the
    // reopenings below.
    items.clear();

    // Reopens the vault with the given run settings and returns its items as lines in loaded
    // order. It replaces the outer `vault`, so each call reopens what the previous one loaded. A
    // failed reopening gives an empty list, which cannot equal the expected one.
    const auto loaded = [&](int runs, quint64 rowsPerRun) {
        NVVault::setLoadRunsForTesting(runs, rowsPerRun);
        vault = reopen(vault);
        // The run settings are static and would carry over to later loads, so they are put back
        // before the null check can return early.
        NVVault::setLoadRunsForTesting(0, 0);
        QStringList lines;
        if (!vault)
            return lines;
        for (const auto &item : vault->items())
            lines << item->originPath()
                    + (item->category() ? QStringLiteral(" in ") + item->category()->title() : QString());
        return lines;
    };
    // A single run is the reference for the split reads. Item 0 is in Work, so the first ungrouped
    // item is 1, and the last item of Work is 1246.
    const QStringList one = loaded(1, 0);
    ASSERT_EQ(one.size(), 1250 - 13);
    EXPECT_EQ(one.first(), QStringLiteral("/home/u/1"));
    EXPECT_EQ(one.last(), QStringLiteral("/home/u/1246 in Work"));
    // A minimum of 1 row allows even small runs, while 4 runs of 1000 rows ask for more than the
    // 1237 items left can fill. The order is compared as it is, so runs joined in the wrong
    // sequence would fail.
    for (const auto &[runs, rowsPerRun] : { std::pair { 2, 1 }, { 3, 1 }, { 4, 300 }, { 4, 1000 } })
        EXPECT_EQ(loaded(runs, quint64(rowsPerRun)), one) << runs << " runs of at least " << rowsPerRun << " rows";
}

TEST_F(NVVaultTest, CreationMakesPrivateBundleWithBothKeyCopies)
{
    auto vault = NVVault::createVaultAtURL(bundleURL(), kPassword, nullptr);
    ASSERT_TRUE(vault);
    // The modes are compared exactly: folders are open to their owner alone, and the key file and
    // index can be read and written by their owner alone.
    EXPECT_EQ(modeOf(bundlePath()), 0700);
    EXPECT_EQ(modeOf(bundlePath() + QStringLiteral("/Vorudoru")), 0700);
    EXPECT_EQ(modeOf(bundlePath() + QStringLiteral("/one")), 0600);
    EXPECT_EQ(modeOf(bundlePath() + QStringLiteral("/tabula")), 0600);
    ASSERT_TRUE(vault->key());
    EXPECT_EQ(vault->key()->size(), 32);
    // The index keeps its copy of the wrapped key in the resource fork of a file record whose
    // hidden subpath is the index's own name, "tabula".
    const auto record = vault->fileRecordWithHiddenSubpath(QStringLiteral("tabula"));
    ASSERT_TRUE(record);
    QFile one(bundlePath() + QStringLiteral("/one"));
    ASSERT_TRUE(one.open(QIODevice::ReadOnly));
    const QByteArray fileCopy = one.readAll();
    QByteArray recordCopy;
    // The record belongs to the vault's context, so it is read in that context's block. The call
    // waits for the block to finish, which makes capturing the local by reference valid and fills
    // recordCopy before it is used.
    vault->context()->performBlockAndWait([&] { recordCopy = record->resourceFork(); });
    // Both copies unwrap to the vault's key (each wrap draws its own salts, so the bytes differ).
    const NVKeysMaster keys;
    EXPECT_EQ(keys.decryptKey(fileCopy, kPassword)->toByteArray(), vault->key()->toByteArray());
    EXPECT_EQ(keys.decryptKey(recordCopy, kPassword)->toByteArray(), vault->key()->toByteArray());
}

TEST_F(NVVaultTest, WrongPasswordLeavesEveryByteOfTheBundleUnchanged)
{
    auto vault = createLoadedVault();
    ASSERT_TRUE(vault);
    addStoredItem(*vault, QStringLiteral("/home/u/a.txt"));
    vault->unload();

    struct Case
    {
        const char *name;
        bool removeIndex;
    };
    // The cases share one bundle and the second deletes the index, so their order matters. The
    // digest is taken after the deletion; in that case it also proves that a wrong password does
    // not cause a new index to be made from the key file.
    for (const Case &c : { Case { "with index", false }, Case { "only the key file", true } }) {
        SCOPED_TRACE(c.name);
        if (c.removeIndex)
            QFile::remove(bundlePath() + QStringLiteral("/tabula"));
        const QByteArray before = treeDigest(bundlePath());
        auto again = NVVault::vaultAtURL(bundleURL());
        ASSERT_TRUE(again);
        EXPECT_FALSE(again->openWithPassword(QStringLiteral("wrong")));
        EXPECT_FALSE(again->key());
        EXPECT_FALSE(again->context());
        EXPECT_EQ(treeDigest(bundlePath()), before);
    }
}

// An empty index is a damaged vault: with the right password the opening fails and the bundle stays as it is,
// instead of a new, empty index taking its place.
TEST_F(NVVaultTest, AnEmptyIndexIsReportedAndNotReplaced)
{
    auto vault = createLoadedVault();
    ASSERT_TRUE(vault);
    addStoredItem(*vault, QStringLiteral("/home/u/a.txt"));
    vault->unload();
    // The file is emptied rather than deleted, because a missing index is a different case: it is
    // made again from the key file.
    ASSERT_TRUE(QFile(bundlePath() + QStringLiteral("/tabula")).resize(0));
    const QByteArray before = treeDigest(bundlePath());
    auto again = NVVault::vaultAtURL(bundleURL());
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->openWithPassword(kPassword));
    EXPECT_FALSE(again->context());
    EXPECT_EQ(treeDigest(bundlePath()), before);
    EXPECT_EQ(QFileInfo(bundlePath() + QStringLiteral("/tabula")).size(), 0);
}

TEST_F(NVVaultTest, PasswordChangeRewrapsTheSameKeyIntoBothCopies)
{
    auto vault = createLoadedVault();
    ASSERT_TRUE(vault);
    addStoredItem(*vault, QStringLiteral("/home/u/a.txt"));
    // Copies the key's bytes now, since unloading drops the vault's key.
    const QByteArray key = vault->key()->toByteArray();
    ASSERT_TRUE(vault->setNewPassword(QStringLiteral("new password")));
    vault->unload();

    auto withOld = NVVault::vaultAtURL(bundleURL());
    EXPECT_FALSE(withOld->openWithPassword(kPassword));
    auto withNew = NVVault::vaultAtURL(bundleURL());
    ASSERT_TRUE(withNew->openWithPassword(QStringLiteral("new password"), nullptr));
    EXPECT_EQ(withNew->key()->toByteArray(), key);
    // The item can be read under the new password because only the wrapping of the key changed,
    // not the key that the index's values depend on.
    ASSERT_EQ(withNew->items().size(), 1);
    EXPECT_EQ(withNew->items().first()->originPath(), QStringLiteral("/home/u/a.txt"));
    QFile one(bundlePath() + QStringLiteral("/one"));
    ASSERT_TRUE(one.open(QIODevice::ReadOnly));
    // The key file is unwrapped directly, because an opening prefers the copy in the index and
    // would succeed even if "one" still held the old wrapping.
    EXPECT_EQ(NVKeysMaster().decryptKey(one.readAll(), QStringLiteral("new password"))->toByteArray(), key);
    EXPECT_EQ(modeOf(bundlePath() + QStringLiteral("/one")), 0600);
}

TEST_F(NVVaultTest, PasswordChangeIsRefusedWithoutLoadedKey)
{
    auto vault = createLoadedVault();
    ASSERT_TRUE(vault);
    vault->unload();
    const QByteArray before = treeDigest(bundlePath());
    // Two ways of having no key are tried: a vault that was open and then unloaded, and below it
    // one that was never opened. Both must refuse and leave the bundle as it was.
    EXPECT_FALSE(vault->setNewPassword(QStringLiteral("other")));
    auto closed = NVVault::vaultAtURL(bundleURL());
    EXPECT_FALSE(closed->setNewPassword(QStringLiteral("other")));
    EXPECT_EQ(treeDigest(bundlePath()), before);
}

// Which copy of the wrapped key an opening uses, and what it writes back.
TEST_F(NVVaultTest, KeyRecordWinsAndMissingCopiesAreRestored)
{
    auto vault = createLoadedVault();
    ASSERT_TRUE(vault);
    addStoredItem(*vault, QStringLiteral("/home/u/a.txt"));
    const QByteArray key = vault->key()->toByteArray();
    vault->unload();
    const QString one = bundlePath() + QStringLiteral("/one");
    const QString tabula = bundlePath() + QStringLiteral("/tabula");

    // "one" under another password: the key record still opens, and "one" is not rewritten.
    QFile::remove(one);
    // Writes a well-formed key file holding a different key under a different password. An opening
    // that used this copy would either fail or end up with the wrong key.
    makeFile(one, NVKeysMaster().encryptKey(*NVKeysMaster().generateSecurityKey(), QStringLiteral("x")).value());
    // QFile refers to the file by path, so this one object can read each later version of "one",
    // provided it is closed before every new open.
    QFile oneFile(one);
    ASSERT_TRUE(oneFile.open(QIODevice::ReadOnly));
    const QByteArray foreign = oneFile.readAll();
    oneFile.close();
    auto again = NVVault::vaultAtURL(bundleURL());
    ASSERT_TRUE(again->openWithPassword(kPassword));
    EXPECT_EQ(again->key()->toByteArray(), key);
    again->unload();
    ASSERT_TRUE(oneFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(oneFile.readAll(), foreign);
    oneFile.close();

    // No "one": opening writes it again.
    QFile::remove(one);
    again = NVVault::vaultAtURL(bundleURL());
    ASSERT_TRUE(again->openWithPassword(kPassword));
    again->unload();
    ASSERT_TRUE(oneFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(NVKeysMaster().decryptKey(oneFile.readAll(), kPassword)->toByteArray(), key);
    oneFile.close();

    // No index: "one" opens, and the new index holds only the key record.
    QFile::remove(tabula);
    again = NVVault::vaultAtURL(bundleURL());
    ASSERT_TRUE(again->openWithPassword(kPassword, nullptr));
    EXPECT_EQ(again->key()->toByteArray(), key);
    // The key outlives the loss of the index but the item list does not: a.txt was recorded only
    // in the deleted index.
    EXPECT_TRUE(again->items().isEmpty());
    EXPECT_TRUE(again->fileRecordWithHiddenSubpath(QStringLiteral("tabula")));
    again->unload();

    // Neither copy: the opening fails and makes no new key.
    QFile::remove(tabula);
    // The previous opening made the index again, so both files have to be removed here to leave no
    // copy of the key.
    QFile::remove(one);
    again = NVVault::vaultAtURL(bundleURL());
    EXPECT_FALSE(again->openWithPassword(kPassword));
    EXPECT_FALSE(QFileInfo::exists(one));
    EXPECT_FALSE(QFileInfo::exists(tabula));
}

// One naming situation: the folders already present beside the wanted name, and the bundle name
// that creation should settle on.
struct NumberingCase
{
    // Also used as the test's name suffix, so it must be unique among the cases and hold only
    // letters and digits.
    const char *name;
    QStringList existing;
    QString expected;
};

void PrintTo(const NumberingCase &c, std::ostream *os)
{
    *os << c.name;
}

class NVVaultNumberingTest : public VaultFixture, public ::testing::WithParamInterface<NumberingCase>
{
};

TEST_P(NVVaultNumberingTest, CreationWithoutOverwriteNumbersTheName)
{
    // The existing folders are left empty, which shows that a name counts as taken as soon as
    // something is there, whether or not it is a vault.
    for (const QString &name : GetParam().existing)
        QDir().mkpath(bundlePath(name));
    auto vault = NVVault::createVaultAtURL(bundleURL(), kPassword, nullptr);
    ASSERT_TRUE(vault);
    EXPECT_EQ(vault->vaultPath(), bundlePath(GetParam().expected));
    for (const QString &name : GetParam().existing)
        EXPECT_FALSE(QFileInfo::exists(bundlePath(name) + QStringLiteral("/one"))) << name.toStdString();
}

// In "twice" the next number is added to the name already tried and not to the original: V is
// taken, V-2 is taken, so the result is V-2-3 and not V-3.
INSTANTIATE_TEST_SUITE_P(Names, NVVaultNumberingTest,
    ::testing::Values(NumberingCase { "free", {}, QStringLiteral("V.qvault") },
        NumberingCase { "taken", { QStringLiteral("V.qvault") }, QStringLiteral("V-2.qvault") },
        NumberingCase {
            "twice", { QStringLiteral("V.qvault"), QStringLiteral("V-2.qvault") }, QStringLiteral("V-2-3.qvault") }),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(NVVaultTest, CreationNeverOverwritesAnExistingVault)
{
    auto first = createLoadedVault();
    ASSERT_TRUE(first);
    addStoredItem(*first, QStringLiteral("/home/u/a.txt"));
    first->unload();
    const QByteArray before = treeDigest(bundlePath());

    // The last argument allows overwriting, yet a folder that holds a vault is still refused. The
    // default-vault variant is refused as well.
    EXPECT_FALSE(NVVault::createVaultAtURL(bundleURL(), kPassword, nullptr, true));
    EXPECT_FALSE(NVVault::createDefaultVaultAtURL(bundleURL(), kPassword, nullptr));
    EXPECT_EQ(treeDigest(bundlePath()), before);

    // A folder that holds no vault is replaced.
    makeFile(bundlePath(QStringLiteral("W.qvault")) + QStringLiteral("/stray.txt"));
    auto replaced = NVVault::createVaultAtURL(bundleURL(QStringLiteral("W.qvault")), kPassword, nullptr, true);
    ASSERT_TRUE(replaced);
    EXPECT_FALSE(QFileInfo::exists(bundlePath(QStringLiteral("W.qvault")) + QStringLiteral("/stray.txt")));
}

TEST_F(NVVaultTest, IndexShowsOnlyHiddenSubpathsInPlainText)
{
    auto vault = createLoadedVault();
    ASSERT_TRUE(vault);
    const auto group = vault->addCategoryWithTitle(QStringLiteral("Secretgroupname"));
    const auto item = addStoredItem(*vault, QStringLiteral("/home/u/Secretreport.txt"), group);
    NVFileMetaData metadata;
    metadata.setCalculatedSize(1234);
    item->clearPersistentFileRecords();
    item->setRelatedFileRecordWithSubpath(QStringLiteral("PROTECTOR/Scrambledname"), metadata);
    item->commitFilesRecordsToContext();
    vault->unload();

    const QString tabula = bundlePath() + QStringLiteral("/tabula");
    QProcess shell;
    // The shell is given no key, so the file must open as an ordinary database with readable table
    // names and hidden subpaths. The values themselves are what must not be readable.
    shell.start(QStringLiteral("sqlcipher"),
        { tabula, QStringLiteral(".tables"), QStringLiteral("SELECT hiddenSubPath FROM NVFileRecord ORDER BY 1;") });
    ASSERT_TRUE(shell.waitForFinished(10000));
    const QString output = QString::fromUtf8(shell.readAllStandardOutput());
    for (const char *table : { "NVItemManagedObject", "NVFileRecord", "NVCategoryManagedObject" })
        EXPECT_TRUE(output.contains(QLatin1String(table))) << table << " in " << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("PROTECTOR/Scrambledname"))) << output.toStdString();
    // The leading newline ties the match to the start of an output line. Uppercase sorts before
    // lowercase, so the "PROTECTOR/" row comes before this one and supplies that newline.
    EXPECT_TRUE(output.contains(QStringLiteral("\ntabula"))) << output.toStdString();

    QFile file(tabula);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // Each secret is searched for as UTF-8, in the byte form the value cryptor produces, and as
    // UTF-16, where each unit takes 2 bytes. A search in one encoding would miss text stored in
    // another.
    for (const QString &secret : { QStringLiteral("Secretreport"), QStringLiteral("Secretgroupname") }) {
        EXPECT_FALSE(bytes.contains(secret.toUtf8()));
        EXPECT_FALSE(bytes.contains(NVValueCryptor::utf32Bytes(secret)));
        EXPECT_FALSE(bytes.contains(QByteArray(reinterpret_cast<const char *>(secret.utf16()), secret.size() * 2)));
    }
}

TEST_F(NVVaultTest, PrimaryVaultIsSetOnceAndForgottenAtUnload)
{
    auto made = NVVault::createDefaultVaultAtURL(bundleURL(), kPassword, nullptr);
    ASSERT_TRUE(made);
    EXPECT_EQ(NVVault::defaultVault(), made);
    EXPECT_TRUE(made->isDefault());
    // While a primary vault exists, asking for another returns the existing one and creates
    // nothing at the new location.
    EXPECT_EQ(NVVault::createDefaultVaultAtURL(bundleURL(QStringLiteral("X.qvault")), kPassword, nullptr), made);
    EXPECT_FALSE(QFileInfo::exists(bundlePath(QStringLiteral("X.qvault"))));
    // Adopting is refused while a primary is set, even for that same vault's own bundle.
    EXPECT_FALSE(NVVault::initDefaultVaultWithURL(bundleURL()));
    NVVault::unloadDefaultVault();
    EXPECT_FALSE(NVVault::defaultVault());
    EXPECT_FALSE(made->context());
    EXPECT_FALSE(made->key());
    // A failed adoption leaves no primary behind, which is why the next call can still set one.
    EXPECT_FALSE(NVVault::initDefaultVaultWithURL(bundleURL(QStringLiteral("missing.qvault"))));
    auto adopted = NVVault::initDefaultVaultWithURL(bundleURL());
    ASSERT_TRUE(adopted);
    // Adopting only registers the bundle. The vault has no context until it is opened with a
    // password.
    EXPECT_FALSE(adopted->context());
    EXPECT_EQ(NVVault::defaultVault(), adopted);
}

TEST_F(NVVaultTest, ItemSettersAfterUnloadLogAndWriteNothing)
{
    auto vault = createLoadedVault();
    ASSERT_TRUE(vault);
    const auto item = addStoredItem(*vault, QStringLiteral("/home/u/a.txt"));
    vault->unload();
    const QByteArray before = treeDigest(bundlePath());
    // The item outlives its vault's context because the test still holds it. Its setters go on
    // changing the object in memory, as the origin path shows, but nothing may reach the bundle.
    item->setIsHidden(true);
    item->setOriginPath(QStringLiteral("/home/u/b.txt"));
    item->setLastUsedDate(QDateTime::currentDateTimeUtc());
    item->setCategory(nullptr);
    item->removeFromContext();
    EXPECT_EQ(item->originPath(), QStringLiteral("/home/u/b.txt"));
    EXPECT_EQ(treeDigest(bundlePath()), before);
}

} // namespace

// A reader in another process holding the index: the opening waits, then fails with the index's own "busy"
// error, which a caller can tell from a wrong password (no error).
TEST_F(NVVaultTest, ABusyIndexIsReportedAsBusyAndAWrongPasswordAsNothingElse)
{
    auto vault = NVVault::createVaultAtURL(bundleURL(), kPassword, nullptr);
    ASSERT_TRUE(vault);
    const QString index = vault->vaultIndexURL().toLocalFile();
    vault->unload();

    auto again = NVVault::vaultAtURL(bundleURL());
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->openWithPassword(QStringLiteral("wrong")));
    EXPECT_TRUE(again->lastOpenError().isNull());

    // Shortens the wait for a locked index, so that the opening expected to fail gives up soon.
    EncryptedStore::setBusyTimeoutForTesting(300);
    QProcess reader;
    reader.start(QStringLiteral("sqlcipher"), { index });
    // BEGIN alone takes no lock in SQLite; the SELECT takes a read lock, and the open transaction
    // keeps it until COMMIT.
    reader.write("BEGIN;\nSELECT 'holding', count(*) FROM meta;\n");
    QByteArray out;
    // Output can arrive in pieces, so it is collected until the marker appears, which proves that
    // the lock is held before the opening is tried. The loop also ends when nothing arrives in
    // time or the shell exits, and the assertion then fails the test.
    while (!out.contains("holding") && reader.waitForReadyRead(10000))
        out += reader.readAllStandardOutput();
    ASSERT_TRUE(out.contains("holding"));
    EXPECT_FALSE(again->openWithPassword(kPassword));
    EXPECT_EQ(again->lastOpenError().domain, QString::fromLatin1(platform::kSQLiteErrorDomain));
    EXPECT_EQ(again->lastOpenError().code, SQLITE_BUSY);
    // COMMIT releases the lock, and closing the input lets the shell reach its end and exit.
    reader.write("COMMIT;\n");
    reader.closeWriteChannel();
    EXPECT_TRUE(reader.waitForFinished(10000));

    // The same vault object must be able to try again after a busy failure, and a successful
    // opening must clear the earlier error.
    EXPECT_TRUE(again->openWithPassword(kPassword));
    EXPECT_TRUE(again->lastOpenError().isNull());
    again->unload();
}
