// The depot window's arranged lists: sorting, the search, the row<->item mapping through the sorting layer, the
// live cells of the rows on screen, the activity strip and the preview panel.
#include "../hiding/TemporaryLocations.h"
#include "DepotWindowTestSupport.h"
#include "depot/activity/NVActivityController.h"
#include "depot/items/NVContentArrayController.h"
#include "depot/items/NVItemCellView.h"
#include "depot/preview/NVPreviewPanel.h"
#include "depot/preview/NVPreviewPanelController.h"
#include "depot/sorting/KTSortingPopUpButton.h"
#include "depot/sorting/NVSortingController.h"
#include "depot/switch/NVProgressLayer.h"
#include "depot/switch/NVSwitchButton.h"
#include "depot/window/NVMainWindowController.h"
#include "hiding/NVPasswordLockManager.h"
#include "hiding/NVPreferences.h"
#include "hiding/operations/NVHideManager.h"
#include "hiding/vaults/NVVaultManager.h"
#include "notes/NVNoteContent.h"
#include "platform/observation/NotificationCenter.h"
#include "vault/items/NVItem.h"
#include "vault/items/NVItemChangeChannel.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTableView>
#include <QTest>

#include <limits>
#include <thread>

using namespace sourcelisttest;

namespace {

class DepotListsTest : public DepotWindowFixture
{
protected:
    void SetUp() override
    {
        DepotWindowFixture::SetUp();
        // Each window starts from the stored default sort (date added, ascending).
        NVPreferences::sharedInstance().setFilesSortingType(NVSortingController::DateAdded);
        NVPreferences::sharedInstance().setFilesSortingAscending(true);
        NVPreferences::sharedInstance().setNotesSortingType(NVSortingController::DateEdited);
        NVPreferences::sharedInstance().setNotesSortingAscending(false);
    }

    NVMainWindowController &load()
    {
        m_controller = std::make_unique<NVMainWindowController>();
        m_controller->setRevealFunction([](const QStringList &) {});
        m_controller->loadContents();
        return *m_controller;
    }

    QStringList shownTitles() const
    {
        QStringList titles;
        const NVContentArrayController *rows = m_controller->contentModel();
        for (int row = 0; rows && row < rows->rowCount(); ++row)
            titles << rows->index(row).data().toString();
        return titles;
    }

    void choose(int tag)
    {
        NVSortingController *sorting = m_controller->sortingController();
        QAction *item = sorting->menuItemWithTag(tag);
        ASSERT_TRUE(item) << tag;
        item->trigger();
    }

