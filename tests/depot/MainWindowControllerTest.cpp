/*
 * Runs the depot window's controller against a real vault, with the user's answers, the reveal and
 * sometimes the shell replaced by recorders. load() makes a controller that reads the stored
 * selection and place, and the tests then call its actions or send events and look at the vault,
 * the tables and the stored defaults. Rows of the source list are counted through all groups,
 * headers included: with one vault, 0 is its header, 1 "All Files" and 2 the new-group row.
 * Selection and window place are written after a delay, so tests call saveUserStateNow() or wait
 * before reading the store.
 */
#include "../hiding/TemporaryLocations.h"
#include "DepotWindowTestSupport.h"
#include "FakeShellServices.h"
#include "depot/drawn/DrawnArt.h"
#include "depot/items/NVItemCellView.h"
#include "depot/sourcelist/NVAddButtonCellView.h"
#include "depot/sourcelist/NVAddGroupCell.h"
#include "depot/sourcelist/NVNewCategoryReflector.h"
#include "depot/sourcelist/NVOverallCategory.h"
#include "depot/sourcelist/NVSourceListItemsModel.h"
#include "depot/sourcelist/NVSourceListRowCells.h"
#include "depot/sourcelist/NVTagsReflector.h"
#include "depot/sourcelist/NVVaultReflector.h"
#include "depot/switch/NVSwitchButton.h"
#include "depot/window/NVMainWindow.h"
#include "depot/window/NVMainWindowController.h"
#include "foundation/SettledPlaceWriter.h"
#include "foundation/WindowAdditions.h"
#include "hiding/NVPasswordLockManager.h"
#include "hiding/NVPreferences.h"
#include "hiding/operations/NVHideManager.h"
#include "hiding/operations/NVHideManagerDelegate.h"
#include "hiding/vaults/NVVaultManager.h"
#include "notes/NVNoteCategory.h"
#include "platform/observation/NotificationCenter.h"
#include "platform/system/FileManagerReveal.h"
#include "platform/system/UserDefaults.h"
#include "vault/groups/NVCategory.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QSet>
#include <QSplitter>
#include <QTableView>
#include <QTest>
#include <QTreeView>

#include <functional>
#include <limits>

using namespace sourcelisttest;

namespace {

// The controllers and the tests share this one store, so a value written here is seen by the next
// load() unless a running window overwrites it first.
platform::UserDefaults &defaults()
{
    return platform::UserDefaults::standardUserDefaults();
}

class MainWindowControllerTest : public DepotWindowFixture
{
protected:
    // May be called again to imitate a restart. The new controller is constructed before the
    // assignment destroys the old one, and only then are the contents loaded. References from an
    // earlier call dangle afterwards, which is why tests that load twice go on through
    // m_controller.
    NVMainWindowController &load()
    {
        m_controller = std::make_unique<NVMainWindowController>();
        m_controller->setRevealFunction([this](const QStringList &paths) { m_revealed << paths; });
        m_controller->loadContents();
        return *m_controller;
    }

    // The window writes its selection once it settles; a test that stores one of its own writes the window's first.
    void storeSelectionNow()
    {
        // In a loop that loads on each round, the first round has no controller yet, hence the
        // check.
        if (m_controller)
            m_controller->saveUserStateNow();
    }

    QStringList groupTitles() const { return titlesOf(m_controller->vaultReflectorsArray()); }

    // A second vault, registered as a mount of another volume would register it, then announced.
    std::shared_ptr<NVVault> mountVault(const QString &name)
    {
        // Gives null when the bundle cannot be created or its vault does not load, so callers
        // assert the result. The vault enters the manager's storage before the controller hears of
        // it, the order that unmountVault() keeps as well.
        auto vault = NVVault::createVaultAtURL(vaulttest::bundleURL(name), kPassword, nullptr);
        if (!vault || !vault->loadWithDelegate(nullptr))
            return nullptr;
        manager().addVaultToStorage(vault);
        m_controller->vaultManagerDidMountVault(&manager(), vault);
        return vault;
    }

    // May be called twice for the same vault; the second call tests that the controller puts up
    // with a vault it has no group for.
    void unmountVault(const std::shared_ptr<NVVault> &vault)
    {
        manager().removeVaultFromStorage(vault);
        m_controller->vaultManagerDidUnmountVault(&manager(), vault);
    }

    // Announces the collector as it stands, so tests let it process their tagged items first.
    void mountTags() { m_controller->vaultManagerDidMountTagsCollector(&manager(), manager().tagsCollector()); }

    QStringList m_revealed;
};

} // namespace

TEST_F(MainWindowControllerTest, LoadingListsTheVaultsThenTheNotesAndSelectsTheFirstRowOfTheFirstVault)
{
    auto &controller = load();
    const auto groups = controller.vaultReflectorsArray();
    ASSERT_EQ(groups.size(), 2);
    EXPECT_EQ(std::static_pointer_cast<NVVaultReflector>(groups[0])->vault(), m_primary);
    EXPECT_TRUE(groups[1]->isNotesVault());
    EXPECT_FALSE(controller.isTagsReflectorMounted());

    // Row 0 is the vault's header, so the first row that can be selected is 1, its "All Files".
    EXPECT_EQ(controller.selectedRow(), 1);
    EXPECT_EQ(controller.nodeAtRow(1), std::static_pointer_cast<NVVaultReflector>(groups[0])->allFilesCategory());
    EXPECT_EQ(controller.selectedVault(), groups[0]);
    EXPECT_FALSE(controller.isTagsVaultSelected());
    EXPECT_EQ(controller.currentContentView(), controller.filesView());
    EXPECT_TRUE(controller.contentsTable()->selectionModel()->selectedRows().isEmpty());
    EXPECT_EQ(controller.categoriesTable()->width(), NVMainWindowController::kLeftTableWidth);

    // Every group is expanded; only member rows can be selected.
    // The notes group's first row follows the vault's header and rows.
    EXPECT_EQ(controller.allFilesCategoryIndexOfVault(groups[1].get()), 2 + groups[0]->categories().size());
    controller.selectRow(0);
    // Row 0 is a header and row 2 the new-group row. Neither can be selected, and refusing them
    // leaves the selection on row 1.
    controller.selectRow(2);
    EXPECT_EQ(controller.selectedRow(), 1);
}

TEST_F(MainWindowControllerTest, GroupsFollowMountsAndTagsInTheirPlaces)
{
    auto &controller = load();
    const auto work = addStoredItem(*m_primary, QStringLiteral("/home/u/w.txt"));

    // Tags appear just before the notes group.
    const auto collector = manager().tagsCollector();
    ASSERT_TRUE(collector);
    // The tag has to be in the item's attributes before the collector processes the item, and the
    // collector has to know the tag before its group is mounted.
    work->setAttributes(NVFileMetaData::addTag(QStringLiteral("Work"), {}));
    collector->processItemsInArray({ work });
    mountTags();
    EXPECT_TRUE(controller.isTagsReflectorMounted());
    ASSERT_EQ(controller.vaultReflectorsArray().size(), 3);
    EXPECT_TRUE(std::dynamic_pointer_cast<NVTagsReflector>(controller.vaultReflectorsArray()[1]));

    // A vault mounted while the tags group is shown lands before it; the collapsed tags group opens again.
    controller.categoriesTable()->collapse(controller.tagsTreeNode());
    const auto other = mountVault(QStringLiteral("Other.qvault"));
    ASSERT_TRUE(other);
    // The order is now primary vault, Other, tags, notes, so the new vault took index 1 and pushed
    // the tags group to 2.
    auto groups = controller.vaultReflectorsArray();
    ASSERT_EQ(groups.size(), 4);
    EXPECT_EQ(std::static_pointer_cast<NVVaultReflector>(groups[1])->vault(), other);
    EXPECT_TRUE(std::dynamic_pointer_cast<NVTagsReflector>(groups[2]));
    EXPECT_TRUE(controller.categoriesTable()->isExpanded(controller.tagsTreeNode()));

    // The tags group leaves from second to last; a later vault then lands before the notes group.
    controller.vaultManagerDidUnmountTagsCollector(&manager(), collector);
    EXPECT_FALSE(controller.isTagsReflectorMounted());
    EXPECT_FALSE(controller.tagsTreeNode().isValid());
    const auto third = mountVault(QStringLiteral("Third.qvault"));
    ASSERT_TRUE(third);
    groups = controller.vaultReflectorsArray();
    // With the tags gone, the order is primary vault, Other, Third, notes: four groups, the new
    // one at index 2.
    ASSERT_EQ(groups.size(), 4);
    EXPECT_EQ(std::static_pointer_cast<NVVaultReflector>(groups[2])->vault(), third);
    EXPECT_TRUE(groups[3]->isNotesVault());

    // Unmounting takes out that vault's group; a vault without a group, or another sender, changes nothing.
    unmountVault(other);
    EXPECT_EQ(controller.vaultReflectorsArray().size(), 3);
    unmountVault(other);
    // The vault named here is still mounted; the notice is ignored only because it does not come
    // from the manager. The mount notice after it has the same wrong sender, so the count stays at
    // 3.
    controller.vaultManagerDidUnmountVault(nullptr, third);
    controller.vaultManagerDidMountVault(nullptr, other);
    EXPECT_EQ(controller.vaultReflectorsArray().size(), 3);
}

