/*
 * Checks that the outline model and the items model mirror the vault, tag and manager lists behind
 * them. Each test changes a list or posts a notice through its owner, then compares rows, roles
 * and recorded signals with what the change should give. Changes that fit must arrive as row
 * inserts, row removals or data changes, while notices that do not fit must be logged and answered
 * with a reset. Changes made on a worker thread must reach the model on the main thread, so those
 * tests wait before they look at the rows.
 */
#include "SourceListTestSupport.h"
#include "depot/sourcelist/NVCategoryNode.h"
#include "depot/sourcelist/NVOverallCategory.h"
#include "depot/sourcelist/NVSourceListItemsModel.h"
#include "depot/sourcelist/NVSourceListModel.h"
#include "depot/sourcelist/NVTagsReflector.h"
#include "depot/sourcelist/NVVaultReflector.h"
#include "hiding/vaults/NVVaultManager.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QThread>

#include <thread>

using namespace sourcelisttest;
using platform::IndexSet;
using platform::KeyValueChangeKind;

namespace {

// Reads the display text of column 0 for the direct children of the parent; the default invalid
// parent gives the top-level rows.
QStringList shownTitles(const QAbstractItemModel &model, const QModelIndex &parent = QModelIndex())
{
    QStringList titles;
    for (int row = 0; row < model.rowCount(parent); ++row)
        titles << model.index(row, 0, parent).data().toString();
    return titles;
}

class SourceListModelsTest : public SourceListFixture
{
protected:
    void SetUp() override
    {
        // The base fixture must be ready before the vault is made. A fatal failure in this method
        // keeps the test body from running, so the tests can use m_vault without checking it.
        SourceListFixture::SetUp();
        m_vault = createLoadedVault();
        ASSERT_TRUE(m_vault);
    }

    std::shared_ptr<NVVault> m_vault;
};

} // namespace

TEST_F(SourceListModelsTest, OutlineRowsFollowGroupsAndTagsAsTheyComeAndGo)
{
    const auto notes = loadedNotesVault();
    ASSERT_TRUE(notes);
    const auto collector = NVTagsCollector::create();
    const auto tagged = itemWithTags(QStringLiteral("/home/u/t.txt"), { QStringLiteral("Work") });
    collector->processItemsInArray({ tagged }, true);
    const auto vaultGroup = NVVaultReflector::vaultReflectorFromVault(m_vault);
    const auto tagsGroup = NVTagsReflector::tagsReflectorWithCollector(collector);
    const auto notesGroup = NVVaultReflector::vaultReflectorWithNoteVault(notes);

    NVSourceListModel model;
    // Checks the model's consistency on each change signal and aborts on the first violation, so a
    // wrong begin or end call shows up where it happens.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setGroups({ vaultGroup, notesGroup });
    // Inserted between the two groups already set, which proves that the index is respected and
    // that later rows move down.
    model.insertGroup(1, tagsGroup);
    EXPECT_EQ(shownTitles(model), (QStringList { "VAULT ON V", "TAGS", "SECURE NOTES" }));
    const QModelIndex vaultIndex = model.index(0, 0);
    const QModelIndex tagsIndex = model.index(1, 0);
    EXPECT_EQ(shownTitles(model, tagsIndex), QStringList { "Work" });
    EXPECT_EQ(model.nodeForIndex(model.index(0, 0, vaultIndex)), vaultGroup->allFilesCategory());
    EXPECT_FALSE(model.flags(vaultIndex).testFlag(Qt::ItemIsSelectable));
    EXPECT_TRUE(model.flags(model.index(0, 0, vaultIndex)).testFlag(Qt::ItemIsSelectable));
    EXPECT_FALSE(model.flags(model.index(1, 0, vaultIndex)).testFlag(Qt::ItemIsSelectable)); // the new-group row

    // The spies start after the groups are in place, so they count only the changes that follow.
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    const auto group = m_vault->addCategoryWithTitle(QStringLiteral("Photos"));
    ASSERT_EQ(inserted.size(), 1);
    EXPECT_EQ(inserted.at(0).at(0).value<QModelIndex>(), vaultIndex);
    // Row 0 holds all files and the untitled new-group row stays last, so the first group added
    // lands at row 1.
    EXPECT_EQ(inserted.at(0).at(1).toInt(), 1);
    EXPECT_EQ(shownTitles(model, vaultIndex).mid(1), (QStringList { "Photos", "" }));

    const auto later = itemWithTags(QStringLiteral("/home/u/l.txt"), { QStringLiteral("Later") });
    collector->processItemsInArray({ later });
    EXPECT_EQ(shownTitles(model, tagsIndex), (QStringList { "Work", "Later" }));
    // This is the only item tagged Work. Once its attributes are empty and it is processed again,
    // the tag has no items left and its row must go.
    tagged->setAttributes({});
    collector->processItemsInArray({ tagged });
    EXPECT_EQ(shownTitles(model, tagsIndex), QStringList { "Later" });
    // One removal in total: adding Later must not have rebuilt the tag rows by taking them out and
    // putting them back.
    ASSERT_EQ(removed.size(), 1);
    EXPECT_EQ(removed.at(0).at(0).value<QModelIndex>(), tagsIndex);

    m_vault->removeCategory(group);
    // Back to the all-files row and the new-group row.
    EXPECT_EQ(model.rowCount(vaultIndex), 2);
    model.removeGroupAt(1);
    EXPECT_EQ(shownTitles(model), (QStringList { "VAULT ON V", "SECURE NOTES" }));
    // A group's notices no longer reach the model once the group is gone.
    collector->processItemsInArray({ tagged });
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_TRUE(m_errors->lines().isEmpty());
}