    std::shared_ptr<NVItem> add(const QString &origin, quint64 size = 10)
    {
        auto item = addStoredItem(*m_primary, origin, nullptr, size);
        QCoreApplication::processEvents();
        return item;
    }
};

// ---- sorting ----

TEST_F(DepotListsTest, SortingFollowsTheChosenKeyAndDirectionWithoutRegardToCase)
{
    auto &controller = load();
    add(QStringLiteral("/home/u/b/beta"), 30);
    add(QStringLiteral("/home/u/D/Alpha"), 10);
    add(QStringLiteral("/home/u/a/gamma"), 30);
    add(QStringLiteral("/home/u/C/Delta"), 20);
    ASSERT_EQ(controller.contentModel()->rowCount(), 4);
    // Equal keys keep the list's own order, in either direction.
    QStringList equal;
    const NVSourceListItemsModel *list = controller.contentModel()->itemsModel();
    for (int row = 0; row < list->rowCount(); ++row) {
        const QString title = list->index(row).data().toString();
        if (title == QLatin1String("beta") || title == QLatin1String("gamma"))
            equal << title;
    }

    struct Case
    {
        const char *name;
        int type;
        int direction; // 0 keeps the type's default
        QStringList titles;
    };
    const Case cases[] = {
        { "name", NVSortingController::Name, 0, { "Alpha", "beta", "Delta", "gamma" } },
        { "name, descending", NVSortingController::Name, NVSortingController::Descending,
            { "gamma", "Delta", "beta", "Alpha" } },
        { "path", NVSortingController::Path, 0, { "gamma", "beta", "Delta", "Alpha" } },
        // Size defaults to descending.
        { "size", NVSortingController::Size, 0, equal + QStringList { "Delta", "Alpha" } },
        { "size, ascending", NVSortingController::Size, NVSortingController::Ascending,
            QStringList { "Alpha", "Delta" } + equal },
    };
    for (const Case &c : cases) {
        choose(c.type);
        if (c.direction)
            choose(c.direction);
        EXPECT_EQ(shownTitles(), c.titles) << c.name;
    }

    // Visible items before hidden ones.
    choose(NVSortingController::Name);
    std::dynamic_pointer_cast<NVItem>(controller.contentModel()->objectAt(1))->setIsHidden(true); // beta
    QCoreApplication::processEvents();
    choose(NVSortingController::VisibilityState);
    EXPECT_EQ(shownTitles().last(), QStringLiteral("beta"));

    // The choice is stored, and the next window starts from it.
    EXPECT_EQ(NVPreferences::sharedInstance().filesSortingType(), quint64(NVSortingController::VisibilityState));
    choose(NVSortingController::Name);
    choose(NVSortingController::Descending);
    EXPECT_FALSE(NVPreferences::sharedInstance().filesSortingAscending());
    m_controller.reset();
    load();
    EXPECT_EQ(shownTitles(), (QStringList { "gamma", "Delta", "beta", "Alpha" }));
    EXPECT_TRUE(m_controller->sortingButton()->text().startsWith(QStringLiteral("Sort by Name")));
}

TEST_F(DepotListsTest, AChangedSortKeyMovesTheRowToItsPlace)
{
    auto &controller = load();
    const auto first = add(QStringLiteral("/home/u/first"));
    const auto second = add(QStringLiteral("/home/u/second"));
    const auto third = add(QStringLiteral("/home/u/third"));
    const QDateTime base = QDateTime::currentDateTimeUtc();
    first->setLastUsedDate(base.addSecs(-30));
    second->setLastUsedDate(base.addSecs(-20));
    third->setLastUsedDate(base.addSecs(-10));
    choose(NVSortingController::DateLastUsed); // newest first
    QCoreApplication::processEvents();
    ASSERT_EQ(shownTitles(), (QStringList { "third", "second", "first" }));

    first->setLastUsedDate(base.addSecs(60));
    QCoreApplication::processEvents();
    EXPECT_EQ(shownTitles(), (QStringList { "first", "third", "second" }));

    // A renamed item moves too while sorted by name.
    choose(NVSortingController::Name);
    ASSERT_EQ(shownTitles(), (QStringList { "first", "second", "third" }));
    first->setTitle(QStringLiteral("zulu"));
    QCoreApplication::processEvents();
    EXPECT_EQ(shownTitles(), (QStringList { "second", "third", "zulu" }));
    EXPECT_EQ(controller.contentModel()->objectAt(2), first);
}

// The "All Files" list is kept arranged while another row is selected: coming back shows it in step with what
// changed meanwhile (dates, items added and removed, the chosen sort), without the search left in it.
TEST_F(DepotListsTest, AllFilesSelectedAgainShowsWhatChangedMeanwhile)
{
    m_primary->addCategoryWithTitle(QStringLiteral("Photos"));
    auto &controller = load();
    const int allFiles = 1;
    const int photos = 2;
    controller.selectRow(allFiles);
    const auto first = add(QStringLiteral("/home/u/first"));
    const auto second = add(QStringLiteral("/home/u/second"));
    const auto third = add(QStringLiteral("/home/u/third"));
    const QDateTime base = QDateTime::currentDateTimeUtc();
    first->setLastUsedDate(base.addSecs(-30));
    second->setLastUsedDate(base.addSecs(-20));
    third->setLastUsedDate(base.addSecs(-10));
    choose(NVSortingController::DateLastUsed); // newest first
    QCoreApplication::processEvents();
    ASSERT_EQ(shownTitles(), (QStringList { "third", "second", "first" }));
    controller.activateSearchFieldWithText(QStringLiteral("thi"));
    ASSERT_EQ(shownTitles(), (QStringList { "third" }));

    controller.selectRow(photos);
    EXPECT_TRUE(shownTitles().isEmpty());
    first->setLastUsedDate(base.addSecs(60));
    m_primary->removeItemsInArray({ second });
    const auto fourth = add(QStringLiteral("/home/u/fourth"));
    fourth->setLastUsedDate(base.addSecs(-5));
    QCoreApplication::processEvents();
    controller.selectRow(allFiles);
    EXPECT_TRUE(controller.searchFieldView()->text().isEmpty());
    EXPECT_EQ(shownTitles(), (QStringList { "first", "fourth", "third" }));
    EXPECT_EQ(controller.contentModel()->rowOfObject(fourth.get()), 1);

    // A sort chosen elsewhere applies when the list comes back.
    controller.selectRow(photos);
    choose(NVSortingController::Name);
    controller.selectRow(allFiles);
    EXPECT_EQ(shownTitles(), (QStringList { "first", "fourth", "third" }));
    controller.selectRow(photos);
    choose(NVSortingController::Descending);
    controller.selectRow(allFiles);
    EXPECT_EQ(shownTitles(), (QStringList { "third", "fourth", "first" }));

    // At lock no list is kept beyond the one shown.
    controller.selectRow(photos);
    ASSERT_EQ(controller.findChildren<NVContentArrayController *>().size(), 2);
    platform::NotificationCenter::defaultCenter().postNotificationName(QString::fromLatin1(NVPassManagerDidLock));
    EXPECT_EQ(controller.findChildren<NVContentArrayController *>().size(), 1);
}

// Items are not observed one by one: a list hears every item's changes on one channel and finds the row by the
// item. After rows come and go, a change must reach the row the item is in now, also when made on another thread.
TEST_F(DepotListsTest, AChangeReachesTheItemsRowAfterRowsMovedAndFromAnotherThread)
{
    auto &controller = load();
    const auto gone = add(QStringLiteral("/home/u/gone"));
    const auto alpha = add(QStringLiteral("/home/u/alpha"));
    const auto beta = add(QStringLiteral("/home/u/beta"));
    const auto gamma = add(QStringLiteral("/home/u/gamma"));
    choose(NVSortingController::VisibilityState);
    ASSERT_EQ(shownTitles(), (QStringList { "gone", "alpha", "beta", "gamma" }));
    // A first change, so the list has found its rows by item once.
    gone->setIsHidden(true);
    QCoreApplication::processEvents();
    ASSERT_EQ(shownTitles(), (QStringList { "alpha", "beta", "gamma", "gone" }));

    // The first listed item goes: every later item's row moves up by one.
    m_primary->removeItemsFromStorage({ gone });
    QCoreApplication::processEvents();
    ASSERT_EQ(shownTitles(), (QStringList { "alpha", "beta", "gamma" }));

    std::thread([&] { alpha->setIsHidden(true); }).join();
    QCoreApplication::processEvents();
    EXPECT_EQ(shownTitles(), (QStringList { "beta", "gamma", "alpha" }));
    const NVContentArrayController *rows = controller.contentModel();
    EXPECT_TRUE(rows->index(2).data(NVSourceListItemsModel::IsHiddenRole).toBool());
    EXPECT_FALSE(rows->index(0).data(NVSourceListItemsModel::IsHiddenRole).toBool());

    // A new name shows in its row; the sort by name follows it.
    choose(NVSortingController::Name);
    gamma->setTitle(QStringLiteral("aardvark"));
    QCoreApplication::processEvents();
    EXPECT_EQ(shownTitles(), (QStringList { "aardvark", "alpha", "beta" }));
    EXPECT_EQ(rows->objectAt(0), gamma);
    EXPECT_EQ(rows->objectAt(2), beta);
}

TEST_F(DepotListsTest, TheNotesListHasItsOwnSortAndAnnouncesTheDateItShows)
{
    const auto notesVault = manager().notesVault();
    notesVault->addNoteWithTitle(QStringLiteral("b note"), nullptr);
    notesVault->addNoteWithTitle(QStringLiteral("A note"), nullptr);
    auto &controller = load();
    int announced = 0;
    auto observation = platform::NotificationCenter::defaultCenter().addObserverForName(
        QStringLiteral("NVNotesDateTypeChanged"), nullptr, [&](const auto &) { ++announced; });
    controller.selectNotesVault();
    ASSERT_TRUE(controller.sortingController()->notesAreActive());
    choose(NVSortingController::Title);
    EXPECT_EQ(shownTitles(), (QStringList { "A note", "b note" }));
    EXPECT_EQ(NVPreferences::sharedInstance().notesSortingType(), quint64(NVSortingController::Title));
    // The item list's choice is untouched.
    EXPECT_EQ(NVPreferences::sharedInstance().filesSortingType(), quint64(NVSortingController::DateAdded));

    EXPECT_EQ(announced, 0);
    choose(NVSortingController::DateCreated);
    EXPECT_EQ(announced, 1);
    EXPECT_EQ(controller.sortingController()->currentNoteViewIdentifier(), QStringLiteral("ItemCellViewNoteCreation"));
    choose(NVSortingController::DateCreated);
    EXPECT_EQ(announced, 1); // no change, no notice
    choose(NVSortingController::DateEdited);
    EXPECT_EQ(announced, 2);
}

// ---- every row goes through the arranged list ----

TEST_F(DepotListsTest, EveryRowOfTheItemTableIsTheItemShownInIt)
{
    const auto delegate = std::make_shared<AcceptingDelegate>();
    NVHideManager::sharedInstance().setDelegate(delegate);
    auto &controller = load();
    controller.window()->resize(900, 600);
    controller.window()->show();
    QList<std::shared_ptr<NVItem>> items;
    // The search matches whole paths: the two it finds lie in a folder of their own, named in it with its
    // slashes, which no random part of the test's HOME can hold.
    for (const char *name : { "mango", "apple", "kiwi", "banana", "cherry" }) {
        const QString folder = qstrcmp(name, "mango") == 0 || qstrcmp(name, "banana") == 0 ? QStringLiteral("/tree/")
                                                                                             : QStringLiteral("/bush/");
        items << add(vaulttest::makeFile(vaulttest::workFolder() + folder + QLatin1String(name)));
    }
    // Sorted by name descending and searched: the list order and the table order differ everywhere.
    choose(NVSortingController::Name);
    choose(NVSortingController::Descending);
    // The list of the selected row is shown on a later turn of the event loop, and a list newly shown starts
    // without a search. On a loaded machine that list can come after the rows already read as expected, so the
    // search is typed again whenever a newly shown list has dropped it.
    ASSERT_TRUE(testsupport::waitFor(
        [&] { return shownTitles() == QStringList { "mango", "kiwi", "cherry", "banana", "apple" }; }));
    testsupport::waitFor([&] {
        if (controller.filterPredicateString().isEmpty())
            controller.activateSearchFieldWithText(QStringLiteral("/tree/")); // mango, banana
        return shownTitles() == QStringList { "mango", "banana" };
    });
    ASSERT_EQ(shownTitles(), (QStringList { "mango", "banana" }));

    const NVContentArrayController *rows = controller.contentModel();
    for (int row = 0; row < rows->rowCount(); ++row) {
        const auto shown = std::dynamic_pointer_cast<NVItem>(rows->objectAt(row));
        ASSERT_TRUE(shown);
        EXPECT_EQ(controller.arrangedItems().at(row), shown);
        NVSwitchButton *button = controller.switchAtRow(row);
        ASSERT_TRUE(button) << row;
        auto *cell = qobject_cast<NVItemCellView *>(controller.contentsTable()->indexWidget(rows->index(row)));
        ASSERT_TRUE(cell);
        EXPECT_EQ(cell->objectValue(), shown);
        controller.contentsTable()->selectRow(row);
        EXPECT_EQ(controller.selectedItems(), QList { shown });
        controller.setClickedRow(row);
        EXPECT_EQ(controller.clickedItemsArray(), QList { shown });
    }

    // The switch of row 1 hides the item of row 1 (banana), nothing else.
    const auto banana = std::dynamic_pointer_cast<NVItem>(rows->objectAt(1));
    controller.switcherAction(controller.switchAtRow(1));
    ASSERT_TRUE(
        testsupport::waitFor([&] { return banana->isHidden() && !banana->locked(); }, std::chrono::seconds(60)));
    for (const auto &item : items) {
        if (item != banana) {
            EXPECT_FALSE(item->isHidden()) << item->title().toStdString();
        }
    }

    // The stored selection is of arranged rows, and comes back as such.
    controller.contentsTable()->selectRow(1);
    controller.saveItemsTableSelection();
    controller.discardSearchIfNeeded();
    EXPECT_EQ(controller.contentModel()->rowCount(), 5);
}

TEST_F(DepotListsTest, OnlyTheRowsOnScreenCarryACell)
{
    auto &controller = load();
    controller.window()->resize(700, 400);
    controller.window()->show();
    for (int i = 0; i < 300; ++i)
        addStoredItem(*m_primary, QStringLiteral("/home/u/file%1").arg(i, 3, 10, QLatin1Char('0')));
    QCoreApplication::processEvents();
    QTableView *table = controller.contentsTable();
    const NVContentArrayController *rows = controller.contentModel();
    ASSERT_EQ(rows->rowCount(), 300);
    const auto cellsAt = [&] {
        QList<int> at;
        for (int row = 0; row < rows->rowCount(); ++row) {
            if (table->indexWidget(rows->index(row)))
                at << row;
        }
        return at;
    };
    QList<int> cells = cellsAt();
    ASSERT_FALSE(cells.isEmpty());
    EXPECT_EQ(cells.first(), 0);
    EXPECT_LT(cells.size(), 40);
    EXPECT_EQ(cells.last(), table->rowAt(table->viewport()->height() - 1));

    table->scrollToBottom();
    QCoreApplication::processEvents();
    cells = cellsAt();
    ASSERT_FALSE(cells.isEmpty());
    EXPECT_EQ(cells.last(), 299);
    EXPECT_LT(cells.size(), 40);
    EXPECT_EQ(controller.switchAtRow(0), nullptr);
    EXPECT_TRUE(controller.switchAtRow(299));
    // A cell shows its own row's item after a re-sort too.
    choose(NVSortingController::Name);
    choose(NVSortingController::Descending);
    QCoreApplication::processEvents();
    for (int row : cellsAt()) {
        auto *cell = qobject_cast<NVItemCellView *>(table->indexWidget(rows->index(row)));
        EXPECT_EQ(cell->objectValue(), rows->objectAt(row)) << row;
    }
}

TEST_F(DepotListsTest, ALiveCellFollowsItsItemsNameWhileTheListDoesNotSortByIt)
{
    auto &controller = load();
    controller.window()->show();
    const auto item = add(QStringLiteral("/home/u/draft"));
    auto *cell
        = qobject_cast<NVItemCellView *>(controller.contentsTable()->indexWidget(controller.contentModel()->index(0)));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->titleField()->text(), QStringLiteral("draft"));
    item->setTitle(QStringLiteral("final"));
    QCoreApplication::processEvents();
    EXPECT_EQ(cell->titleField()->text(), QStringLiteral("final"));
    EXPECT_EQ(shownTitles(), QStringList { "final" });
}

