/*
 * Exercises a list of vault items that lets its owner hear each listed item and keeps a count of
 * the ones not hidden. A change made with setIsHidden reaches the owner as a listener call, which
 * the owner passes on to the list to move the count. Adding and removing change the count too, by
 * the state the item has at that moment, and tell observers of the owner. The tests first follow
 * single steps with known counts, then check the thread that notices arrive on, and finally let
 * several threads change the list and the items together.
 */
#include "VaultTestSupport.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/objectstore/ObjectContext.h"
#include "vault/items/NVItemHiddenStateListener.h"
#include "vault/items/NVListedItems.h"

#include <atomic>
#include <latch>
#include <random>
#include <thread>

using namespace vaulttest;

namespace {

// The smallest owner: an observable list of items that counts the visible ones.
class Shelf : public platform::Observable, public NVItemHiddenStateListener
{
public:
    // The shelf serves both as the observable that sends the notices and as the listener put on
    // listed items. The two strings are the keys the tests observe.
    Shelf()
        : listed(*this, *this, QStringLiteral("items"), QStringLiteral("unhiddenItemsCount"))
    { }
    // itemDidHide answers false when the count is already zero and cannot go down; such calls are
    // tallied here instead of being lost.
    void didHideItem(NVItem *item) override { underflows += listed.itemDidHide(item) ? 0 : 1; }
    void didUnhideItem(NVItem *item) override { listed.itemDidUnhide(item); }

    NVListedItems listed;
    // Atomic because the last test hides items from two threads at once.
    std::atomic<int> underflows { 0 };
};

class NVListedItemsTest : public VaultFixture
{
protected:
    void SetUp() override
    {
        VaultFixture::SetUp();
        vault = createLoadedVault();
        ASSERT_TRUE(vault);
        // These items have records in the vault, which lets tests make a second object for the
        // same item from its record's ID.
        for (int i = 0; i < 12; ++i)
            items << addStoredItem(*vault, QStringLiteral("/home/u/f%1").arg(i));
    }

    // Compares addresses in the item's own listener list, so it tells whether this very object is
    // heard, not an equal one.
    bool hears(const NVItem &item, const Shelf &shelf) const
    {
        for (const auto &listener : item.listeners()) {
            if (listener.get() == &shelf)
                return true;
        }
        return false;
    }