// The source list with all four kinds of group, each header with its drawn picture left of its title; pictured
// at 1x and 2x in drawn-gallery/ next to the test program.
TEST_F(MainWindowControllerTest, EveryGroupHeaderShowsItsPictureAtOneAndTwoTimes)
{
    auto &controller = load();
    const auto work = addStoredItem(*m_primary, QStringLiteral("/home/u/w.txt"));
    work->setAttributes(NVFileMetaData::addTag(QStringLiteral("Work"), {}));
    manager().tagsCollector()->processItemsInArray({ work });
    mountTags();
    // The second vault completes the set: the primary vault, a mounted one, the tags and the
    // notes.
    ASSERT_TRUE(mountVault(QStringLiteral("Backup.qvault")));
    ASSERT_EQ(controller.vaultReflectorsArray().size(), 4);
    QWidget *window = controller.window();
    window->resize(720, 520);
    window->show();
    ASSERT_TRUE(testsupport::waitFor([&] { return window->isVisible(); }));
    QTreeView *list = controller.categoriesTable();

    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/drawn-gallery");
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const qreal scale : { 1.0, 2.0 }) {
        // The image is made in device pixels and then given its ratio, so render() still draws in
        // the window's own units. A window of 720 by 520 fills 1440 by 1040 pixels at scale 2.
        QImage picture((QSizeF(window->size()) * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
        picture.setDevicePixelRatio(scale);
        picture.fill(Qt::black);
        window->render(&picture);
        const QString name = QStringLiteral("%1/source-list-groups-%2x.png").arg(folder).arg(int(scale));
        EXPECT_TRUE(picture.save(name)) << name.toStdString();
    }
    // Each header of the window's list hands the view the picture of its kind.
    const char *kinds[] = { "LocalVaultIcon", "ExternalVaultIcon", "TagsVaultIcon", "SecureNotesIcon" };
    // The names above stand in the order of the groups, so the index of a header is also the index
    // of its expected picture.
    ASSERT_EQ(list->model()->rowCount(), 4);
    for (int group = 0; group < 4; ++group) {
        const QModelIndex header = list->model()->index(group, 0);
        SCOPED_TRACE(header.data().toString().toStdString());
        const QIcon icon = header.data(Qt::DecorationRole).value<QIcon>();
        ASSERT_FALSE(icon.isNull());
        // QIcon has no comparison, so both icons are drawn at the same size and ratio and their
        // pixels compared.
        EXPECT_EQ(icon.pixmap(QSize(16, 16), 2.0).toImage(),
            drawnart::groupIcon(QString::fromLatin1(kinds[group])).pixmap(QSize(16, 16), 2.0).toImage());
    }
}

TEST_F(MainWindowControllerTest, AFreshDriveIsShownWhenItsVaultMounts)
{
    auto &controller = load();
    // The flag makes the next mounted vault the selected one and is used up by it, as the last
    // check shows. Without it a mount leaves the selection alone.
    controller.setFreshDriveMounted(true);
    const auto other = mountVault(QStringLiteral("Other.qvault"));
    ASSERT_TRUE(other);
    ASSERT_TRUE(controller.selectedVault());
    EXPECT_EQ(controller.selectedVault()->vault(), other);
    EXPECT_FALSE(controller.freshDriveMounted());
}

TEST_F(MainWindowControllerTest, UnmountingTheSelectedVaultSelectsThePrimaryVaultsAllFiles)
{
    auto &controller = load();
    const auto other = mountVault(QStringLiteral("Other.qvault"));
    ASSERT_TRUE(other);
    // Makes the vault that is about to go the selected one, so that its unmounting has to find a
    // new selection.
    controller.selectVaultIfNeeded(other);
    ASSERT_EQ(controller.selectedVault()->vault(), other);

    unmountVault(other);
    ASSERT_TRUE(controller.selectedVault());
    EXPECT_EQ(controller.selectedVault()->vault(), m_primary);
    EXPECT_EQ(controller.selectedRow(), 1);
    controller.saveUserStateNow();
    // The store holds the group's index and the row within the group, not the row of the whole
    // list: row 1 is stored as group 0, row 0.
    EXPECT_EQ(defaults().integerForKey(QStringLiteral("SelectedVaultIndex")), 0);
    EXPECT_EQ(defaults().integerForKey(QStringLiteral("SelectedCatIndex")), 0);
}

TEST_F(MainWindowControllerTest, TheSelectionIsStoredAndTheNextWindowRestoresIt)
{
    m_primary->addCategoryWithTitle(QStringLiteral("Photos"));
    addStoredItem(*m_primary, QStringLiteral("/home/u/a.txt"));
    addStoredItem(*m_primary, QStringLiteral("/home/u/b.txt"));
    addStoredItem(*m_primary, QStringLiteral("/home/u/c.txt"));
    auto &controller = load();
    controller.selectRow(2); // Photos
    controller.saveUserStateNow();
    EXPECT_EQ(defaults().integerForKey(QStringLiteral("SelectedVaultIndex")), 0);
    // Row 2 of the list is the second row below the header, so it is stored as 1.
    EXPECT_EQ(defaults().integerForKey(QStringLiteral("SelectedCatIndex")), 1);
    controller.selectRow(1);
    // Selecting a file row as well puts the item selection into the store, next to the group and
    // its row.
    controller.contentsTable()->selectRow(1);
    controller.saveUserStateNow();
    EXPECT_FALSE(defaults().dataForKey(QStringLiteral("LastSavedFilesIndexes")).isNull());

    load();
    EXPECT_EQ(m_controller->selectedRow(), 1);
    const auto rows = m_controller->contentsTable()->selectionModel()->selectedRows();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].row(), 1);

    // Stored item rows beyond the table are left out.
    m_controller->contentsTable()->selectAll();
    // Three items exist at this point, so the stored data name the rows 0, 1 and 2.
    m_controller->saveUserStateNow();
    const QByteArray three = defaults().dataForKey(QStringLiteral("LastSavedFilesIndexes"));
    m_primary->removeItemsInArray({ m_primary->items().last() });
    // The data are put back after the removal, so that the next window meets three stored rows
    // with two items left, whatever the present window has stored meanwhile. Rows 0 and 1 are
    // restored and row 2 is dropped.
    defaults().setObject(three, QStringLiteral("LastSavedFilesIndexes"));
    load();
    EXPECT_EQ(m_controller->contentsTable()->selectionModel()->selectedRows().size(), 2);

    m_controller->selectRow(2);
    // There is no explicit save before this load. The old window goes before the new one reads its
    // contents, and the selection still being held back has to be in the store by then.
    load();
    EXPECT_EQ(m_controller->selectedRow(), 2);
    ASSERT_TRUE(m_controller->selectedFileCategory());
    EXPECT_EQ(m_controller->selectedFileCategory()->title(), QStringLiteral("Photos"));
}