TEST_F(SourceListModelsTest, ATagRowShowsTheTagsNameWithoutItsColourLine)
{
    const auto collector = NVTagsCollector::create();
    // The stored tag has its name on the first line and a colour number on the second; the row
    // must show only the name.
    collector->processItemsInArray({ itemWithTags(QStringLiteral("/home/u/r.txt"), { QStringLiteral("Red\n6") }),
                                       itemWithTags(QStringLiteral("/home/u/w.txt"), { QStringLiteral("Work") }) },
        true);
    NVSourceListModel model;
    model.setGroups({ NVTagsReflector::tagsReflectorWithCollector(collector) });
    const QModelIndex tagsIndex = model.index(0, 0);
    QStringList shown = shownTitles(model, tagsIndex);
    // Sorted because this test is about the text of the rows and not their order.
    shown.sort();
    EXPECT_EQ(shown, (QStringList { "Red", "Work" }));
}

TEST_F(SourceListModelsTest, ItemRowsFollowInsertsAndRemovals)
{
    const auto a = addStoredItem(*m_vault, QStringLiteral("/home/u/a.txt"));
    const auto reflector = NVVaultReflector::vaultReflectorFromVault(m_vault);
    NVSourceListItemsModel model(reflector->allFilesCategory());
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    EXPECT_EQ(shownTitles(model), QStringList { "a.txt" });

    const auto b = addStoredItem(*m_vault, QStringLiteral("/home/u/b.txt"));
    const auto c = addStoredItem(*m_vault, QStringLiteral("/home/u/c.txt"));
    const auto d = addStoredItem(*m_vault, QStringLiteral("/home/u/d.txt"));
    EXPECT_EQ(shownTitles(model), (QStringList { "a.txt", "b.txt", "c.txt", "d.txt" }));
    // The items are stored one by one, so each gives its own insert signal; a.txt was there before
    // the spy.
    EXPECT_EQ(inserted.size(), 3);

    m_vault->removeItemsInArray({ a, c, d });
    EXPECT_EQ(shownTitles(model), QStringList { "b.txt" });
    // The vault gives one removal per item, even for the neighbours c and d, unlike the manager's
    // list in a later test.
    EXPECT_EQ(removed.size(), 3);
    EXPECT_EQ(model.objectAt(0), b);
    // A reset would also end with the right titles, but a view would lose its selection and scroll
    // position, so the changes must arrive row by row.
    EXPECT_EQ(reset.size(), 0);

    // A group row's model follows the group.
    const auto group = m_vault->addCategoryWithTitle(QStringLiteral("G"));
    // Index 0 is the all-files category, so the new group is at 1.
    NVSourceListItemsModel groupModel(reflector->categories().at(1));
    QAbstractItemModelTester groupTester(&groupModel, QAbstractItemModelTester::FailureReportingMode::Fatal);
    m_vault->moveItem(b, group);
    EXPECT_EQ(shownTitles(groupModel), QStringList { "b.txt" });
    // A null category takes the item out of its group, and the group's model must drop the row.
    m_vault->moveItem(b, nullptr);
    EXPECT_EQ(groupModel.rowCount(), 0);
    EXPECT_TRUE(m_errors->lines().isEmpty());
}