    std::shared_ptr<NVVault> vault;
    QList<std::shared_ptr<NVItem>> items;
};

TEST_F(NVListedItemsTest, ListsEachItemOnceWithOneNoticePerChange)
{
    const auto shelf = std::make_shared<Shelf>();
    QList<std::pair<platform::KeyValueChangeKind, QList<int>>> seen;
    auto token = shelf->addObserver(QStringLiteral("items"), [&](const platform::KeyValueChange &change) {
        // A change is announced before and after it happens; only the later notice is kept, giving
        // one entry per change.
        if (!change.isPrior)
            seen.append({ change.kind, change.indexes.toList() });
    });
    items.at(1)->setIsHidden(true);
    // A second object over the record of items[0] is the same item.
    const auto twin = NVItem::itemWithManagedObjectID(
        items.at(0)->managedObjectID(), vault->context(), vault, QString(), vault->valueCryptor());
    ASSERT_TRUE(twin);
    // Four entries but two items: items[0] is repeated once as the same object and once as its
    // twin.
    EXPECT_EQ(shelf->listed.add({ items.at(0), items.at(1), items.at(0), twin }).size(), 2);
    EXPECT_EQ(shelf->listed.add({ items.at(2), twin, items.at(3) }).size(), 2);
    // Nothing new is listed, so no notice may follow; the expected notices at the end have no
    // entry for this call.
    EXPECT_TRUE(shelf->listed.add({ items.at(1) }).isEmpty());
    EXPECT_EQ(
        shelf->listed.items(), QList<std::shared_ptr<NVItem>>({ items.at(0), items.at(1), items.at(2), items.at(3) }));
    // Four are listed, and items[1] was hidden before it joined, which leaves 3.
    EXPECT_EQ(shelf->listed.unhiddenItemsCount(), 3u);
    EXPECT_TRUE(shelf->listed.contains(*twin));
    // The twin was taken for items[0] and not listed, so it must not have gained a listener
    // either.
    EXPECT_FALSE(hears(*twin, *shelf));

    // Removing by an equal object unlists and stops hearing the listed one; a stranger changes nothing.
    shelf->listed.remove({ items.at(3), twin, items.at(5) });
    EXPECT_EQ(shelf->listed.items(), QList<std::shared_ptr<NVItem>>({ items.at(1), items.at(2) }));
    // Items 0 and 3 were visible and take the count from 3 to 1; items[5] was not listed and takes
    // nothing.
    EXPECT_EQ(shelf->listed.unhiddenItemsCount(), 1u);
    EXPECT_FALSE(hears(*items.at(0), *shelf));
    // No longer listed, so hiding it must not lower the count. Unhiding the listed items[1] next
    // raises it from 1 to 2.
    items.at(0)->setIsHidden(true);
    items.at(1)->setIsHidden(false);
    EXPECT_EQ(shelf->listed.unhiddenItemsCount(), 2u);
    shelf->listed.remove({ items.at(7) });

    using Kind = platform::KeyValueChangeKind;
    // The removal reports positions from before it took place, in ascending order, although the
    // item at position 3 was named first.
    const QList<std::pair<Kind, QList<int>>> expected { { Kind::Insertion, { 0, 1 } }, { Kind::Insertion, { 2, 3 } },
        { Kind::Removal, { 0, 3 } } };
    EXPECT_EQ(seen, expected);
}

// Identities are kept between additions; an item listed before it had a record is still known by that record
// once it has one, also after other items came and went.
TEST_F(NVListedItemsTest, AnItemListedBeforeItWasStoredIsKnownByItsRecordLater)
{
    const auto shelf = std::make_shared<Shelf>();
    const auto fresh = NVItem::itemWithOriginPath(QStringLiteral("/home/u/fresh"), 10, false, vault->context(), vault,
        QString(), vault->valueCryptor());
    ASSERT_TRUE(fresh);
    // The null ID matters: at the time of listing the item can be recognised by its object alone.
    ASSERT_TRUE(fresh->managedObjectID().isNull());
    EXPECT_EQ(shelf->listed.add({ fresh, items.at(0) }).size(), 2);
    ASSERT_TRUE(fresh->setupAndSaveToParentContext(true));
    ASSERT_FALSE(fresh->managedObjectID().isNull());

    // Makes a new object over the item's record on each call, so a match can come only from the
    // record, not from the address.
    const auto twinOf = [&](const std::shared_ptr<NVItem> &item) {
        return NVItem::itemWithManagedObjectID(
            item->managedObjectID(), vault->context(), vault, QString(), vault->valueCryptor());
    };
    EXPECT_TRUE(shelf->listed.add({ twinOf(fresh), twinOf(items.at(0)) }).isEmpty());
    shelf->listed.remove({ items.at(0) });
    // Removing another item must not lose what is known of the fresh one.
    EXPECT_TRUE(shelf->listed.add({ twinOf(fresh) }).isEmpty());
    // The record of a removed item has to be forgotten as well, or this addition would be refused
    // as a duplicate.
    EXPECT_EQ(shelf->listed.add({ items.at(0) }).size(), 1);
    EXPECT_EQ(shelf->listed.items(), QList<std::shared_ptr<NVItem>>({ fresh, items.at(0) }));
}

// Another list's items are distinct among themselves: they are compared with the listed items alone, by object and
// by record, and go into an empty list all of them, in their order.
TEST_F(NVListedItemsTest, DistinctItemsAreListedUnlessListedAlready)
{
    using Items = QList<std::shared_ptr<NVItem>>;
    const auto shelf = std::make_shared<Shelf>();
    QList<QList<int>> inserted;
    auto token = shelf->addObserver(QStringLiteral("items"), [&](const platform::KeyValueChange &change) {
        if (!change.isPrior)
            inserted.append(change.indexes.toList());
    });
    // Hidden before it is listed, so the three items added next count as 2.
    items.at(2)->setIsHidden(true);
    EXPECT_EQ(shelf->listed.addDistinct({ items.at(0), items.at(1), items.at(2) }),
        Items({ items.at(0), items.at(1), items.at(2) }));
    EXPECT_EQ(shelf->listed.unhiddenItemsCount(), 2u);

    const auto twin = NVItem::itemWithManagedObjectID(
        items.at(1)->managedObjectID(), vault->context(), vault, QString(), vault->valueCryptor());
    ASSERT_TRUE(twin);
    // Of the four, the twin is known by its record and items[0] by its object; the other two are
    // returned and appended in the order given.
    EXPECT_EQ(shelf->listed.addDistinct({ items.at(3), twin, items.at(0), items.at(4) }),
        Items({ items.at(3), items.at(4) }));
    EXPECT_TRUE(shelf->listed.addDistinct({ items.at(2) }).isEmpty());
    EXPECT_TRUE(shelf->listed.addDistinct({}).isEmpty());
    EXPECT_EQ(shelf->listed.items(), Items({ items.at(0), items.at(1), items.at(2), items.at(3), items.at(4) }));
    EXPECT_EQ(shelf->listed.unhiddenItemsCount(), 4u);
    EXPECT_FALSE(hears(*twin, *shelf));
    EXPECT_TRUE(hears(*items.at(4), *shelf));
    // Two entries only: the additions that listed nothing sent no notice.
    EXPECT_EQ(inserted, QList<QList<int>>({ { 0, 1, 2 }, { 3, 4 } }));

    // The count follows the items listed this way like any other.
    items.at(4)->setIsHidden(true);
    EXPECT_EQ(shelf->listed.unhiddenItemsCount(), 3u);
}

// Items listed by loads, two in a row after an item heard of already, are counted by the state they had and
// followed afterwards like any others: the first reports, a removal and an addition that looks for duplicates each
// find every item's own mark.
TEST_F(NVListedItemsTest, LoadedItemsAreFollowedLikeAnyOthers)
{
    using Items = QList<std::shared_ptr<NVItem>>;
    const auto shelf = std::make_shared<Shelf>();
    shelf->listed.add({ items.at(7) });
    // Takes the count back to 0 before the loads, with this item still listed.
    items.at(7)->setIsHidden(true);
    items.at(1)->setIsHidden(true);
    items.at(4)->setIsHidden(true);
    shelf->listed.addLoaded({ items.at(0), items.at(1), items.at(2) });
    shelf->listed.addLoaded({ items.at(3), items.at(4), items.at(5) });
    // The seven listed items include three hidden ones, 1, 4 and 7, so 4 are counted.
    EXPECT_EQ(shelf->listed.unhiddenItemsCount(), 4u);

    items.at(4)->setIsHidden(false);
    EXPECT_EQ(shelf->listed.unhiddenItemsCount(), 5u);
    items.at(0)->setIsHidden(true);
    // Hiding an item twice may lower the count once only, from 5 to 4.
    items.at(0)->setIsHidden(true);
    EXPECT_EQ(shelf->listed.unhiddenItemsCount(), 4u);
    EXPECT_EQ(shelf->listed.add({ items.at(2), items.at(6) }), Items({ items.at(6) }));
    EXPECT_EQ(shelf->listed.unhiddenItemsCount(), 5u);
    EXPECT_EQ(shelf->listed.remove({ items.at(1), items.at(3) }), Items({ items.at(1), items.at(3) }));
    // Of the two removed, only items[3] was visible, so the count goes from 5 to 4.
    EXPECT_EQ(shelf->listed.unhiddenItemsCount(), 4u);
    items.at(3)->setIsHidden(true); // no longer listed
    items.at(1)->setIsHidden(false);
    items.at(5)->setIsHidden(true);
    // Changes to the two removed items count for nothing; hiding items[5] alone takes 4 to 3,
    // leaving items 2, 4 and 6 visible.
    EXPECT_EQ(shelf->listed.unhiddenItemsCount(), 3u);
    EXPECT_EQ(
        shelf->listed.items(), Items({ items.at(7), items.at(0), items.at(2), items.at(4), items.at(5), items.at(6) }));
    EXPECT_EQ(shelf->underflows.load(), 0);
}

TEST_F(NVListedItemsTest, CountStopsAtZeroAndSaysSo)
{
    const auto shelf = std::make_shared<Shelf>();
    shelf->listed.add({ items.at(0) });
    // Puts the count out of step on purpose: one visible item is listed while the count says 0, so
    // the next hide has nothing to take away.
    shelf->listed.setUnhiddenItemsCount(0);
    items.at(0)->setIsHidden(true);
    EXPECT_EQ(shelf->listed.unhiddenItemsCount(), 0u);
    EXPECT_EQ(shelf->underflows.load(), 1);
    shelf->listed.remove({ items.at(0) });
    EXPECT_EQ(shelf->listed.unhiddenItemsCount(), 0u);
}

TEST_F(NVListedItemsTest, CountNoticesReachTheMainThreadOnly)
{
    const auto shelf = std::make_shared<Shelf>();
    std::atomic<int> notices { 0 };
    std::atomic<int> offMain { 0 };
    // Starts at a value the count cannot have here, so that the final 0 must come from a notice.
    std::atomic<quint64> lastSeen { 99 };
    auto token = shelf->addObserver(QStringLiteral("unhiddenItemsCount"), [&](const platform::KeyValueChange &change) {
        ++notices;
        if (!platform::isMainThread())
            ++offMain;
        if (!change.isPrior)
            lastSeen = shelf->listed.unhiddenItemsCount();
    });
    std::thread worker([&] {
        shelf->listed.add({ items.at(0), items.at(1) });
        items.at(0)->setIsHidden(true);
        shelf->listed.remove({ items.at(1) });
    });
    // The main thread is held here until the worker ends, so the list must not wait for its
    // notices to be delivered. They arrive during the wait that follows.
    worker.join();
    // Three changes, 2 after adding, 1 after hiding and 0 after removing, each with a notice
    // before and one after, make 6.
    EXPECT_TRUE(testsupport::waitFor([&] { return notices.load() >= 6; }));
    EXPECT_EQ(offMain.load(), 0);
    EXPECT_EQ(lastSeen.load(), 0u);
}

// Items join and leave while other threads hide and unhide them: at every quiet moment the count is the number of
// listed items that are not hidden, and the shelf hears exactly the listed items.
TEST_F(NVListedItemsTest, CountStaysExactWhileItemsJoinLeaveAndChangeState)
{
    // Items without records: their state changes store nothing, so the threads meet often.
    items.clear();
    for (int i = 0; i < 12; ++i) {
        items << NVItem::itemWithOriginPath(
            QStringLiteral("/home/u/g%1").arg(i), 0, false, vault->context(), vault, QString(), vault->valueCryptor());
    }
    const auto shelf = std::make_shared<Shelf>();
    for (int round = 0; round < 50; ++round) {
        // Must equal the number of threads started below, two that change states and two that
        // change the list; with fewer arrivals they would wait for ever.
        std::latch start(4);
        std::atomic<bool> stop { false };
        std::vector<std::thread> threads;
        for (int t = 0; t < 2; ++t) {
            // The loop variable t is copied because it changes and ends while the thread runs;
            // what is taken by reference lives until the joins.
            threads.emplace_back([&, t, round] {
                // Seeds differ for each thread and round: round 3 uses 6 and 7 here, 1006 and 1007
                // below. The choices repeat from run to run, though the interleaving does not.
                std::mt19937 random(round * 2 + t);
                start.arrive_and_wait();
                while (!stop) {
                    const auto &item = items.at(static_cast<int>(random() % items.size()));
                    item->setIsHidden(random() % 2 == 0);
                }
            });
        }
        for (int t = 0; t < 2; ++t) {
            threads.emplace_back([&, t, round] {
                std::mt19937 random(1000 + round * 2 + t);
                start.arrive_and_wait();
                for (int step = 0; step < 300; ++step) {
                    // Drawn with repetition, so a batch may name an item twice, and may add listed
                    // items or remove unlisted ones.
                    QList<std::shared_ptr<NVItem>> batch;
                    for (int n = 0; n < 3; ++n)
                        batch << items.at(static_cast<int>(random() % items.size()));
                    if (random() % 2 == 0)
                        shelf->listed.add(batch);
                    else
                        shelf->listed.remove(batch);
                }
            });
        }
        // The list changers end by themselves and are joined first, so the state changers keep
        // running against them to the last step. Those end only once stop is set; joining them
        // earlier would hang.
        threads.at(2).join();
        threads.at(3).join();
        stop = true;
        threads.at(0).join();
        threads.at(1).join();

        quint64 visible = 0;
        const auto listed = shelf->listed.items();
        // Goes through all twelve items, not just the listed ones, to find a listener left behind
        // on an item that was removed.
        for (const auto &item : items) {
            const bool isListed = listed.contains(item);
            ASSERT_EQ(hears(*item, *shelf), isListed) << "round " << round;
            if (isListed && !item->isHidden())
                ++visible;
        }
        // A set drops duplicates, so equal sizes mean that no object is listed twice.
        ASSERT_EQ(listed.size(), QSet<std::shared_ptr<NVItem>>(listed.begin(), listed.end()).size());
        ASSERT_EQ(shelf->listed.unhiddenItemsCount(), visible) << "round " << round;
        EXPECT_EQ(shelf->underflows.load(), 0);
    }
    vault->context()->performBlockAndWait([] {});
}

} // namespace