// ---- search ----

TEST_F(DepotListsTest, TheSearchTextIsMatchedLiterallyIgnoringCaseAndAccents)
{
    auto &controller = load();
    for (const char *path :
        { "/home/u/100% sure.txt", "/home/u/100 sure.txt", "/home/u/star*.txt", "/home/u/starry.txt",
            "/home/u/back\\slash", "/home/u/Café menu", "/home/u/its name", "/home/u/q?.txt", "/home/u/quote\"d" })
        add(QString::fromUtf8(path));
    choose(NVSortingController::Name);

    struct Case
    {
        const char *text;
        QStringList titles;
    };
    const Case cases[] = {
        { "%", { "100% sure.txt" } },
        { "*", { "star*.txt" } },
        { "r*", { "star*.txt" } },
        { "?", { "q?.txt" } },
        { "\\", { "back\\slash" } },
        { "\"", { "quote\"d" } },
        { "cafe", { "Café menu" } },
        { "CAFÉ", { "Café menu" } },
        { "it's", {} }, // an apostrophe stands for a blank: "it s"
        { "STAR", { "star*.txt", "starry.txt" } },
        { "",
            { "100 sure.txt", "100% sure.txt", "back\\slash", "Café menu", "its name", "q?.txt", "quote\"d",
                "star*.txt", "starry.txt" } },
    };
    for (const Case &c : cases) {
        controller.activateSearchFieldWithText(QString::fromUtf8(c.text));
        EXPECT_EQ(shownTitles(), c.titles) << c.text;
    }
    add(QStringLiteral("/home/u/it s"));
    controller.activateSearchFieldWithText(QStringLiteral("it's"));
    EXPECT_EQ(shownTitles(), QStringList { "it s" });
    EXPECT_EQ(controller.searchFieldView()->text(), QStringLiteral("it's"));
    EXPECT_EQ(controller.filterPredicateString(), QStringLiteral("it s"));

    // Another group clears the search.
    controller.selectRow(controller.selectedRow());
    controller.selectNotesVault();
    controller.selectRow(1);
    EXPECT_TRUE(controller.searchFieldView()->text().isEmpty());
    EXPECT_TRUE(controller.filterPredicateString().isEmpty());
    EXPECT_EQ(controller.contentModel()->rowCount(), 10);
}