TEST_F(MainWindowControllerTest, ARunOfSelectionsIsStoredOnceAndALockStoresTheLast)
{
    m_primary->addCategoryWithTitle(QStringLiteral("Photos"));
    addStoredItem(*m_primary, QStringLiteral("/home/u/a.txt"));
    addStoredItem(*m_primary, QStringLiteral("/home/u/b.txt"));
    auto &controller = load();
    controller.selectRow(1);
    // Sets a known starting point of group 0, row 0, against which a write that comes too early
    // would show.
    controller.saveUserStateNow();

    // Selections in a row are held back, not written one by one.
    controller.selectRow(2); // Photos
    controller.selectRow(1);
    controller.contentsTable()->selectRow(1);
    controller.selectRow(2);
    // Row 2 is selected now and would be stored as 1, so a 0 here means that none of the
    // selections above has been written yet.
    EXPECT_EQ(defaults().integerForKey(QStringLiteral("SelectedCatIndex")), 0);

    // A lock stores the last of them; a window made after it restores that row.
    platform::NotificationCenter::defaultCenter().postNotificationName(QString::fromLatin1(NVPassManagerDidLock));
    EXPECT_EQ(defaults().integerForKey(QStringLiteral("SelectedVaultIndex")), 0);
    // The lock notice was posted without running the event loop, so the value must have been
    // written during the notice itself.
    EXPECT_EQ(defaults().integerForKey(QStringLiteral("SelectedCatIndex")), 1);
    load();
    EXPECT_EQ(m_controller->selectedRow(), 2);

    // Left alone, the held-back selection is written once it settles.
    m_controller->selectRow(1);
    // No save is called this time; row 1 is stored as 0 by the delay alone.
    EXPECT_TRUE(testsupport::waitFor([] { return defaults().integerForKey(QStringLiteral("SelectedCatIndex")) == 0; }));
}

TEST_F(MainWindowControllerTest, StoredIndexesThatDoNotFitAreIgnored)
{
    m_primary->addCategoryWithTitle(QStringLiteral("Photos"));
    // Each pair has at least one index without a matching group or row, and the window then falls
    // back to row 1. The largest qint64 does not fit an int, so the check has to come before any
    // narrowing. Group 1 in the last pair exists, as the notes group, but has no row 5.
    const struct
    {
        qint64 vault;
        qint64 category;
    } cases[] = {
        { std::numeric_limits<qint64>::max(), 0 }, // saved with no row selected
        { 2, 0 }, // no such group
        { -1, 0 },
        { 0, 3 }, // beyond the group's rows
        { 0, -1 },
        { 1, 5 },
    };
    for (const auto &c : cases) {
        // On later rounds the previous window may still hold back a selection, which would
        // overwrite the pair written next.
        storeSelectionNow();
        defaults().setInteger(c.vault, QStringLiteral("SelectedVaultIndex"));
        defaults().setInteger(c.category, QStringLiteral("SelectedCatIndex"));
        load();
        EXPECT_EQ(m_controller->selectedRow(), 1) << c.vault << " " << c.category;
    }
}

TEST_F(MainWindowControllerTest, SelectingTheNotesGroupShowsTheNotesViewWithTheStoredListWidth)
{
    // Stored before load(), because the controller takes the width from the store.
    defaults().setDouble(150, QStringLiteral("NotesListWidth"));
    auto &controller = load();
    controller.window()->resize(800, 500);
    controller.window()->show();
    controller.selectNotesVault();
    // The splitter gets its sizes only when the layout has run; the check after it allows 2 pixels
    // for rounding.
    QCoreApplication::processEvents();
    EXPECT_TRUE(controller.isNotesVaultSelected());
    EXPECT_EQ(controller.currentContentView(), controller.notesView());
    EXPECT_NEAR(controller.notesView()->findChild<QSplitter *>()->sizes().first(), 150, 2);
    controller.saveUserStateNow();
    // With one vault and no tags, the notes group has index 1.
    EXPECT_EQ(defaults().integerForKey(QStringLiteral("SelectedVaultIndex")), 1);

    controller.selectRow(1);
    EXPECT_FALSE(controller.isNotesVaultSelected());
    EXPECT_EQ(controller.currentContentView(), controller.filesView());
}

TEST_F(MainWindowControllerTest, TheTagsGroupButtonStoresItsVisibility)
{
    const auto work = addStoredItem(*m_primary, QStringLiteral("/home/u/w.txt"));
    work->setAttributes(NVFileMetaData::addTag(QStringLiteral("Work"), {}));
    // The collector knows the tag before the window is made, so load() mounts the tags group by
    // itself and no mount notice is needed.
    manager().tagsCollector()->processItemsInArray({ work });
    NVPreferences::sharedInstance().setTagsGroupVisible(false);
    auto &controller = load();
    ASSERT_TRUE(controller.isTagsReflectorMounted());
    const QModelIndex tags = controller.tagsTreeNode();
    EXPECT_FALSE(controller.categoriesTable()->isExpanded(tags));

    const int tagsRow = 3; // vault header, All Files, new group, tags header
    // The action toggles: the first call opens the group that the preference kept closed, the
    // second closes it again. The preference is written both times.
    controller.expandCategoryAction(tagsRow);
    EXPECT_TRUE(controller.categoriesTable()->isExpanded(tags));
    EXPECT_TRUE(NVPreferences::sharedInstance().isTagsGroupVisible());
    controller.expandCategoryAction(tagsRow);
    EXPECT_FALSE(NVPreferences::sharedInstance().isTagsGroupVisible());

    // A selection stored in a collapsed group is not restored; in the same group shown, it is.
    m_controller->saveUserStateNow();
    // Index 1 is the tags group, between the vault and the notes. Its rows are collapsed, so the
    // stored selection is passed over in favour of row 1.
    defaults().setInteger(1, QStringLiteral("SelectedVaultIndex"));
    defaults().setInteger(0, QStringLiteral("SelectedCatIndex"));
    load();
    EXPECT_EQ(m_controller->selectedRow(), 1);
    m_controller->expandCategoryAction(tagsRow);
    m_controller->saveUserStateNow();
    // The save just before wrote the selection of "All Files", group 0 and row 0. Only the group
    // has to be changed, as the row index is already 0.
    defaults().setInteger(1, QStringLiteral("SelectedVaultIndex"));
    load();
    // The tags header is row 3, so the first tag is row 4. A tag can span vaults, and
    // selectedVault() is null while one is selected.
    EXPECT_EQ(m_controller->selectedRow(), 4);
    EXPECT_TRUE(m_controller->isTagsVaultSelected());
    EXPECT_FALSE(m_controller->selectedVault());
}

TEST_F(MainWindowControllerTest, SourceListRowsHaveTheirHeights)
{
    auto &controller = load();
    QTreeView *outline = controller.categoriesTable();
    // Asks the delegate directly, so the window need not be shown or laid out.
    const auto heightOf = [&](const QModelIndex &index) {
        return outline->itemDelegate()->sizeHint(QStyleOptionViewItem(), index).height();
    };
    const QModelIndex vaultHeader = outline->model()->index(0, 0);
    const QModelIndex notesHeader = outline->model()->index(1, 0);
    EXPECT_EQ(heightOf(vaultHeader), 28);
    EXPECT_EQ(heightOf(notesHeader), 40);
    EXPECT_EQ(heightOf(outline->model()->index(0, 0, vaultHeader)), 24);
    EXPECT_EQ(heightOf(outline->model()->index(1, 0, notesHeader)), 24);
}

