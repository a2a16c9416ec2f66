#include "shell/menuapp/NVMenuAppItemList.h"

#include "TestSupport.h"
#include "hiding/operations/NVHideManager.h"
#include "hiding/vaults/NVVaultManager.h"
#include "vault/items/NVItem.h"

#include "platform/dispatch/ConcurrentQueue.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <thread>

namespace {

using Items = NVMenuAppItemList::Items;

// Items outside any vault, registered with the shared vault manager as a vault's loading would.
class MenuAppItemListTest : public ::testing::Test
{
protected:
    void SetUp() override { NVVaultManager::resetSharedInstanceForTesting(); }
    void TearDown() override
    {
        list.reset();
        NVVaultManager::resetSharedInstanceForTesting();
    }

    static NVVaultManager &manager() { return NVVaultManager::sharedInstance(); }

    // `count` items named "<prefix>N" whose last use is N minutes after a fixed moment.
    static Items makeItems(const QString &prefix, int count, int firstMinute = 0)
    {
        Items items;
        for (int index = 0; index < count; ++index) {
            auto item = NVItem::itemWithOriginPath(QStringLiteral("/home/ana/%1%2").arg(prefix).arg(index), 1, false,
                nullptr, nullptr, QString(), nullptr);
            item->setLastUsedDate(kStart.addSecs(60 * (firstMinute + index)));
            items << item;
        }
        return items;
    }

    static QStringList names(const Items &items)
    {
        QStringList names;
        for (const auto &item : items)
            names << item->originPath().section(QLatin1Char('/'), -1);
        return names;
    }

    Items recent(const QString &search = QString()) const
    {
        return list->recentItemsWithFilter(NVMenuSearchPattern(search));
    }