TEST_F(DepotListsTest, NotesAreFoundByTitleOrByTheirText)
{
    const auto notesVault = manager().notesVault();
    const auto withText = [&](const QString &title, const QString &text) {
        auto note = notesVault->addNoteWithTitle(title, nullptr);
        auto document = std::make_shared<NVNoteDocument>();
        document->setPlainText(text);
        note->setContent(document);
        note->save();
        return note;
    };
    withText(QStringLiteral("Groceries"), QStringLiteral("milk, eggs, crème fraîche"));
    withText(QStringLiteral("Passwords"), QStringLiteral("nothing here"));
    withText(QStringLiteral("Ideas"), QStringLiteral("a grocery app"));
    auto &controller = load();
    controller.selectNotesVault();
    choose(NVSortingController::Title);
    controller.activateSearchFieldWithText(QStringLiteral("GROCER"));
    EXPECT_EQ(shownTitles(), (QStringList { "Groceries", "Ideas" }));
    controller.activateSearchFieldWithText(QStringLiteral("creme"));
    EXPECT_EQ(shownTitles(), QStringList { "Groceries" });
    controller.discardSearchIfNeeded();
    EXPECT_EQ(shownTitles().size(), 3);
}

// ---- activity strip ----

TEST(ItemChangeChannelTest, AListenerMayLeaveInItsCallAndAGoneItemsQueuedChangeIsDropped)
{
    const auto item
        = NVItem::itemWithOriginPath(QStringLiteral("/home/u/one"), 1, false, nullptr, nullptr, QString(), nullptr);
    ASSERT_TRUE(item);
    int leaverCalls = 0;
    QStringList heard;
    std::unique_ptr<NVItemChangeChannel::Subscription> leaver;
    leaver = NVItemChangeChannel::subscribe([&](const NVItem &, const QString &) {
        ++leaverCalls;
        leaver.reset();
    });
    const auto stayer = NVItemChangeChannel::subscribe(
        [&](const NVItem &changed, const QString &key) { heard << changed.title() + QLatin1Char(':') + key; });
    item->setTitle(QStringLiteral("first"));
    item->setTitle(QStringLiteral("second"));
    EXPECT_EQ(leaverCalls, 1);
    EXPECT_EQ(heard, (QStringList { "first:title", "second:title" }));

    // A change made on another thread arrives on this one, once its events run; not at all for an item gone by then.
    auto gone
        = NVItem::itemWithOriginPath(QStringLiteral("/home/u/two"), 1, false, nullptr, nullptr, QString(), nullptr);
    std::thread([&] {
        item->setTitle(QStringLiteral("third"));
        gone->setTitle(QStringLiteral("gone"));
    }).join();
    EXPECT_EQ(heard.size(), 2);
    gone.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(heard, (QStringList { "first:title", "second:title", "third:title" }));
}