TEST_F(MainWindowControllerTest, AnotherHeaderCollapsesWithoutTouchingTheTagsPreference)
{
    NVPreferences::sharedInstance().setTagsGroupVisible(false);
    auto &controller = load();
    // Row 0 is the vault's header. Its group starts expanded, so one toggle collapses it.
    controller.expandCategoryAction(0);
    EXPECT_FALSE(controller.categoriesTable()->isExpanded(controller.categoriesTable()->model()->index(0, 0)));
    EXPECT_FALSE(NVPreferences::sharedInstance().isTagsGroupVisible());
}

TEST_F(MainWindowControllerTest, TheWindowStoresItsCentreAndSizeAndTakesTheStoredSize)
{
    auto &controller = load();
    QWidget *window = controller.window();
    window->show();
    window->resize(900, 600);
    ASSERT_TRUE(
        testsupport::waitFor([] { return defaults().objectForKey(QStringLiteral("DepotWindowBounds")).isValid(); }));
    const QRectF bounds = WindowAdditions::rectFromString(defaults().stringForKey(QStringLiteral("DepotWindowBounds")));
    // The client area, which is what a stored size gives back; never the frame around it.
    EXPECT_EQ(bounds.size(), QSizeF(window->size()));
    // The corner is fixed at the origin: this key keeps only the size, while the position is kept
    // through the window's centre under other keys.
    EXPECT_EQ(bounds.topLeft(), QPointF(0, 0));
    const QPoint moved = window->pos() + QPoint(40, 30);
    window->move(moved);
    ASSERT_TRUE(testsupport::waitFor([&] { return window->pos() == moved; }));
    // The move is stored with a delay, and the centre may be read only once nothing is waiting any
    // more.
    ASSERT_TRUE(testsupport::waitFor([&] { return !qobject_cast<NVMainWindow *>(window)->isPlaceWaiting(); }));
    const QPointF centre
        = WindowAdditions::rectFromString(defaults().stringForKey(QStringLiteral("GateWindowCenterPosition")))
              .topLeft();
    // The stored centre uses flipped screen coordinates, so the geometry is mapped before the
    // comparison. Half sizes are rounded up: a height of 601 gives 300.5 and so adds 301.
    const QRectF frame = WindowAdditions::screenFlip().map(QRectF(window->geometry()));
    EXPECT_EQ(centre, QPointF(frame.x() + std::ceil(frame.width() / 2), frame.y() + std::ceil(frame.height() / 2)));

    defaults().setObject(WindowAdditions::stringFromRect(QRectF(0, 0, 700, 450)), QStringLiteral("DepotWindowBounds"));
    load();
    EXPECT_EQ(m_controller->window()->size(), QSize(700, 450));
}

// A drag by the window manager sends a move or resize per step: the place is written once, when it has settled,
// and at once at lock and at close (a quit closes the windows); never once per step.
TEST_F(MainWindowControllerTest, ABurstOfMovesIsWrittenOnceSettledAndThePlaceAtLockAndClose)
{
    const auto stored = [](const char *key) { return defaults().stringForKey(QString::fromLatin1(key)); };
    // Builds the expected string from the window's present geometry. A centre is stored as a
    // rectangle of no size whose corner is the point.
    const auto centreOf = [](const QWidget *window) {
        return WindowAdditions::stringFromRect(
            QRectF(WindowAdditions::centreOfPlace(window->geometry(), WindowAdditions::screenFlip()), QSizeF(0, 0)));
    };
    // Both moments must write at once and are put through the same steps, each with a window of
    // its own.
    const struct
    {
        const char *moment;
        std::function<void(NVMainWindowController &)> act;
    } moments[] = {
        { "lock",
            [](NVMainWindowController &) {
                platform::NotificationCenter::defaultCenter().postNotificationName(
                    QString::fromLatin1(NVPassManagerDidLock));
            } },
        { "close", [](NVMainWindowController &controller) { controller.window()->close(); } },
    };
    for (const auto &m : moments) {
        SCOPED_TRACE(m.moment);
        auto &controller = load();
        auto *window = qobject_cast<NVMainWindow *>(controller.window());
        ASSERT_TRUE(window);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        // What opening the window left waiting goes first.
        controller.saveUserStateNow();
        ASSERT_FALSE(window->isPlaceWaiting());
        // Counts writes of the defaults file itself. It starts after the save above, so writes
        // from opening the window are not counted.
        testsupport::FileWrites writes(defaults().filePath());

        QElapsedTimer burst;
        burst.start();
        const QPoint start = window->pos();
        const QSize size = window->size();
        // Forty moves and, at every tenth step, a resize: 44 changes in all. The events are run at
        // each step so that the window sees them separately, as in a drag. The last step leaves it
        // 40 to the right and 20 down.
        for (int step = 1; step <= 40; ++step) {
            window->move(start + QPoint(step, step / 2));
            if (step % 10 == 0)
                window->resize(size + QSize(step, step / 2));
            QCoreApplication::processEvents();
        }
        ASSERT_TRUE(testsupport::waitFor([&] { return window->pos() == start + QPoint(40, 20); }));
        // A write could only come after a pause of the whole settling time between two steps.
        if (burst.elapsed() < SettledPlaceWriter::kSettleMsecs) {
            EXPECT_EQ(writes.count(), 0);
            EXPECT_TRUE(window->isPlaceWaiting());
        }
        ASSERT_TRUE(testsupport::waitFor([&] { return !window->isPlaceWaiting(); }));
        // One write covers the whole burst, and it has to carry the last place: both centre keys
        // and the size are compared with the window as it stands now.
        EXPECT_EQ(writes.count(), 1);
        EXPECT_EQ(stored("GateWindowCenterPosition"), centreOf(window));
        EXPECT_EQ(stored("MainWindowCenterPosition"), centreOf(window));
        EXPECT_EQ(WindowAdditions::rectFromString(stored("DepotWindowBounds")).size(), QSizeF(window->size()));

        // Moved again, then locked or closed before it settles: written at once.
        window->move(start + QPoint(-30, 25));
        ASSERT_TRUE(testsupport::waitFor([&] { return window->pos() == start + QPoint(-30, 25); }));
        // Taken before the lock or close, so the expected place does not depend on what closing
        // does to the window.
        const QString centre = centreOf(window);
        m.act(controller);
        EXPECT_FALSE(window->isPlaceWaiting());
        EXPECT_EQ(stored("GateWindowCenterPosition"), centre);
        EXPECT_EQ(stored("MainWindowCenterPosition"), centre);
        // One write for the settled burst and one for the lock or close; nothing is written again
        // for a place already stored.
        EXPECT_EQ(writes.count(), 2);
        // Ends this window before the next round, so that no older window is left to write into
        // the file whose writes are counted there.
        m_controller.reset();
    }
}