    static inline const QDateTime kStart = QDateTime(QDate(2026, 1, 5), QTime(9, 0), Qt::UTC);
    std::unique_ptr<NVMenuAppItemList> list = std::make_unique<NVMenuAppItemList>();
};

TEST_F(MenuAppItemListTest, TheCopyFollowsTheManagersInsertionsAndRemovals)
{
    const Items first = makeItems(QStringLiteral("a"), 3);
    manager().addItemsToStorage(first);
    int changes = 0;
    list->setChangeHandler([&] { ++changes; });
    list->setupContent(NVVaultManager::sharedPointer());
    EXPECT_EQ(list->allItems(), manager().items());

    const Items second = makeItems(QStringLiteral("b"), 4);
    manager().addItemsToStorage(second);
    EXPECT_EQ(list->allItems(), manager().items());
    ASSERT_EQ(list->count(), 7);

    manager().removeItemsFromStorage({ first.at(1), second.at(0), second.at(3) });
    EXPECT_EQ(list->allItems(), manager().items());
    EXPECT_EQ(names(list->allItems()), (QStringList { "a0", "a2", "b1", "b2" }));
    EXPECT_GE(changes, 3);

    // Locked: the copy keeps its contents and hears nothing; the next set-up copies afresh.
    list->stopObserving();
    manager().addItemsToStorage(makeItems(QStringLiteral("c"), 2));
    EXPECT_EQ(list->count(), 4);
    list->setupContent(NVVaultManager::sharedPointer());
    EXPECT_EQ(list->allItems(), manager().items());
}

TEST_F(MenuAppItemListTest, ASecondSetUpKeepsOneObservation)
{
    list->setupContent(NVVaultManager::sharedPointer());
    list->setupContent(NVVaultManager::sharedPointer());
    const Items items = makeItems(QStringLiteral("x"), 2);
    manager().addItemsToStorage(items);
    EXPECT_EQ(list->allItems(), items) << "each registration once";
}

TEST_F(MenuAppItemListTest, TheRowsAreTheFiveMostRecentlyUsedNewestFirst)
{
    list->setupContent(NVVaultManager::sharedPointer());
    EXPECT_TRUE(recent().isEmpty());

    const Items items = makeItems(QStringLiteral("f"), 3);
    manager().addItemsToStorage(items);
    EXPECT_EQ(names(recent()), (QStringList { "f2", "f1", "f0" })) << "fewer than five: all of them";

    // Registered later but used earlier: they sort by their dates, not by their registration.
    manager().addItemsToStorage(makeItems(QStringLiteral("old"), 4, -100));
    manager().addItemsToStorage(makeItems(QStringLiteral("new"), 2, 100));
    EXPECT_EQ(names(recent()), (QStringList { "new1", "new0", "f2", "f1", "f0" }));

    // A use (the end of a hide or unhide, which the hide manager's processing notice follows) moves an old item
    // to the front; the order is kept, not rebuilt.
    manager().items().at(3)->setLastUsedDate(kStart.addSecs(60 * 1000)); // "old0"
    NVHideManager::sharedInstance().willChangeValueForKey(QStringLiteral("processing"));
    NVHideManager::sharedInstance().didChangeValueForKey(QStringLiteral("processing"));
    EXPECT_EQ(names(recent()), (QStringList { "old0", "new1", "new0", "f2", "f1" }));

    // A removed item leaves the rows.
    manager().removeItemsFromStorage({ manager().items().at(3) });
    EXPECT_EQ(names(recent()), (QStringList { "new1", "new0", "f2", "f1", "f0" }));
}

TEST_F(MenuAppItemListTest, EqualDatesKeepTheManagersOrder)
{
    Items items = makeItems(QStringLiteral("s"), 3);
    for (const auto &item : items)
        item->setLastUsedDate(kStart);
    manager().addItemsToStorage(items);
    list->setupContent(NVVaultManager::sharedPointer());
    EXPECT_EQ(names(recent()), (QStringList { "s0", "s1", "s2" }));
}

// Whatever mix of equal dates, never used items, additions, removals and uses came before, the rows are the first
// five of the copy sorted by last use, newest first, equal dates in the manager's order, never used items last; a
// search's rows are its first five matches in the manager's order.
TEST_F(MenuAppItemListTest, TheRowsAreTheFirstFiveOfTheItemsStablySortedByLastUse)
{
    const auto lastUse = [](const std::shared_ptr<NVItem> &item) {
        const QDateTime date = item->lastUsedDate();
        return date.isValid() ? date.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
    };
    const auto sorted = [&] {
        Items all = manager().items();
        std::stable_sort(all.begin(), all.end(),
            [&](const auto &left, const auto &right) { return lastUse(left) > lastUse(right); });
        return names(all.mid(0, NVMenuAppItemList::kMaximumRows));
    };
    // Few distinct dates, so ties are many; a minute of -1 is no date at all.
    std::mt19937 random(11);
    const auto dateItem = [&](const std::shared_ptr<NVItem> &item) {
        const int minute = static_cast<int>(random() % 5) - 1;
        item->setLastUsedDate(minute < 0 ? QDateTime() : kStart.addSecs(60 * minute));
    };
    list->setupContent(NVVaultManager::sharedPointer());
    int made = 0;
    for (int round = 0; round < 40; ++round) {
        const Items listed = manager().items();
        switch (round % 4) {
        case 0:
        case 1: { // a batch of new items
            Items batch = makeItems(QStringLiteral("n%1-").arg(made++), 1 + static_cast<int>(random() % 6));
            for (const auto &item : batch)
                dateItem(item);
            manager().addItemsToStorage(batch);
            break;
        }
        case 2: { // one of the rows and one item anywhere leave
            const Items rows = recent();
            Items leaving;
            if (!rows.isEmpty())
                leaving << rows.at(static_cast<qsizetype>(random() % rows.size()));
            if (!listed.isEmpty())
                leaving << listed.at(static_cast<qsizetype>(random() % listed.size()));
            manager().removeItemsFromStorage(leaving);
            break;
        }
        case 3: // two items are used, which the hide manager's processing notice follows
            for (int n = 0; n < 2 && !listed.isEmpty(); ++n)
                dateItem(listed.at(static_cast<qsizetype>(random() % listed.size())));
            NVHideManager::sharedInstance().willChangeValueForKey(QStringLiteral("processing"));
            NVHideManager::sharedInstance().didChangeValueForKey(QStringLiteral("processing"));
            break;
        }
        ASSERT_EQ(names(recent()), sorted()) << "round " << round;
        ASSERT_EQ(names(recent()), sorted()) << "round " << round << ", chosen again";
        // A search follows the same changes: the first five matches in the manager's order.
        QStringList matches = names(manager().items()).filter(QStringLiteral("-1"));
        ASSERT_EQ(names(recent(QStringLiteral("-1"))), matches.mid(0, NVMenuAppItemList::kMaximumRows))
            << "round " << round;
    }
    EXPECT_GT(manager().items().size(), NVMenuAppItemList::kMaximumRows);
}

// The dates read on a worker (the unlock's load, the end of an operation) land on the main thread later; one that
// a change overtook meanwhile must not stand for the dates of the moment.
TEST_F(MenuAppItemListTest, DatesReadInTheBackgroundNeverStandForNewerOnes)
{
    // Waits, without serving the main loop, until the worker has read and posted its dates.
    const auto workerHasRead = [] { std::thread([] { platform::ConcurrentQueue::global().waitUntilIdle(); }).join(); };
    manager().addItemsToStorage(makeItems(QStringLiteral("d"), 40));
    list->setupContent(NVVaultManager::sharedPointer());
    EXPECT_FALSE(list->holdsEveryDate());
    ASSERT_TRUE(testsupport::waitFor([&] { return list->holdsEveryDate(); }));
    EXPECT_EQ(names(recent()), (QStringList { "d39", "d38", "d37", "d36", "d35" }));

    // An operation ends: its item's new date is read on a worker.
    manager().items().at(3)->setLastUsedDate(kStart.addSecs(60 * 1000));
    NVHideManager::sharedInstance().willChangeValueForKey(QStringLiteral("processing"));
    NVHideManager::sharedInstance().didChangeValueForKey(QStringLiteral("processing"));
    workerHasRead();
    // Another ends before that read lands: the read is stale.
    manager().items().at(7)->setLastUsedDate(kStart.addSecs(60 * 2000));
    NVHideManager::sharedInstance().willChangeValueForKey(QStringLiteral("processing"));
    NVHideManager::sharedInstance().didChangeValueForKey(QStringLiteral("processing"));
    ASSERT_TRUE(testsupport::waitFor([&] { return list->holdsEveryDate(); }));
    EXPECT_EQ(names(recent()), (QStringList { "d7", "d3", "d39", "d38", "d37" }));

    // The same for a vault's load overtaken by another's, and by a removal.
    manager().addItemsToStorage(makeItems(QStringLiteral("e"), 5, 3000));
    list->setupContent(NVVaultManager::sharedPointer());
    workerHasRead();
    manager().removeItemsFromStorage({ manager().items().at(0) });
    manager().addItemsToStorage(makeItems(QStringLiteral("f"), 1, -100)); // the oldest, in the newest's place
    ASSERT_TRUE(testsupport::waitFor([&] { return list->holdsEveryDate(); }));
    EXPECT_EQ(names(recent()), (QStringList { "e4", "e3", "e2", "e1", "e0" }));
    EXPECT_EQ(list->count(), manager().items().size());

    // A list gone before its read lands is left alone.
    manager().addItemsToStorage(makeItems(QStringLiteral("g"), 3));
    list->setupContent(NVVaultManager::sharedPointer());
    list.reset();
    workerHasRead();
    testsupport::spinEventLoop(std::chrono::milliseconds(50));
}

TEST_F(MenuAppItemListTest, ASearchTakesTheFirstFiveMatchesInTheManagersOrder)
{
    Items items = makeItems(QStringLiteral("Report "), 7);
    items.insert(2, makeItems(QStringLiteral("photo"), 1, 500).first());
    manager().addItemsToStorage(items);
    list->setupContent(NVVaultManager::sharedPointer());
    // Whatever their dates: the newest report is the last one registered.
    EXPECT_EQ(names(recent(QStringLiteral("report"))),
        (QStringList { "Report 0", "Report 1", "Report 2", "Report 3", "Report 4" }));
    EXPECT_EQ(names(recent(QStringLiteral("PHOTO"))), QStringList { "photo0" });
    EXPECT_TRUE(recent(QStringLiteral("nothing like it")).isEmpty());

    // A moved item is found under its new path.
    items.at(2)->setOriginPath(QStringLiteral("/home/ana/Été/plage.jpg"));
    EXPECT_EQ(names(recent(QStringLiteral("ete"))), QStringList { "plage.jpg" });
    EXPECT_TRUE(recent(QStringLiteral("photo")).isEmpty());
}

} // namespace