TEST(ActivityStripTest, TheTimeLeftReadsInTheLargestUnitAndSaturates)
{
    struct Case
    {
        quint64 seconds;
        const char *text;
    };
    const Case cases[] = {
        { 0, "About 1 second" },
        { 58, "About 59 seconds" },
        { 59, "About 1 minute" },
        { 3599, "About 1 hour" },
        { 86399, "About 1 day" },
        { 1000 * 86400ULL, "About 365 days" },
        { std::numeric_limits<quint64>::max(), "About 365 days" },
    };
    for (const Case &c : cases)
        EXPECT_EQ(NVActivityController::transformedTimeFromSeconds(c.seconds), QString::fromUtf8(c.text)) << c.seconds;
}

TEST(ActivityStripTest, TheStripOpensAfterTheStartAndShutsAfterTheEnd)
{
    QWidget strip;
    NVActivityController activity(&strip);
    activity.setDelays(70, 100, 30, 10);
    const auto height = [&] { return strip.maximumHeight(); };

    // A short run never opens the strip.
    activity.setActive(true);
    EXPECT_EQ(activity.remainingLabel()->text(), QStringLiteral("Processing..."));
    activity.setActive(false);
    EXPECT_EQ(activity.remainingLabel()->text(), QStringLiteral("Completed!"));
    ASSERT_TRUE(testsupport::waitFor([&] { return !activity.hasPendingTimers(); }));
    EXPECT_EQ(height(), 0);

    // A run that lasts opens it, and it shuts after the end.
    activity.setProgressValue(40);
    activity.setActive(true);
    EXPECT_EQ(height(), 0);
    EXPECT_TRUE(testsupport::waitFor([&] { return height() == NVActivityController::kOpenHeight; }));
    activity.setRemainingTime(75);
    EXPECT_EQ(activity.remainingLabel()->text(), QStringLiteral("About 1 minute"));
    EXPECT_EQ(activity.progressLayer()->currentProgress(), 40);
    activity.setActive(false);
    EXPECT_EQ(activity.remainingLabel()->text(), QStringLiteral("Completed!"));
    // A new run within the closing delay keeps it open.
    activity.setActive(true);
    QTest::qWait(150);
    EXPECT_EQ(height(), NVActivityController::kOpenHeight);
    activity.setActive(false);
    EXPECT_TRUE(testsupport::waitFor([&] { return height() == 0 && !activity.hasPendingTimers(); }));
    EXPECT_EQ(activity.progressLayer()->currentProgress(), 0); // cleared after shutting
}