TEST_F(MainWindowControllerTest, AnItemsSwitchHidesItIntoTheVaultAndUnhidesItBack)
{
    const auto delegate = std::make_shared<AcceptingDelegate>(); // the manager does not hold its delegate
    NVHideManager::sharedInstance().setDelegate(delegate);
    auto &controller = load();
    const QString origin = vaulttest::makeFile(vaulttest::workFolder() + QStringLiteral("/report.txt"));
    const auto item = addStoredItem(*m_primary, origin, nullptr, 8);
    ASSERT_TRUE(item);
    ASSERT_TRUE(controller.contentModel());
    ASSERT_EQ(controller.contentModel()->rowCount(), 1);
    NVSwitchButton *button = controller.switchAtRow(0);
    ASSERT_TRUE(button);

    // Sends a press and a release straight to the button. The knob's centre is measured from the
    // bottom edge, so it is subtracted from the height. On release the set of held buttons is
    // empty, as in a real click.
    const auto click = [&] {
        for (const auto type : { QEvent::MouseButtonPress, QEvent::MouseButtonRelease }) {
            const QPointF at(50, button->height() - NVSwitchButton::kKnobCentreY);
            QMouseEvent event(type, at, button->mapToGlobal(at), Qt::LeftButton,
                type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(button, &event);
        }
    };
    // A changed hidden state is not yet the end: the item must also be unlocked and its operation
    // neither running nor waiting. Clicking earlier would meet an item still being processed. The
    // limit is long because files are really moved.
    const auto settled = [&](bool hidden) {
        return testsupport::waitFor(
            [&] {
                const auto operation = item->hideOperation();
                return item->isHidden() == hidden && !item->locked() && !operation->isExecuting()
                    && !operation->isWaiting();
            },
            std::chrono::seconds(60));
    };

    // Counts files at any depth of the vault's data folder, hidden ones included, so the test can
    // tell that hiding adds something and unhiding leaves nothing behind.
    const auto vaultFiles = [&] {
        int count = 0;
        QDirIterator it(
            m_primary->vaultDataURL().toLocalFile(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            ++count;
        }
        return count;
    };
    const int filesBefore = vaultFiles();
    click();
    ASSERT_TRUE(settled(true));
    EXPECT_FALSE(QFileInfo::exists(origin));
    EXPECT_GT(vaultFiles(), filesBefore);
    EXPECT_TRUE(controller.contentModel()->index(0).data(NVSourceListItemsModel::IsHiddenRole).toBool());

    // The switch shows the hidden item, idle again.
    EXPECT_TRUE(testsupport::waitFor(
        [&] { return button->itemIsHidden() && !button->isProcessing() && !button->isWaiting(); }));
    // The wait above matters: the switch follows the item with a delay, and this click is meant
    // for a button that already shows the hidden state.
    click();
    ASSERT_TRUE(settled(false));
    QFile restored(origin);
    ASSERT_TRUE(restored.open(QIODevice::ReadOnly));
    // Compares the contents, not just the presence of the file, so the way into the vault and back
    // must keep the data.
    EXPECT_EQ(restored.readAll(), QByteArrayLiteral("contents"));
    EXPECT_EQ(vaultFiles(), filesBefore);
    EXPECT_TRUE(m_revealed.isEmpty()); // auto-reveal is off by default

    // A double click on a visible item shows it in the file manager.
    controller.doubleClickRowAction(0);
    EXPECT_EQ(m_revealed, QStringList { origin });
    controller.doubleClickRowAction(1); // no such row
    EXPECT_EQ(m_revealed.size(), 1);

    // A hidden item is unhidden by a double click, and shown once that has ended.
    controller.processItem(item);
    ASSERT_TRUE(settled(true));
    controller.doubleClickRowAction(0);
    ASSERT_TRUE(settled(false));
    // The reveal comes after the unhide has ended, so it is awaited separately. The second entry
    // in m_revealed follows the one from the visible item.
    EXPECT_TRUE(testsupport::waitFor([&] { return m_revealed.size() == 2; }));
    EXPECT_TRUE(QFileInfo::exists(origin));
}

namespace {

// A menu item as the form makes it: the command's name and its tag.
QAction *menuItem(QMenu &menu, const char *command, int tag)
{
    QAction *item = menu.addAction(QString::fromLatin1(command));
    // These two properties identify the command to validateMenuItem(). The text starts out as the
    // command's name, so a command that validation leaves untitled still shows that name, as
    // "cancelMenuAction" does in the cases below.
    item->setProperty("menuAction", QString::fromLatin1(command));
    item->setProperty("tag", tag);
    return item;
}

// Gathers the three things a user sees of a menu item, so that one comparison covers them.
struct Shown
{
    QString title;
    bool visible;
    bool enabled;
    bool operator==(const Shown &other) const
    {
        return title == other.title && visible == other.visible && enabled == other.enabled;
    }
};

// GoogleTest finds this operator through the type's namespace and prints both sides of a failed
// comparison with it.
std::ostream &operator<<(std::ostream &out, const Shown &shown)
{
    return out << '"' << shown.title.toStdString() << "\" visible " << shown.visible << " enabled " << shown.enabled;
}

} // namespace

// The window's own reveal goes to the file manager; when nothing at all could show the items the user is told.
TEST_F(MainWindowControllerTest, AnItemThatNothingCanShowIsReportedToTheUser)
{
    FakeShellServices shell;
    platform::FileManagerRevealFake fileManager;
    // The fake is a local object installed for the whole process, so it must be taken out again
    // before the test returns.
    platform::FileManagerReveal::setSharedInstanceForTesting(&fileManager);
    // Built here and not through load(), which would replace the window's own reveal with a
    // recorder and bypass the very path under test.
    m_controller = std::make_unique<NVMainWindowController>();
    m_controller->loadContents();
    const auto first = addStoredItem(*m_primary, QStringLiteral("/home/u/Tax 2024.xlsx"));
    const auto second = addStoredItem(*m_primary, QStringLiteral("/home/u/Photos/b.jpg"));
    ASSERT_EQ(m_controller->contentModel()->rowCount(), 2);
    // Which item stands in row 0 depends on the sort, so the expected message takes its file name
    // from the row that will be double-clicked.
    const auto firstRow = std::dynamic_pointer_cast<NVItem>(m_controller->contentModel()->objectAt(0));
    ASSERT_TRUE(firstRow == first || firstRow == second);
    const QString one = QStringLiteral("error: Nivello could not show \"%1\": no file manager answered and no "
                                       "program that opens folders (xdg-open) is installed.")
                            .arg(QFileInfo(firstRow->originPath()).fileName());
    const QString several = QStringLiteral("error: Nivello could not show the items: no file manager answered and no "
                                           "program that opens folders (xdg-open) is installed.");

    using Outcome = platform::FileManagerReveal::Outcome;
    // An alert is due only when the outcome is Failed; opening the folder counts as having shown
    // the item. One item is named in the alert, several are not.
    const struct
    {
        const char *name;
        Outcome outcome;
        bool bothRows;
        QStringList alerts;
    } cases[] = {
        { "selected by the file manager", Outcome::Selected, false, {} },
        { "its folder opened", Outcome::FolderOpened, true, {} },
        { "a double click that nothing shows", Outcome::Failed, false, { one } },
        { "two items that nothing shows", Outcome::Failed, true, { several } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fileManager.setOutcome(c.outcome);
        // Both recorders keep adding up over the cases, so the sizes are noted first and only what
        // came after them is compared.
        const auto before = shell.calls().size();
        const auto requests = fileManager.requests().size();
        if (c.bothRows) {
            m_controller->contentsTable()->selectAll();
            // The clicked row lies in the selection, so the command acts on the whole selection.
            // The two items must go out as a single request with two paths.
            m_controller->setClickedRow(0);
            m_controller->showInFinderMenuAction();
        } else {
            m_controller->doubleClickRowAction(0);
        }
        ASSERT_EQ(fileManager.requests().size(), requests + 1);
        EXPECT_EQ(fileManager.requests().last().size(), c.bothRows ? 2 : 1);
        EXPECT_EQ(shell.calls().mid(before), c.alerts);
    }
    platform::FileManagerReveal::setSharedInstanceForTesting(nullptr);
}

TEST_F(MainWindowControllerTest, ItemCommandsAreTitledAndEnabledForTheClickedItems)
{
    QList<std::shared_ptr<NVItem>> items;
    for (const char *name : { "a", "b", "c" })
        items << addStoredItem(*m_primary, QStringLiteral("/home/u/%1.txt").arg(QLatin1String(name)));
    auto &controller = load();
    ASSERT_EQ(controller.contentModel()->rowCount(), 3);
    QMenu menu;
    QAction *remove = menuItem(menu, "dontHideItemAction", 1001);
    QAction *hide = menuItem(menu, "hideMenuAction", 1002);
    QAction *unhide = menuItem(menu, "unhideMenuAction", 1003);
    QAction *cancel = menuItem(menu, "cancelMenuAction", 1004);
    QAction *reveal = menuItem(menu, "showInFinderMenuAction", 1006);
    // Validation comes first because it sets the title and visibility that are read after it.
    const auto shown = [&](QAction *item) {
        // A hidden QAction reports itself disabled: the validation's answer is what it would be.
        const bool enabled = controller.validateMenuItem(item);
        return Shown { item->text(), item->isVisible(), enabled };
    };

    // A clicked row inside the selection stands for all selected rows, and one outside it stands
    // for itself: with 0 and 1 selected and 2 clicked, the titles speak of one item. A mixed
    // selection offers both hiding and unhiding, counts all three items in each title and disables
    // showing in the folder. With no row, -1, the commands stay visible but disabled.
    const struct
    {
        const char *name;
        QList<int> selected;
        int clicked;
        bool middleHidden;
        Shown remove, hide, unhide, cancel, reveal;
    } cases[] = {
        { "no row", {}, -1, false, { "Remove from List", true, false }, { "Hide Item", true, false },
            { "Unhide Item", true, false }, { "cancelMenuAction", false, true }, { "Show in Folder", true, false } },
        { "one visible", {}, 0, false, { "Remove Item From List", true, true }, { "Hide Item", true, true },
            { "Unhide Item", false, true }, { "cancelMenuAction", false, true }, { "Show in Folder", true, true } },
        { "three visible", { 0, 1, 2 }, 2, false, { "Remove 3 Items From List", true, true },
            { "Hide 3 Items", true, true }, { "Unhide 3 Items", false, true }, { "cancelMenuAction", false, true },
            { "Show 3 Items in Folder", true, true } },
        { "one of three hidden", { 0, 1, 2 }, 0, true, { "Unhide 3 Items and Remove from List", true, true },
            { "Hide 3 Items", true, true }, { "Unhide 3 Items", true, true }, { "cancelMenuAction", false, true },
            { "Show 3 Items in Folder", true, false } },
        { "outside the selection", { 0, 1 }, 2, false, { "Remove Item From List", true, true },
            { "Hide Item", true, true }, { "Unhide Item", false, true }, { "cancelMenuAction", false, true },
            { "Show in Folder", true, true } },
        { "the hidden one alone", {}, 1, true, { "Unhide Item and Remove from List", true, true },
            { "Hide Item", false, true }, { "Unhide Item", true, true }, { "cancelMenuAction", false, true },
            { "Show in Folder", true, false } },
    };
    for (const auto &c : cases) {
        // Item b is the middle one of the three rows. Its state is set for each case, since the
        // earlier case may have left it hidden.
        items[1]->setIsHidden(c.middleHidden);
        controller.contentsTable()->clearSelection();
        for (int row : c.selected)
            controller.contentsTable()->selectionModel()->select(
                controller.contentModel()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        controller.setClickedRow(c.clicked);
        EXPECT_EQ(shown(remove), c.remove) << c.name;
        EXPECT_EQ(shown(hide), c.hide) << c.name;
        EXPECT_EQ(shown(unhide), c.unhide) << c.name;
        EXPECT_EQ(shown(cancel), c.cancel) << c.name;
        EXPECT_EQ(shown(reveal), c.reveal) << c.name;
    }

    // Selection commands follow the selection; others in their range are always enabled.
    QAction *hideSelected = menuItem(menu, "hideSelectedAction", 1010);
    QAction *sortByName = menuItem(menu, "sortByNameAction", 1011);
    controller.contentsTable()->clearSelection();
    EXPECT_FALSE(controller.validateMenuItem(hideSelected));
    // With nothing selected this command is still enabled, because sorting does not depend on a
    // selection.
    EXPECT_TRUE(controller.validateMenuItem(sortByName));
    controller.contentsTable()->selectRow(0);
    EXPECT_TRUE(controller.validateMenuItem(hideSelected));
}

// The item rows' menu speaks of this desktop: the preview is "Preview", the file manager a folder.
TEST_F(MainWindowControllerTest, TheItemMenuSaysPreviewAndFolder)
{
    auto &controller = load();
    ASSERT_TRUE(controller.itemsMenu());
    QStringList titles;
    // Separators carry no title and are skipped; the order of the remaining commands is compared
    // too.
    for (const QAction *item : controller.itemsMenu()->actions()) {
        if (!item->isSeparator())
            titles << item->text();
    }
    EXPECT_EQ(titles,
        (QStringList { "Hide Item", "Unhide Item", "Cancel", "Show in Folder", "Preview", "Remove from List" }));
}

TEST_F(MainWindowControllerTest, GroupCommandsAreHiddenWhereTheyDoNotApply)
{
    m_primary->addCategoryWithTitle(QStringLiteral("Photos"));
    auto &controller = load();
    QMenu menu;
    QAction *add = menuItem(menu, "addNewGroupFromMenu", 990);
    QAction *separator = menuItem(menu, "separator", 991);
    QAction *hideAll = menuItem(menu, "hideAllInGroupAction", 992);
    QAction *rename = menuItem(menu, "renameGroupAction", 993);
    QAction *renameSeparator = menuItem(menu, "separator", 994);
    QAction *removeGroup = menuItem(menu, "removeGroupAction", 995);

    // The two separators are not validated themselves. Their visibility changes along with the
    // commands beside them, which is what the checks below read. A command that does not apply is
    // hidden, yet its validation still answers true.
    const auto validateAll = [&](int row) {
        controller.setClickedRow(row);
        for (QAction *item : { add, hideAll, rename, removeGroup })
            EXPECT_TRUE(controller.validateMenuItem(item));
    };
    validateAll(2); // Photos
    EXPECT_TRUE(rename->isVisible() && removeGroup->isVisible() && renameSeparator->isVisible());
    EXPECT_TRUE(hideAll->isVisible() && separator->isVisible() && add->isVisible());
    validateAll(1); // All Files
    EXPECT_FALSE(rename->isVisible() || removeGroup->isVisible() || renameSeparator->isVisible());
    validateAll(5); // All Notes, after the vault's header and three rows and the notes header
    // Notes are not hidden the way files are, so the command and the separator before it go
    // together.
    EXPECT_FALSE(hideAll->isVisible());
    EXPECT_FALSE(separator->isVisible());
}

TEST_F(MainWindowControllerTest, NewGroupsAreSelectedWhereTheyAppear)
{
    auto &controller = load();
    // From the new-group row's button: the new group takes that row.
    controller.addNewGroup(2);
    ASSERT_EQ(m_primary->categories().size(), 1);
    // The new group takes row 2 and pushes the new-group row down to 3.
    EXPECT_EQ(controller.selectedRow(), 2);
    EXPECT_EQ(controller.selectedFileCategory(), m_primary->categories().first());
    EXPECT_EQ(controller.selectedFileCategory()->title(), QStringLiteral("New Group"));

    // Its title is being edited on the next turn of the event loop; the typed title renames it.
    controller.window()->show();
    QCoreApplication::processEvents();
    // The view places its editor in the viewport, so the search starts there.
    auto *editor = controller.categoriesTable()->viewport()->findChild<QLineEdit *>();
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->text(), QStringLiteral("New Group"));
    editor->setText(QStringLiteral("Receipts"));
    QTest::keyClick(editor, Qt::Key_Return);
    QCoreApplication::processEvents(); // the view commits the editor's text on its next turn
    EXPECT_EQ(m_primary->categories().first()->title(), QStringLiteral("Receipts"));
    EXPECT_EQ(controller.nodeAtRow(2)->title(), QStringLiteral("Receipts"));

    // From a group row's menu: the new group stands just above the new-group row.
    controller.addNewGroupFromMenu(1);
    // The rows are now header 0, "All Files" 1, Receipts 2, the new group 3 and the new-group row
    // 4. The group goes to the end, although the menu was opened on row 1.
    ASSERT_EQ(m_primary->categories().size(), 2);
    EXPECT_EQ(controller.selectedRow(), 3);
    EXPECT_EQ(controller.selectedFileCategory(), m_primary->categories().last());
    // A header has no group above it: nothing is added.
    controller.addNewGroupFromMenu(0);
    EXPECT_EQ(m_primary->categories().size(), 2);
}

TEST_F(MainWindowControllerTest, TheNewGroupRowShowsItsAddButtonAndAClickOnItMakesAGroup)
{
    auto &controller = load();
    QWidget *window = controller.window();
    window->resize(820, 520);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    QTreeView *outline = controller.categoriesTable();
    // The primary vault's rows: its header (0), "All Files" (1), the new-group row (2).
    const QModelIndex newGroupRow = outline->model()->index(1, 0, outline->model()->index(0, 0));
    // Confirms that the model index and the row number mean the same row before clicks are aimed
    // at it.
    ASSERT_TRUE(std::dynamic_pointer_cast<NVNewCategoryReflector>(controller.nodeAtRow(2)));
    const QRect rect = outline->visualRect(newGroupRow);
    ASSERT_FALSE(rect.isEmpty());

    // Something is drawn on the row: not one colour throughout.
    const QImage image = outline->viewport()->grab(rect).toImage();
    // A row of a single colour means that nothing was drawn, so two different colours are enough
    // and no exact picture is needed.
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            colours.insert(image.pixel(x, y));
    }
    EXPECT_GT(colours.size(), 1);
    EXPECT_EQ(newGroupRow.data().toString(), QString()); // the node's own title stays empty

    // A click beside the button makes nothing; one on the button makes the group.
    QTest::mouseClick(
        outline->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(rect.right() - 10, rect.center().y()));
    EXPECT_TRUE(m_primary->categories().isEmpty());
    NVAddButtonCellView *cell = controller.sourceListRowCells()->addCellAt(newGroupRow);
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->addButtonWidth(), NVAddGroupCell::kPlusWidth); // away from the pointer: the plus sign alone
    // The point is in the button's own coordinates and falls on the plus sign, the only part shown
    // without hover.
    QTest::mouseClick(cell->addButton(), Qt::LeftButton, Qt::NoModifier, QPoint(7, 10));
    ASSERT_EQ(m_primary->categories().size(), 1);
    EXPECT_EQ(m_primary->categories().first()->title(), QStringLiteral("New Group"));
    EXPECT_EQ(controller.selectedRow(), 2);
    // Editing begins on the next turn of the event loop, so there is no editor to find before
    // this.
    QCoreApplication::processEvents();
    EXPECT_TRUE(outline->viewport()->findChild<QLineEdit *>()); // its title is being edited
}

TEST_F(MainWindowControllerTest, RemovingAGroupAsksAndKeepsOrRemovesItsItems)
{
    const auto kept = m_primary->addCategoryWithTitle(QStringLiteral("Kept"));
    const auto dropped = m_primary->addCategoryWithTitle(QStringLiteral("Dropped"));
    const auto empty = m_primary->addCategoryWithTitle(QStringLiteral("Empty"));
    const auto keptItem = addStoredItem(*m_primary, QStringLiteral("/home/u/k.txt"), kept);
    const auto droppedItem = addStoredItem(*m_primary, QStringLiteral("/home/u/d.txt"), dropped);
    auto &controller = load();
    int asked = 0;
    // The answers stand for: -1 cancel, 0 remove the group but keep its items, 1 remove the items
    // as well. The reference captured below lets the test change the answer between calls.
    int answer = -1;
    controller.setQuestions({ {}, {},
        [&] {
            ++asked;
            return answer;
        },
        {} });

    // Rows shift whenever a group goes, so they are looked up by title each time. An unknown title
    // gives -1.
    const auto rowOf = [&](const QString &title) {
        for (int row = 0; row < controller.numberOfRows(); ++row) {
            if (controller.nodeAtRow(row)->title() == title)
                return row;
        }
        return -1;
    };

    controller.removeGroupAtRow(rowOf(QStringLiteral("Empty"))); // nothing to ask about
    EXPECT_EQ(asked, 0);
    EXPECT_FALSE(m_primary->categories().contains(empty));

    controller.removeGroupAtRow(rowOf(QStringLiteral("Kept"))); // cancelled
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(m_primary->categories().contains(kept));

    answer = 0; // keep the items without a group
    // The group is selected before its removal, so the selection must move; it goes to "All Files"
    // of the same vault.
    controller.selectRow(rowOf(QStringLiteral("Kept")));
    controller.removeGroupAtRow(rowOf(QStringLiteral("Kept")));
    EXPECT_FALSE(m_primary->categories().contains(kept));
    EXPECT_TRUE(m_primary->items().contains(keptItem));
    EXPECT_EQ(controller.selectedRow(), 1); // the vault's "All Files"

    answer = 1; // remove the items too, once they are visible
    controller.removeGroupAtRow(rowOf(QStringLiteral("Dropped")));
    // The group may not disappear at once here, because its items have to be visible before they
    // are taken out of the list.
    ASSERT_TRUE(testsupport::waitFor([&] { return !m_primary->categories().contains(dropped); }));
    EXPECT_FALSE(m_primary->items().contains(droppedItem));
    // The item kept earlier belongs to no group any more, so removing another group's items must
    // not touch it.
    EXPECT_TRUE(m_primary->items().contains(keptItem));
}

TEST_F(MainWindowControllerTest, NotesAreAddedByADoubleClickBelowThemAndDeletedAfterAsking)
{
    const auto notesVault = manager().notesVault();
    const auto work = notesVault->addCategoryWithTitle(QStringLiteral("Work"));
    auto &controller = load();
    controller.window()->show();
    controller.selectNotesVault();
    // Selecting the notes puts the selection on the group's first row, and "Work" is the row after
    // it.
    controller.selectRow(controller.selectedRow() + 1); // the "Work" group
    ASSERT_EQ(controller.selectedNoteCategory(), work);

    QWidget *below = controller.notesTable()->viewport();
    // Five pixels above the bottom of an empty list there is no note, so the double click counts
    // as one below the rows.
    QTest::mouseDClick(below, Qt::LeftButton, Qt::NoModifier, QPoint(20, below->height() - 5));
    // The note is made once the list has handled the click itself.
    ASSERT_TRUE(testsupport::waitFor([&] { return work->items().size() == 1; }));
    EXPECT_EQ(work->items().first()->title(), QStringLiteral("Untitled Note"));
    // The new note is selected at once and belongs to the group that was selected when it was
    // made.
    EXPECT_EQ(controller.selectedNotes(), work->items());
    controller.doubleClickNotesAction(0); // on a note: nothing
    EXPECT_EQ(work->items().size(), 1);

    // Captured by reference, so the same question is first declined and then agreed to. The
    // clicked row stays 0 for both calls.
    bool agree = false;
    controller.setQuestions({ {},
        [&](qint64 count) {
            EXPECT_EQ(count, 1);
            return agree;
        },
        {}, {} });
    controller.setClickedRow(0);
    controller.deleteNoteFromMenu();
    EXPECT_EQ(work->items().size(), 1);
    agree = true;
    controller.deleteNoteFromMenu();
    EXPECT_TRUE(work->items().isEmpty());
    // The note leaves the vault altogether, not just its group.
    EXPECT_TRUE(notesVault->items().isEmpty());
}

TEST_F(MainWindowControllerTest, RemovingItemsFromTheListAsksFirst)
{
    const auto a = addStoredItem(*m_primary, QStringLiteral("/home/u/a.txt"));
    const auto b = addStoredItem(*m_primary, QStringLiteral("/home/u/b.txt"));
    const auto c = addStoredItem(*m_primary, QStringLiteral("/home/u/c.txt"));
    auto &controller = load();
    bool agree = false;
    QList<qint64> asked;
    controller.setQuestions({ [&](qint64 count) {
                                 asked << count;
                                 return agree;
                             },
        {}, {}, {} });
    controller.contentsTable()->selectRow(0);
    controller.contentsTable()->selectionModel()->select(
        controller.contentModel()->index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // The clicked row is one of the two selected ones, so the question speaks of 2 items and not
    // of 1.
    controller.setClickedRow(1);
    controller.dontHideItemAction();
    EXPECT_EQ(asked, QList<qint64> { 2 });
    // Declining leaves all three items; the same command is then repeated with the selection
    // unchanged.
    EXPECT_EQ(m_primary->items().size(), 3);

    agree = true;
    controller.dontHideItemAction();
    ASSERT_TRUE(testsupport::waitFor([&] { return m_primary->items().size() == 1; }));
    // Rows 0 and 1 were a and b, so c is the one left. Removal may take some time, hence the wait
    // before it.
    EXPECT_EQ(m_primary->items(), QList<std::shared_ptr<NVItem>> { c });
    EXPECT_EQ(controller.contentModel()->rowCount(), 1);
}

TEST_F(MainWindowControllerTest, TheDeleteCommandActsOnWhatHasTheFocus)
{
    const auto photos = m_primary->addCategoryWithTitle(QStringLiteral("Photos"));
    addStoredItem(*m_primary, QStringLiteral("/home/u/a.txt"));
    auto &controller = load();
    QWidget *window = controller.window();
    window->show();
    window->activateWindow();
    // Focus takes effect only in an active window, and the command chooses its target by focus.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    int itemsAsked = 0;
    controller.setQuestions({ [&](qint64) {
                                 ++itemsAsked;
                                 return false;
                             },
        {}, {}, {} });
    QMenu menu;
    QAction *remove = menuItem(menu, "removeItemAction", 100);

    controller.categoriesTable()->setFocus();
    controller.selectRow(1);
    // The title is checked too, since it shows that the command has picked the group list as its
    // target even while it is disabled.
    EXPECT_FALSE(controller.validateMenuItem(remove)); // "All Files" cannot go
    EXPECT_EQ(remove->text(), QStringLiteral("Delete Group"));
    controller.selectRow(2);
    EXPECT_TRUE(controller.validateMenuItem(remove));
    controller.removeItemAction(); // an empty group goes without a question
    EXPECT_FALSE(m_primary->categories().contains(photos));

    controller.selectRow(1);
    controller.contentsTable()->setFocus();
    // The focus is now on the item list, and with no item selected there is nothing to remove.
    EXPECT_FALSE(controller.validateMenuItem(remove));
    controller.contentsTable()->selectRow(0);
    EXPECT_TRUE(controller.validateMenuItem(remove));
    EXPECT_EQ(remove->text(), QStringLiteral("Unhide Item and Remove from List"));
    controller.removeItemAction();
    // The question was asked exactly once, for the item; neither the removed group nor the
    // validations asked it.
    EXPECT_EQ(itemsAsked, 1);
}

TEST_F(MainWindowControllerTest, AnItemWaitingInTheQueueIsCancelledInsteadOfQueuedAgain)
{
    // Every running hide waits at its start until released, so the queue stays full.
    struct HoldingDelegate : AcceptingDelegate
    {
        // Holds a hide at its start until the test lets go. The limit of 60 seconds keeps a failed
        // test from hanging for ever.
        void hideManagerDidStartHideItem(NVHideManager *, const std::shared_ptr<NVItem> &) override
        {
            ++started;
            testsupport::waitFor([this] { return release.load(); }, std::chrono::seconds(60));
        }
        // Both fields are atomic because the held hides and the test body use them at the same
        // time.
        std::atomic<bool> release { false };
        std::atomic<int> started { 0 };
    };
    const auto delegate = std::make_shared<HoldingDelegate>();
    NVHideManager::sharedInstance().setDelegate(delegate);
    QList<std::shared_ptr<NVItem>> items;
    // The loop makes one item more than can run at once: if the limit were 4, it would make f0 to
    // f4. The last one thus has to wait.
    for (int i = 0; i <= NVHideManager::MaxConcurrentOperations; ++i) {
        const QString origin = vaulttest::makeFile(vaulttest::workFolder() + QStringLiteral("/f%1.txt").arg(i));
        items << addStoredItem(*m_primary, origin, nullptr, 8);
    }
    auto &controller = load();
    for (const auto &item : std::as_const(items))
        controller.processItem(item);
    // Once this many hides have started, all places are taken and held, so the last item stays in
    // the queue until the test acts.
    ASSERT_TRUE(testsupport::waitFor([&] { return delegate->started == NVHideManager::MaxConcurrentOperations; }));
    const auto last = items.last();
    ASSERT_TRUE(last->hideOperation()->isWaiting());

    // The same call that queued the item now withdraws it, because it is still waiting.
    controller.processItem(last);
    // The cancellation is awaited before the others are released; otherwise a free place might let
    // the last item start.
    EXPECT_TRUE(testsupport::waitFor([&] { return !last->hideOperation()->isWaiting(); }));
    delegate->release = true;
    EXPECT_TRUE(testsupport::waitFor([&] { return !NVHideManager::sharedInstance().isProcessing(); }));
    EXPECT_FALSE(last->isHidden());
    EXPECT_TRUE(QFileInfo::exists(last->originPath()));
    // The first item shows that the held hides went on to finish and that only the waiting one was
    // cancelled.
    EXPECT_TRUE(items.first()->isHidden());
}

TEST_F(MainWindowControllerTest, HideAllInAGroupHidesOnlyThatGroupsItems)
{
    const auto delegate = std::make_shared<AcceptingDelegate>();
    NVHideManager::sharedInstance().setDelegate(delegate);
    const auto photos = m_primary->addCategoryWithTitle(QStringLiteral("Photos"));
    const auto inGroup = addStoredItem(
        *m_primary, vaulttest::makeFile(vaulttest::workFolder() + QStringLiteral("/in.jpg")), photos, 8);
    const auto outside = addStoredItem(
        *m_primary, vaulttest::makeFile(vaulttest::workFolder() + QStringLiteral("/out.txt")), nullptr, 8);
    auto &controller = load();
    controller.hideAllInGroupAction(2); // Photos
    // The outside item is looked at only after the group's hide has ended, so a hide wrongly
    // started for it has had some time to show.
    ASSERT_TRUE(testsupport::waitFor([&] { return inGroup->isHidden() && !inGroup->locked(); }));
    EXPECT_FALSE(QFileInfo::exists(inGroup->originPath()));
    EXPECT_FALSE(outside->isHidden());
    EXPECT_TRUE(QFileInfo::exists(outside->originPath()));

    // The shown rows of "All Files": the hidden one comes back, the visible one stays visible.
    controller.unhideAllAction();
    ASSERT_TRUE(testsupport::waitFor([&] { return !inGroup->isHidden() && !inGroup->locked(); }));
    EXPECT_TRUE(QFileInfo::exists(inGroup->originPath()));
    // This item was visible all along and must not be turned over by a command that covers its row
    // as well.
    EXPECT_FALSE(outside->isHidden());
}

TEST_F(MainWindowControllerTest, AnItemsNameIsShownAsTypedNeverAsMarkup)
{
    auto &controller = load();
    // Holds tags, a bare ampersand and a ready-made entity, which a label reading rich text would
    // swallow or change. There are no closing tags, because a slash cannot stand in a file name.
    const QString name = QStringLiteral("<b>plan<b> & <img src=x> &amp;.txt");
    const QString origin = vaulttest::makeFile(vaulttest::workFolder() + QLatin1Char('/') + name);
    ASSERT_TRUE(addStoredItem(*m_primary, origin, nullptr, 8));
    ASSERT_TRUE(controller.contentModel());
    ASSERT_EQ(controller.contentModel()->rowCount(), 1);
    auto *cell = qobject_cast<NVItemCellView *>(
        controller.contentsTable()->indexWidget(controller.contentModel()->index(0, 0)));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->titleField()->text(), name);
    // QLabel guesses the format by default, so the plain format has to be set explicitly;
    // comparing text() alone would not show how the name is drawn.
    EXPECT_EQ(cell->titleField()->textFormat(), Qt::PlainText);
}
