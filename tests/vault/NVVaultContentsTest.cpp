/*
 * Fills a loaded NVVault with items and checks what it derives from them: the answer to whether a
 * path collides with an item or with the vault's own bundle, the count of unhidden items, and the
 * notices to delegate and observers. Several tests then reopen the vault to see that the index
 * holds the same state. In the threaded tests the main thread waits for a flag before it joins the
 * workers, because notices must be delivered on the main thread and a join would block it.
 */
#include "VaultTestSupport.h"

#include "platform/dispatch/MainQueue.h"

#include <atomic>
#include <thread>
#include <vector>

using namespace vaulttest;

namespace {

class NVVaultContentsTest : public VaultFixture
{
protected:
    void SetUp() override
    {
        VaultFixture::SetUp();
        vault = createLoadedVault();
        // A fatal failure in SetUp keeps the test body from running, so the tests can use the
        // pointer without checking it again.
        ASSERT_TRUE(vault);
    }
    std::shared_ptr<NVVault> vault;
};

struct ConflictCase
{
    const char *name;
    QString path;
    NVVaultPathConflict expected;
};

void PrintTo(const ConflictCase &c, std::ostream *os)
{
    *os << c.name;
}

class NVVaultConflictTest : public NVVaultContentsTest, public ::testing::WithParamInterface<ConflictCase>
{
};

TEST_P(NVVaultConflictTest, PathsAreComparedByWholeComponents)
{
    // The order of these two lines decides the results: the folder is listed first, so it answers
    // for a path that matches both items.
    addStoredItem(*vault, QStringLiteral("/home/u/Docs"), nullptr, 0, true);
    addStoredItem(*vault, QStringLiteral("/home/u/Docs/inner.txt"));
    EXPECT_EQ(vault->validateFilePath(GetParam().path), GetParam().expected);
}

// "/home/u/Docs/inner.txt" equals the second item but lies inside the first, hence InsideItem.
// "/home/u/Docs2" begins with the text of the folder's path, yet its last component is a different
// name, hence Free.
INSTANTIATE_TEST_SUITE_P(Paths, NVVaultConflictTest,
    ::testing::Values(ConflictCase { "equal_first_item_wins", QStringLiteral("/home/u/Docs/inner.txt"),
                          NVVaultPathConflictInsideItem },
        ConflictCase { "equal", QStringLiteral("/home/u/Docs"), NVVaultPathConflictEqual },
        ConflictCase { "parent", QStringLiteral("/home/u"), NVVaultPathConflictContainsItem },
        ConflictCase { "inside", QStringLiteral("/home/u/Docs/x/y"), NVVaultPathConflictInsideItem },
        ConflictCase { "sibling_prefix", QStringLiteral("/home/u/Docs2"), NVVaultPathConflictFree },
        ConflictCase { "unrelated", QStringLiteral("/srv/x"), NVVaultPathConflictFree }),
    [](const auto &info) { return std::string(info.param.name); });

// The path tests look items up by origin: the lookup follows every way the listed items and their origins change.
TEST_F(NVVaultContentsTest, PathTestsFollowMovedRemovedAndReloadedItems)
{
    const auto folder = addStoredItem(*vault, QStringLiteral("/home/u/Docs"), nullptr, 0, true);
    const auto file = addStoredItem(*vault, QStringLiteral("/home/u/Pics/a.png"));

    // A new origin (an unhide to another folder, the radar following a move) takes the item's place with it.
    ASSERT_TRUE(file->setOriginPath(QStringLiteral("/srv/share/a.png")));
    EXPECT_EQ(vault->validateFilePath(QStringLiteral("/home/u/Pics/a.png")), NVVaultPathConflictFree);
    // The old parent folder is asked as well, because it was in conflict only through the item
    // that has moved away.
    EXPECT_EQ(vault->validateFilePath(QStringLiteral("/home/u/Pics")), NVVaultPathConflictFree);
    EXPECT_EQ(vault->validateFilePath(QStringLiteral("/srv/share/a.png")), NVVaultPathConflictEqual);
    EXPECT_EQ(vault->validateFilePath(QStringLiteral("/srv")), NVVaultPathConflictContainsItem);
    EXPECT_EQ(vault->validateFilePath(QStringLiteral("/srv/share/a.png/x")), NVVaultPathConflictInsideItem);

    // Unlisted: its place is free.
    vault->removeItem(folder);
    EXPECT_EQ(vault->validateFilePath(QStringLiteral("/home/u/Docs/x")), NVVaultPathConflictFree);
    // Free only because both items have left this folder: the file moved to "/srv/share" and the
    // folder is no longer listed.
    EXPECT_EQ(vault->validateFilePath(QStringLiteral("/home/u")), NVVaultPathConflictFree);

    // Loaded from the index: the stored origins are looked up as well.
    vault = reopen(vault);
    ASSERT_TRUE(vault);
    EXPECT_EQ(vault->validateFilePath(QStringLiteral("/srv/share")), NVVaultPathConflictContainsItem);
    EXPECT_EQ(vault->validateFilePath(QStringLiteral("/home/u/Docs/x")), NVVaultPathConflictFree);
    const auto loaded = vault->items();
    ASSERT_EQ(loaded.size(), 1);
    // Items read from the index must report a new origin to the vault just as freshly added ones
    // do, or the lookup would keep answering for "/srv/share".
    ASSERT_TRUE(loaded.first()->setOriginPath(QStringLiteral("/home/u/b.png")));
    EXPECT_EQ(vault->validateFilePath(QStringLiteral("/home/u")), NVVaultPathConflictContainsItem);
    EXPECT_EQ(vault->validateFilePath(QStringLiteral("/srv/share")), NVVaultPathConflictFree);
}

// Items of two kinds that match: the one listed first decides, whichever kind it is.
TEST_F(NVVaultContentsTest, PathTestsTakeTheFirstListedOfSeveralKinds)
{
    // The listing order is the reverse of the conflict test above: the file comes before the
    // folder that holds it.
    addStoredItem(*vault, QStringLiteral("/home/u/Docs/inner.txt"));
    addStoredItem(*vault, QStringLiteral("/home/u/Docs"), nullptr, 0, true);
    addStoredItem(*vault, QStringLiteral("/home/u/Docs/deep/x.txt"));
    // The path equals the first item and lies inside the second, so the first gives Equal.
    EXPECT_EQ(vault->validateFilePath(QStringLiteral("/home/u/Docs/inner.txt")), NVVaultPathConflictEqual);
    // The path lies inside the second item and contains the third, so the second gives InsideItem.
    EXPECT_EQ(vault->validateFilePath(QStringLiteral("/home/u/Docs/deep")), NVVaultPathConflictInsideItem);
    // Names that sort between a folder and its contents ("Docs-old", "Docs.txt") are not inside it.
    addStoredItem(*vault, QStringLiteral("/home/u/Docs-old/y.txt"));
    // In character order '-' and '.' come before '/', so in a sorted list these names stand
    // between "/home/u/Docs" and "/home/u/Docs/inner.txt". A search that stops at the first name
    // not inside the folder would miss its contents.
    EXPECT_EQ(vault->validateFilePath(QStringLiteral("/home/u/Docs-old")), NVVaultPathConflictContainsItem);
    EXPECT_EQ(vault->validateFilePath(QStringLiteral("/home/u/Docs.txt")), NVVaultPathConflictFree);
    // The root holds every item.
    EXPECT_EQ(vault->validateFilePath(QStringLiteral("/")), NVVaultPathConflictContainsItem);
}

// An item is never in its own way, but another item with the same origin is.
TEST_F(NVVaultContentsTest, UnhiddenItemMeetsOtherItemsOnlyEvenAtItsOwnOrigin)
{
    const auto first = addStoredItem(*vault, QStringLiteral("/home/u/a.txt"));
    EXPECT_EQ(vault->validateUnhiddenItem(first), NVVaultPathConflictFree);
    const auto twin = addStoredItem(*vault, QStringLiteral("/home/u/b.txt"));
    // Two listed items now share one origin, so a lookup by origin has to keep both and leave out
    // only the item being asked about.
    ASSERT_TRUE(twin->setOriginPath(QStringLiteral("/home/u/a.txt")));
    EXPECT_EQ(vault->validateUnhiddenItem(first), NVVaultPathConflictEqual);
    EXPECT_EQ(vault->validateUnhiddenItem(twin), NVVaultPathConflictEqual);
    vault->removeItem(twin);
    // Removing the twin must take away its entry alone; the item left over has nothing but itself
    // at that origin.
    EXPECT_EQ(vault->validateUnhiddenItem(first), NVVaultPathConflictFree);
    // One pair of items gives opposite answers depending on which is asked about: the file is
    // inside the folder, and the folder contains the file.
    const auto outer = addStoredItem(*vault, QStringLiteral("/home/u"), nullptr, 0, true);
    EXPECT_EQ(vault->validateUnhiddenItem(first), NVVaultPathConflictInsideItem);
    EXPECT_EQ(vault->validateUnhiddenItem(outer), NVVaultPathConflictContainsItem);
}

TEST_F(NVVaultContentsTest, UnhiddenItemConflictsWithTheBundleOnlyByWholeComponents)
{
    const QString parent = QFileInfo(vault->vaultPath()).path();
    // The origin of this item is the folder that holds the bundle, so the vault itself is in the
    // way although no other item is listed.
    const auto around = addStoredItem(*vault, parent, nullptr, 0, true);
    EXPECT_EQ(vault->validateUnhiddenItem(around), NVVaultPathConflictContainsVault);
    vault->removeItem(around);
    // "/…/wor" is a string prefix of "/…/work/V.qvault" but not a folder that holds it.
    const auto prefixOnly = addStoredItem(*vault, parent.left(parent.size() - 1));
    EXPECT_EQ(vault->validateUnhiddenItem(prefixOnly), NVVaultPathConflictFree);
    // This path lies inside the item just added, so the conflict comes from that item and still
    // not from the bundle.
    const auto inner = addStoredItem(*vault, parent.left(parent.size() - 1) + QStringLiteral("/a"));
    EXPECT_EQ(vault->validateUnhiddenItem(inner), NVVaultPathConflictInsideItem);
}

TEST_F(NVVaultContentsTest, RegisteringAndRemovingKeepsTheCountAndTellsTheOwners)
{
    const auto delegate = std::make_shared<RecordingDelegate>();
    vault->setDelegate(delegate);
    auto otherVault = createLoadedVault(QStringLiteral("O.qvault"));
    // A category that belongs to another vault must not be taken over: the item is added all the
    // same, but without a category.
    const auto foreignGroup = otherVault->addCategoryWithTitle(QStringLiteral("Foreign"));

    const auto visible = addStoredItem(*vault, QStringLiteral("/home/u/a.txt"), foreignGroup);
    EXPECT_EQ(visible->category(), nullptr);
    const auto hidden = addStoredItem(*vault, QStringLiteral("/home/u/b.txt"));
    hidden->setIsHidden(true);
    const auto broken = vault->addBrokenHiddenItemWithTitle(QStringLiteral("lost"), false);
    EXPECT_TRUE(broken->isHidden());
    EXPECT_TRUE(broken->isSetted());
    // Three items are listed, but the hidden one and the broken one, which starts out hidden, do
    // not count. The delegate is told of all three.
    EXPECT_EQ(vault->unhiddenItemsCount(), 1u);
    EXPECT_EQ(delegate->added.size(), 3);
    EXPECT_EQ(vault->hiddenResourceURLForItem(visible), QUrl());
    EXPECT_EQ(vault->itemWithObjectID(hidden->managedObjectID().URIRepresentation()), hidden);
    EXPECT_TRUE(vault->hasUnhiddenItems());

    // A hidden item has already left the count, so removing it must not lower the count a second
    // time; removing the visible one takes it from 1 to 0.
    vault->removeItem(hidden);
    EXPECT_EQ(vault->unhiddenItemsCount(), 1u);
    vault->removeItem(visible);
    EXPECT_EQ(vault->unhiddenItemsCount(), 0u);
    EXPECT_FALSE(vault->hasUnhiddenItems());
    EXPECT_EQ(delegate->removed.size(), 2);
    EXPECT_EQ(vault->items(), QList<std::shared_ptr<NVItem>>({ broken }));
    auto again = reopen(vault);
    ASSERT_EQ(again->items().size(), 1);
    // The title given to the broken item is what the index returns as its origin path.
    EXPECT_EQ(again->items().first()->originPath(), QStringLiteral("lost"));
    EXPECT_EQ(again->unhiddenItemsCount(), 0u);
}

TEST_F(NVVaultContentsTest, SilentBatchRemovalTellsTheDelegateOnceAndTheCallerSaves)
{
    const auto delegate = std::make_shared<RecordingDelegate>();
    vault->setDelegate(delegate);
    const auto group = vault->addCategoryWithTitle(QStringLiteral("G"));
    QList<std::shared_ptr<NVItem>> items;
    for (int i = 0; i < 4; ++i)
        items << addStoredItem(*vault, QStringLiteral("/home/u/f%1").arg(i), i % 2 ? group : nullptr);
    // Items 1 and 3 are the ones in the group, so this empties it and leaves "/home/u/f2" alone in
    // the vault. The delegate hears of one batch, not of three removals.
    vault->removeItemsInArraySilent({ items.at(0), items.at(1), items.at(3) });
    EXPECT_EQ(delegate->batches, 1);
    EXPECT_EQ(vault->unhiddenItemsCount(), 1u);
    EXPECT_TRUE(group->items().isEmpty());
    EXPECT_EQ(vault->items(), QList<std::shared_ptr<NVItem>>({ items.at(2) }));
    // The silent removal leaves saving to its caller, so this call comes before the vault is
    // reopened and the index is compared.
    vault->save();
    auto again = reopen(vault);
    ASSERT_EQ(again->items().size(), 1);
    EXPECT_EQ(again->items().first()->originPath(), QStringLiteral("/home/u/f2"));
}

TEST_F(NVVaultContentsTest, HideAtZeroLogsAndKeepsZero)
{
    const auto item = addStoredItem(*vault, QStringLiteral("/home/u/a.txt"));
    // Puts the count out of step with the one visible item, so hiding that item would take it
    // below zero; it has to stay at 0.
    vault->setUnhiddenItemsCount(0);
    item->setIsHidden(true);
    EXPECT_EQ(vault->unhiddenItemsCount(), 0u);
}

TEST_F(NVVaultContentsTest, LoadingTwiceLoadsOnce)
{
    addStoredItem(*vault, QStringLiteral("/home/u/a.txt"));
    auto again = reopen(vault);
    ASSERT_TRUE(again);
    // The second load reports success but must not read the items again, which would list two and
    // count two.
    EXPECT_TRUE(again->loadWithDelegate(nullptr));
    EXPECT_EQ(again->items().size(), 1);
    EXPECT_EQ(again->unhiddenItemsCount(), 1u);
    auto closed = NVVault::vaultAtURL(bundleURL(QStringLiteral("V.qvault")));
    // A vault object obtained by URL alone, with no further step, must return false here.
    EXPECT_FALSE(closed->loadWithDelegate(nullptr));
}

// Hidden states set from several threads while the main thread watches the count: the count ends exact and its
// notices arrive on the main thread only.
TEST_F(NVVaultContentsTest, CountStaysExactUnderConcurrentHiddenStateChanges)
{
    const auto group = vault->addCategoryWithTitle(QStringLiteral("G"));
    QList<std::shared_ptr<NVItem>> items;
    // Odd items go into the group, so it holds 20 of the 40, and a change to one of those has to
    // reach two counts.
    for (int i = 0; i < 40; ++i)
        items << addStoredItem(*vault, QStringLiteral("/home/u/f%1").arg(i), i % 2 ? group : nullptr);
    std::atomic<int> offMainNotices { 0 };
    std::atomic<int> notices { 0 };
    auto token = vault->addObserver(QStringLiteral("unhiddenItemsCount"), [&](const platform::KeyValueChange &) {
        ++notices;
        if (!platform::isMainThread())
            ++offMainNotices;
    });
    auto groupToken = group->addObserver(QStringLiteral("unhiddenItemsCount"), [&](const platform::KeyValueChange &) {
        if (!platform::isMainThread())
            ++offMainNotices;
    });

    // Lets the main thread see that the workers are done without blocking in join.
    std::atomic<int> running { 4 };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 5; ++round) {
                // Each thread takes every fourth item from its own start, so no item is set by two
                // threads and its final state is certain; only the counts are contended. Rounds 0,
                // 2 and 4 hide everything, while 1 and 3 show the items not divisible by 3: item 4
                // ends hidden after five changes, and item 3 stays hidden throughout.
                for (int i = t; i < items.size(); i += 4)
                    items.at(i)->setIsHidden(round % 2 == 0 || i % 3 == 0);
            }
            --running;
        });
    }
    // Items are hidden at the end when i % 3 == 0 or the last round (4) hid them: every item is hidden.
    EXPECT_TRUE(testsupport::waitFor([&] { return running == 0; }));
    for (auto &thread : threads)
        thread.join();
    // The result of the wait is ignored on purpose of the two checks after it, which show the
    // actual counts if they never reach zero.
    testsupport::waitFor([&] { return vault->unhiddenItemsCount() == 0 && group->unhiddenItemsCount() == 0; });
    EXPECT_EQ(vault->unhiddenItemsCount(), 0u);
    EXPECT_EQ(group->unhiddenItemsCount(), 0u);
    // Shows items 0, 5, 10 and so on up to 35, eight in all; 5, 15, 25 and 35 are odd and so
    // belong to the group.
    for (int i = 0; i < items.size(); i += 5)
        items.at(i)->setIsHidden(false);
    EXPECT_EQ(vault->unhiddenItemsCount(), 8u);
    EXPECT_EQ(group->unhiddenItemsCount(), 4u);
    // Gives notices still under way time to arrive before the counters are read. Their number is
    // not fixed, so the test asks only for more than none.
    testsupport::spinEventLoop(std::chrono::milliseconds(20));
    EXPECT_GT(notices.load(), 0);
    EXPECT_EQ(offMainNotices.load(), 0);

    // Everything written reached the index.
    auto again = reopen(vault);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->unhiddenItemsCount(), 8u);
}

TEST_F(NVVaultContentsTest, ListChangesFromOtherThreadsHappenOnTheMainThread)
{
    std::atomic<int> offMain { 0 };
    auto token = vault->addObserver(QStringLiteral("items"), [&](const platform::KeyValueChange &) {
        if (!platform::isMainThread())
            ++offMain;
    });
    const auto item = addStoredItem(*vault, QStringLiteral("/home/u/a.txt"));
    std::atomic<bool> done { false };
    std::thread remover([&] {
        vault->removeItemSilent(item);
        // Set only once removeItemSilent has returned, so the list must be empty after the join
        // with no further wait.
        done = true;
    });
    // Waiting comes before the join because the removal has to take place on this thread; joining
    // at once could leave both threads waiting for each other.
    EXPECT_TRUE(testsupport::waitFor([&] { return done.load(); }));
    remover.join();
    EXPECT_TRUE(vault->items().isEmpty());
    EXPECT_EQ(offMain.load(), 0);
}

} // namespace