TEST_F(DepotListsTest, ALockWhileTheStripWaitsLeavesNoTimerBehind)
{
    auto &controller = load();
    QPointer<QWidget> strip = controller.activityController()->strip();
    controller.activityController()->setDelays(50, 50, 10, 10);
    controller.activityController()->setActive(true);
    ASSERT_TRUE(controller.activityController()->hasPendingTimers());
    m_controller.reset(); // the window goes at lock
    EXPECT_FALSE(strip);
    QTest::qWait(120); // the timers would have fired by now
}

// ---- preview ----

TEST_F(DepotListsTest, ThePreviewStepsThroughTheSelectionAndClosesOnLock)
{
    auto &controller = load();
    controller.window()->show();
    const QString unreadable = vaulttest::makeFile(vaulttest::workFolder() + QStringLiteral("/secret.txt"));
    const auto one = add(unreadable, 2048);
    const auto two = add(QStringLiteral("/home/u/two"));
    const auto three = add(QStringLiteral("/home/u/three"));
    QFile::setPermissions(unreadable, QFileDevice::Permissions());
    controller.contentsTable()->selectAll();
    controller.setClickedRow(0);
    controller.quickLookMenuAction();
    NVPreviewPanelController *preview = controller.previewPanelController();
    ASSERT_TRUE(preview);
    EXPECT_TRUE(preview->isVisible());
    EXPECT_EQ(preview->panelType(), NVPreviewPanelController::RegularPanel);
    EXPECT_TRUE(preview->multipleItemsAvailable());
    ASSERT_EQ(preview->previewItems().size(), 3);
    // The unreadable file shows what the item knows.
    EXPECT_EQ(preview->shownTexts().at(0), QStringLiteral("secret.txt"));
    EXPECT_TRUE(preview->shownTexts().at(1).startsWith(QStringLiteral("Size: ")));
    EXPECT_EQ(preview->shownTexts().at(2), unreadable);
    preview->switchToPreviousItem();
    EXPECT_EQ(preview->shownTexts().at(0), QStringLiteral("three"));
    preview->switchToNextItem();
    EXPECT_EQ(preview->shownTexts().at(0), QStringLiteral("secret.txt"));

    // The panel follows the selection; a hidden item says where it was.
    three->setIsHidden(true);
    controller.contentsTable()->selectRow(2);
    EXPECT_FALSE(preview->multipleItemsAvailable());
    EXPECT_EQ(preview->shownTexts().at(2), QStringLiteral("Was in /home/u/three"));
    controller.contentsTable()->clearSelection();
    EXPECT_EQ(preview->panelType(), NVPreviewPanelController::NoSelectionPanel);

    platform::NotificationCenter::defaultCenter().postNotificationName(QString::fromLatin1(NVPassManagerDidLock));
    EXPECT_FALSE(preview->isVisible());
    QFile::setPermissions(unreadable, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    (void)two;
}

} // namespace