TEST_F(SourceListModelsTest, HiddenStateChangedOnAWorkerThreadArrivesAsDataChangedOnTheMainThread)
{
    const auto a = addStoredItem(*m_vault, QStringLiteral("/home/u/a.txt"));
    const auto b = addStoredItem(*m_vault, QStringLiteral("/home/u/b.txt"));
    const auto reflector = NVVaultReflector::vaultReflectorFromVault(m_vault);
    NVSourceListModel outline;
    outline.setGroups({ reflector });
    NVSourceListItemsModel items(reflector->allFilesCategory());
    QAbstractItemModelTester outlineTester(&outline, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QAbstractItemModelTester itemsTester(&items, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // The first row of the first group, whose unhidden count must fall from 2 to 1 when b is
    // hidden.
    const QModelIndex overallIndex = outline.index(0, 0, outline.index(0, 0));
    EXPECT_EQ(overallIndex.data(NVSourceListModel::UnhiddenItemsCountRole).toULongLong(), 2u);

    QList<QThread *> threads;
    QList<QModelIndex> changedItems, changedRows;
    QObject::connect(&items, &QAbstractItemModel::dataChanged,
        [&](const QModelIndex &from, const QModelIndex &, const QList<int> &roles) {
            // Recorded before the role is looked at, so the thread check at the end covers each
            // data change and not just the ones for these roles.
            threads << QThread::currentThread();
            if (roles.contains(NVSourceListItemsModel::IsHiddenRole))
                changedItems << from;
        });
    QObject::connect(&outline, &QAbstractItemModel::dataChanged,
        [&](const QModelIndex &from, const QModelIndex &, const QList<int> &roles) {
            threads << QThread::currentThread();
            if (roles.contains(NVSourceListModel::UnhiddenItemsCountRole))
                changedRows << from;
        });

    bool stored = false;
    std::thread worker([&] { stored = b->setIsHidden(true); });
    // Joining orders the worker's write to stored before the read below and ends the worker before
    // the main thread starts to wait.
    worker.join();
    EXPECT_TRUE(stored);
    // Both models must have reported the change, since either one may hear of it first.
    ASSERT_TRUE(testsupport::waitFor([&] { return !changedItems.isEmpty() && !changedRows.isEmpty(); }));
    EXPECT_EQ(changedItems.first(), items.index(1));
    EXPECT_TRUE(items.index(1).data(NVSourceListItemsModel::IsHiddenRole).toBool());
    EXPECT_FALSE(items.index(0).data(NVSourceListItemsModel::IsHiddenRole).toBool());
    EXPECT_EQ(changedRows.first(), overallIndex);
    EXPECT_EQ(overallIndex.data(NVSourceListModel::UnhiddenItemsCountRole).toULongLong(), 1u);
    for (QThread *thread : std::as_const(threads))
        EXPECT_EQ(thread, qApp->thread());
}

// Posts notices that contradict the lists, whose contents stay the same throughout. Applying such
// a notice blindly would leave the model with a wrong row count, so it must log one error and read
// the list again.
TEST_F(SourceListModelsTest, NoticesThatDoNotFitAreLoggedAndResynchroniseWithAReset)
{
    addStoredItem(*m_vault, QStringLiteral("/home/u/a.txt"));
    addStoredItem(*m_vault, QStringLiteral("/home/u/b.txt"));
    const auto reflector = NVVaultReflector::vaultReflectorFromVault(m_vault);
    const auto overall = reflector->allFilesCategory();

    struct Case
    {
        const char *name;
        std::shared_ptr<platform::Observable> sender; // what posts the stray notice
        QString key;
        KeyValueChangeKind kind;
        IndexSet indexes;
        bool outline; // the outline model hears it, else the items model
    };
    // Each notice is impossible for a list of two. For example, removing category rows 0 and 1
    // would leave none while the reflector still has both, and inserting item 0 would give three
    // rows for two items.
    const Case cases[] = {
        { "group rows inserted beyond the end", reflector, "categories", KeyValueChangeKind::Insertion, IndexSet { 7 },
            true },
        { "group rows removed that were never there", reflector, "categories", KeyValueChangeKind::Removal,
            IndexSet { 0, 1 }, true },
        { "items removed beyond the end", overall, "items", KeyValueChangeKind::Removal, IndexSet { 42 }, false },
        { "items inserted that the list does not hold", overall, "items", KeyValueChangeKind::Insertion, IndexSet { 0 },
            false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        NVSourceListModel outline;
        outline.setGroups({ reflector });
        NVSourceListItemsModel items(overall);
        QAbstractItemModelTester outlineTester(&outline, QAbstractItemModelTester::FailureReportingMode::Fatal);
        QAbstractItemModelTester itemsTester(&items, QAbstractItemModelTester::FailureReportingMode::Fatal);
        // The two model classes are siblings, so the conditional needs the cast to the base class
        // to have a common type.
        QAbstractItemModel &model = c.outline ? static_cast<QAbstractItemModel &>(outline) : items;
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        // The log is shared by all the cases, so each one compares with the count at its own
        // start.
        const auto errorsBefore = m_errors->lines().size();

        // Only announces a change and makes none, which is what puts the notice out of step with
        // the list.
        c.sender->didChange(c.kind, c.indexes, c.key);

        // Exactly one reset, after which the row count must match the real list again.
        EXPECT_EQ(reset.size(), 1);
        ASSERT_EQ(m_errors->lines().size(), errorsBefore + 1);
        EXPECT_TRUE(m_errors->lines().last().contains(QStringLiteral("out of step")));
        if (c.outline)
            EXPECT_EQ(outline.rowCount(outline.index(0, 0)), reflector->categories().size());
        else
            EXPECT_EQ(items.rowCount(), overall->items().size());
    }
    // A forced notice on the vault itself passes through the overall row to the items model as a reset.
    NVSourceListItemsModel items(overall);
    QSignalSpy reset(&items, &QAbstractItemModel::modelReset);
    // The vault holds two items, so index 9 cannot be removed and both rows must still be there
    // after the reset.
    m_vault->didChange(KeyValueChangeKind::Removal, IndexSet { 9 }, QStringLiteral("items"));
    EXPECT_EQ(reset.size(), 1);
    EXPECT_EQ(items.rowCount(), 2);
}

TEST_F(SourceListModelsTest, TheVaultManagersItemListCanBeShown)
{
    auto &manager = NVVaultManager::sharedInstance();
    const auto manager_ = NVVaultManager::sharedPointer();
    // The list function holds the manager weakly, so the model does not keep it alive; once the
    // manager is gone the function returns an empty list.
    NVSourceListItemsModel model(manager_, QStringLiteral("items"), [weak = std::weak_ptr<NVVaultManager>(manager_)] {
        const auto owner = weak.lock();
        return owner ? observableList(owner->items()) : QList<std::shared_ptr<platform::Observable>>();
    });
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QList<std::shared_ptr<NVItem>> added;
    for (const char *name : { "a", "b", "c", "d" })
        added << addStoredItem(*m_vault, QStringLiteral("/home/u/%1.txt").arg(QLatin1String(name)));
    // All four are added in one call, after the model was built, so the rows must come from the
    // manager's notice.
    manager.addItemsToStorage(added);
    EXPECT_EQ(shownTitles(model), (QStringList { "a.txt", "b.txt", "c.txt", "d.txt" }));

    // Two stretches removed in one notice: one removal per stretch, the highest first.
    manager.removeItemsFromStorage({ added[0], added[2], added[3] });
    EXPECT_EQ(shownTitles(model), QStringList { "b.txt" });
    // Rows 0, 2 and 3 form the stretches 2 to 3 and 0 to 0. Taking the higher one first keeps the
    // row numbers of the lower one valid; the other way round, 2 to 3 would already have moved to
    // 1 to 2.
    ASSERT_EQ(removed.size(), 2);
    EXPECT_EQ(removed.at(0).at(1).toInt(), 2);
    EXPECT_EQ(removed.at(0).at(2).toInt(), 3);
    EXPECT_EQ(removed.at(1).at(1).toInt(), 0);
    EXPECT_EQ(removed.at(1).at(2).toInt(), 0);
    EXPECT_EQ(model.objectAt(0), added[1]);
    // Drops the shared manager so that its items do not carry over into other tests.
    NVVaultManager::resetSharedInstanceForTesting();
}

TEST_F(SourceListModelsTest, ListChangesMadeOnAWorkerThreadReachTheModelOnTheMainThread)
{
    const auto tag = NVTag::tagWithName(QStringLiteral("Work"));
    const auto first = itemWithTags(QStringLiteral("/home/u/first.txt"), { QStringLiteral("Work") });
    // Added before the row and model exist, so the model starts with one row and the worker's
    // addition must come in at row 1.
    tag->addItem(first);
    const auto row = NVCategoryNode::nodeWithTag(tag);
    NVSourceListItemsModel model(row);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QList<QThread *> threads;
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, [&] { threads << QThread::currentThread(); });
    QObject::connect(&model, &QAbstractItemModel::rowsRemoved, [&] { threads << QThread::currentThread(); });

    const auto second = itemWithTags(QStringLiteral("/home/u/second.txt"), { QStringLiteral("Work") });
    // The thread is joined within the same statement, so the item is in the tag before the main
    // thread starts waiting for the row.
    std::thread([&] { tag->addItem(second); }).join();
    ASSERT_TRUE(testsupport::waitFor([&] { return model.rowCount() == 2; }));
    EXPECT_EQ(model.objectAt(1), second);

    // Two changes queued before the main thread sees either: the first no longer fits and reads the list again.
    std::thread([&] {
        // By the time the first notice is handled the tag is already empty. Removing one row of
        // two would leave one row for no items, so the model has to go by the list and not by the
        // notice.
        tag->removeItem(first);
        tag->removeItem(second);
    }).join();
    // Waits for the final count only, since the rows may go by a reset and not by two separate
    // removals.
    ASSERT_TRUE(testsupport::waitFor([&] { return model.rowCount() == 0; }));
    for (QThread *thread : std::as_const(threads))
        EXPECT_EQ(thread, qApp->thread());
}
