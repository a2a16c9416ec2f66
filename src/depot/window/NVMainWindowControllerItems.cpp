// The depot window controller's item table: the rows shown for the selected source-list row, their switches,
// the clicked rows and the item commands.
#include "depot/items/NVContentArrayController.h"
#include "depot/sorting/NVSortingController.h"

#include "NVMainWindowController.h"
#include "NVMainWindowControllerShared.h"
#include <QLineEdit>

#include "depot/dragdrop/NVDepotDropView.h"
#include "depot/items/NVItemCellView.h"
#include "depot/items/NVItemRowDelegate.h"
#include "depot/notes/NVNotesEditController.h"
#include "depot/sourcelist/NVNewCategoryReflector.h"
#include "depot/sourcelist/NVOverallCategory.h"
#include "depot/sourcelist/NVSourceListItemsModel.h"
#include "depot/sourcelist/NVSourceListModel.h"
#include "depot/sourcelist/NVTagsReflector.h"
#include "depot/sourcelist/NVVaultReflector.h"
#include "depot/switch/NVSwitchButton.h"
#include "foundation/KTLocalizationHelper.h"
#include "foundation/WindowAdditions.h"
#include "hiding/NVPasswordLockManager.h"
#include "hiding/NVPreferences.h"
#include "hiding/NVShellServices.h"
#include "hiding/intake/NVAddRemoveItemsWorker.h"
#include "hiding/operations/NVHideManager.h"
#include "hiding/operations/NVHideOperation.h"
#include "notes/NVNote.h"
#include "notes/NVNoteCategory.h"
#include "notes/NVNotesVault.h"
#include "platform/core/Format.h"
#include "platform/system/FileManagerReveal.h"
#include "platform/system/StringTable.h"
#include "platform/system/UserDefaults.h"
#include "vault/NVVault.h"
#include "vault/archive/KeyedArchive.h"
#include "vault/groups/NVCategory.h"
#include "vault/groups/NVTag.h"
#include "vault/items/NVItem.h"

#include "ui_MainWindow.h"

#include <QAction>
#include <QEvent>
#include <QFileInfo>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTreeView>
#include <QUrl>

#include <cmath>

using namespace nvdepotwindow;

namespace {

constexpr int kNoteRowHeight = 40; // a title and a date

} // namespace

// ---- contents of the selected row ----

void NVMainWindowController::showContentsOfRow(const std::shared_ptr<NVSourceListNode> &row)
{
    // The list shown until now and its row are noted before the members are overwritten. Further
    // down they decide whether that list is stored for later or deleted.
    NVContentArrayController *old = m_contentModel;
    const std::shared_ptr<NVSourceListNode> oldRow = m_shownListRow.lock();
    // A list stored earlier for this row is taken out of the kept ones and used again, so its rows
    // need not be built anew. With no kept list and a null row there is no model at all, and both
    // tables end up empty.
    NVContentArrayController *kept = takeKeptList(row);
    // Item rows show their names in their cells, which follow the titles themselves. A files vault's rows list items
    // alone.
    const auto elements
        = m_notesVaultSelected ? NVSourceListItemsModel::Elements::Any : NVSourceListItemsModel::Elements::ItemsOnly;
    m_contentModel = kept ? kept
        : row
        ? new NVContentArrayController(new NVSourceListItemsModel(row, nullptr, m_notesVaultSelected, elements), this)
        : nullptr;
    // Remembered so that the next call can pass the row to keepList together with its list.
    m_shownListRow = row;
    // These indexes belong to the list being replaced. The last step of this method fills the set
    // again for the new one.
    m_liveCells.clear();
    // A new list starts without a search, in the order chosen for its kind.
    if (m_searchField && !m_searchField->text().isEmpty())
        m_searchField->clear();
    // Clearing the field in code does not emit textEdited, so the stored search text has to be
    // emptied separately.
    m_filterPredicateString.clear();
    // A kept list may still carry the search it had when it was put away, and the field is now
    // empty.
    if (kept)
        kept->setFilterText(QString());
    // Done after m_contentModel is set, because applySorting works on that member, and before the
    // table takes the model.
    applySorting();
    QTableView *shown = m_notesVaultSelected ? m_ui->notesTable : m_ui->contentsTable;
    QTableView *other = m_notesVaultSelected ? m_ui->contentsTable : m_ui->notesTable;
    // Both tables let go of the old model before it is deleted below. The table not in use is left
    // without one.
    other->setModel(nullptr);
    shown->setModel(m_contentModel);
    if (old) {
        // A kept list lives on, and the lambdas connected below read m_contentModel rather than
        // their sender. Left connected, a change in a list put away would act on the one now
        // shown.
        old->disconnect(this);
        // keepList answers true when it has taken the list over. Otherwise the list has no further
        // use and is deleted here.
        if (!keepList(oldRow, old))
            delete old;
    }
    if (m_contentModel) {
        // A list read again (its order changed, or it was out of step) keeps the rows that were selected, by
        // what they show; before the notes editor hears of the reset, so a note being edited stays shown.
        auto kept = std::make_shared<QList<std::weak_ptr<platform::Observable>>>();
        // These two connections share one list of weak pointers. Before the reset the row numbers
        // still match the old contents, so the selected rows are turned into objects here. The
        // weak pointers keep no object alive that the reset drops.
        connect(m_contentModel, &QAbstractItemModel::modelAboutToBeReset, this, [this, shown, kept] {
            kept->clear();
            for (int row : selectedRowsOf(shown))
                kept->append(m_contentModel->objectAt(row));
        });
        // Made after setModel, so the view has already handled the reset and dropped its selection
        // when this runs. If rows 2 and 5 were selected and their objects now stand at 0 and 3,
        // rows 0 and 3 are selected. When none of them is left, the selection stays empty.
        connect(m_contentModel, &QAbstractItemModel::modelReset, this, [this, shown, kept] {
            QList<int> rows;
            for (int row = 0; row < m_contentModel->rowCount(); ++row) {
                const auto object = m_contentModel->objectAt(row);
                for (const auto &selected : std::as_const(*kept)) {
                    if (selected.lock() == object) {
                        rows << row;
                        // One match is enough, so a row enters the list once.
                        break;
                    }
                }
            }
            if (!rows.isEmpty())
                selectRowsAlone(shown, rows);
        });
    }
    // Called before the early return, so that it also runs when no list is shown.
    followNotesList();
    if (!m_contentModel)
        return;
    // setModel gives the table a new selection model, so this connection has to be made again for
    // each list shown.
    connect(shown->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        tableViewSelectionDidChange();
        if (m_shouldSaveSelection)
            saveItemsTableSelection();
    });
    // Connected after the reset above has selected the kept rows again.
    connect(m_contentModel, &QAbstractItemModel::layoutChanged, this, &NVMainWindowController::shownRowsDidMove);
    connect(m_contentModel, &QAbstractItemModel::rowsInserted, this, &NVMainWindowController::shownRowsDidMove);
    connect(m_contentModel, &QAbstractItemModel::rowsRemoved, this, &NVMainWindowController::shownRowsDidMove);
    connect(m_contentModel, &QAbstractItemModel::modelReset, this, &NVMainWindowController::shownRowsDidMove);
    // Live cells exist in the item table alone, so the notes table needs none of the connections
    // below.
    if (shown != m_ui->contentsTable)
        return;
    // The view has taken each change in when these run: the rows on screen are known.
    connect(m_contentModel, &QAbstractItemModel::rowsInserted, this, &NVMainWindowController::updateLiveCells);
    connect(m_contentModel, &QAbstractItemModel::rowsRemoved, this, &NVMainWindowController::updateLiveCells);
    connect(m_contentModel, &QAbstractItemModel::modelReset, this, &NVMainWindowController::updateLiveCells);
    connect(m_contentModel, &QAbstractItemModel::layoutChanged, this, &NVMainWindowController::updateLiveCells);
    // Only rows on screen have a cell to refresh. For the others indexWidget gives null, and the
    // delegate paints them from the model.
    connect(m_contentModel, &QAbstractItemModel::dataChanged, this,
        [this](const QModelIndex &topLeft, const QModelIndex &bottomRight) {
            for (int row = topLeft.row(); row <= bottomRight.row(); ++row) {
                const QModelIndex index = m_contentModel->index(row, 0);
                if (auto *cell = qobject_cast<NVItemCellView *>(m_ui->contentsTable->indexWidget(index)))
                    cell->reloadFromItem();
            }
        });
    // The signals above report later changes only, so the rows visible at the start get their
    // cells here.
    updateLiveCells();
}

// Brings the cells in line with the rows on screen: it finds the first and last visible row, takes
// cells away outside that range, then adds the ones lacking inside it. Calling it again with
// nothing changed does nothing, so it can follow any signal that may have moved rows.
void NVMainWindowController::updateLiveCells()
{
    QTableView *table = m_ui ? m_ui->contentsTable : nullptr;
    // While the item table shows no model or a different one, row numbers of m_contentModel mean
    // nothing to it.
    if (!table || !m_contentModel || table->model() != m_contentModel)
        return;
    const int count = m_contentModel->rowCount();
    // The value -1 stands for no visible row. Then last stays -1 too, the first loop drops every
    // cell still held and the second adds none.
    int first = count > 0 ? table->rowAt(0) : -1;
    int last = -1;
    if (first >= 0) {
        last = table->rowAt(table->viewport()->height() - 1);
        // rowAt gives -1 below the last row. With five rows of 50 pixels in a viewport 400 high,
        // the rows end at 250, rowAt(399) is -1 and last becomes 4.
        if (last < 0)
            last = count - 1;
    }
    // Rows that left the screen lose their cell; removed rows lost it with them.
    for (auto it = m_liveCells.begin(); it != m_liveCells.end();) {
        // A persistent index turns invalid when its row is removed. This is tested first, as an
        // invalid index has row -1 and no widget to clear.
        if (!it->isValid()) {
            it = m_liveCells.erase(it);
            continue;
        }
        if (it->row() < first || it->row() > last) {
            // Setting a null widget makes the table dispose of the cell it held there.
            table->setIndexWidget(*it, nullptr);
            it = m_liveCells.erase(it);
            continue;
        }
        ++it;
    }
    // The test for row >= 0 is needed for the empty case, where first and last are both -1 and the
    // range test alone would let row -1 through.
    for (int row = first; row >= 0 && row <= last; ++row) {
        const QModelIndex index = m_contentModel->index(row, 0);
        // A row that stayed on screen keeps its cell, and with it the state of its switch.
        if (table->indexWidget(index))
            continue;
        const auto item = std::dynamic_pointer_cast<NVItem>(m_contentModel->objectAt(row));
        if (!item)
            continue;
        auto *cell = new NVItemCellView(item);
        cell->processButton()->setSwitcherAction([this](NVSwitchButton *sender) { switcherAction(sender); });
        cell->setRevealAction([this](const std::shared_ptr<NVItem> &shown) { revealItem(shown); });
        // The table owns the cell from here on. The index is recorded in m_liveCells as well,
        // since the delegate's test reads that list to tell which rows not to paint in full.
        table->setIndexWidget(index, cell);
        m_liveCells << QPersistentModelIndex(index);
    }
}

// Sets up how both tables and the note fields are drawn. The delegates are given functions rather
// than values, so they ask for the live cells and the date kind at the time of use, and later
// changes need no new delegate.
void NVMainWindowController::loadItemRows()
{
    // Rows at rest are painted; the rows on screen carry a live cell, over which only the selection is painted.
    auto *items = new NVItemRowDelegate(m_ui->contentsTable);
    items->setLiveCellTest([this](const QModelIndex &index) {
        // A plain search is enough, because the list holds no more than the rows on screen.
        for (const QPersistentModelIndex &live : std::as_const(m_liveCells)) {
            if (live == index)
                return true;
        }
        return false;
    });
    m_ui->contentsTable->setItemDelegate(items);
    // The controller is tested on each call, so the delegate also works while there is no sorting
    // controller yet.
    m_ui->notesTable->setItemDelegate(new NVNoteRowDelegate(
        [this] { return m_sortingController && m_sortingController->shouldShowCreationNotesDate(); },
        m_ui->notesTable));
    m_ui->notesTable->verticalHeader()->setDefaultSectionSize(kNoteRowHeight);

    // Both lists lie on the window's dark background: no fill of their own, light text.
    for (QTableView *table :
        { static_cast<QTableView *>(m_ui->contentsTable), static_cast<QTableView *>(m_ui->notesTable) }) {
        table->setAttribute(Qt::WA_TranslucentBackground);
        table->viewport()->setAutoFillBackground(false);
        QPalette colours = table->palette();
        colours.setColor(QPalette::Base, Qt::transparent);
        colours.setColor(QPalette::Window, Qt::transparent);
        colours.setColor(QPalette::Text, itemrow::titleColor());
        colours.setColor(QPalette::WindowText, itemrow::titleColor());
        // The delegates paint the rounded selection; the style's full-width one stays clear.
        colours.setColor(QPalette::Highlight, Qt::transparent);
        colours.setColor(QPalette::HighlightedText, itemrow::titleColor());
        table->setPalette(colours);
    }

    // The note's title on the dark background; its text on the white sheet behind it.
    QPalette title = m_ui->noteTitleField->palette();
    title.setColor(QPalette::Base, Qt::transparent);
    title.setColor(QPalette::Window, Qt::transparent);
    title.setColor(QPalette::Text, itemrow::titleColor());
    title.setColor(QPalette::PlaceholderText, itemrow::subtitleColor());
    m_ui->noteTitleField->setPalette(title);
    QFont titleFont = m_ui->noteTitleField->font();
    titleFont.setBold(true);
    // Scaled from the field's own size, so a 20 point font becomes 23.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.15);
    m_ui->noteTitleField->setFont(titleFont);
    m_ui->noteTextView->viewport()->setAutoFillBackground(false);
    QPalette text = m_ui->noteTextView->palette();
    text.setColor(QPalette::Base, Qt::transparent);
    text.setColor(QPalette::Text, QColor::fromRgbF(0.1f, 0.1f, 0.12f));
    m_ui->noteTextView->setPalette(text);
}

// The choice follows the kind of vault selected, the same test by which showContentsOfRow decides
// which table gets the model.
QTableView *NVMainWindowController::currentTable() const
{
    return m_notesVaultSelected ? m_ui->notesTable : m_ui->contentsTable;
}

// Only rows with a live cell have a switch. A row scrolled out of view gives null, as does any row
// of a notes vault, so callers have to expect it.
NVSwitchButton *NVMainWindowController::switchAtRow(int row) const
{
    if (!m_contentModel || m_notesVaultSelected)
        return nullptr;
    auto *cell = qobject_cast<NVItemCellView *>(m_ui->contentsTable->indexWidget(m_contentModel->index(row, 0)));
    return cell ? cell->processButton() : nullptr;
}

// Goes through the rows of the shown list in their present order. Rows that are not items are left
// out, so the result can be shorter than the list and its positions need not equal row numbers.
QList<std::shared_ptr<NVItem>> NVMainWindowController::arrangedItems() const
{
    QList<std::shared_ptr<NVItem>> items;
    if (!m_contentModel)
        return items;
    for (int row = 0; row < m_contentModel->rowCount(); ++row) {
        if (auto item = std::dynamic_pointer_cast<NVItem>(m_contentModel->objectAt(row)))
            items << item;
    }
    return items;
}

// Empty for a notes vault, whose table holds no items. The commands on the selection and the
// preview panel both take their items from here.
QList<std::shared_ptr<NVItem>> NVMainWindowController::selectedItems() const
{
    QList<std::shared_ptr<NVItem>> items;
    if (!m_contentModel || m_notesVaultSelected)
        return items;
    for (int row : selectedRowsOf(m_ui->contentsTable)) {
        if (auto item = std::dynamic_pointer_cast<NVItem>(m_contentModel->objectAt(row)))
            items << item;
    }
    return items;
}

// ---- item actions ----

void NVMainWindowController::switcherAction(NVSwitchButton *sender)
{
    NVItemCellView *cell = nullptr;
    // Climbs from the switch through its parents and stops at the first cell. Without one the item
    // is null and the method returns.
    for (QWidget *widget = sender; widget && !cell; widget = widget->parentWidget())
        cell = qobject_cast<NVItemCellView *>(widget);
    const auto item = cell ? cell->objectValue() : nullptr;
    if (!item || !m_hideManager)
        return;
    const auto operation = item->hideOperation();
    // Comes before the look at isHidden, so that a second press stops the work under way instead
    // of asking for more.
    if (operation && (operation->isExecuting() || operation->isWaiting())) {
        cancelItemProcessing(item);
        return;
    }
    if (item->isHidden())
        unhide(item, sender);
    else
        m_hideManager->hideItem(item, sender->requestSender(), nullptr);
}

// Makes the same choice as switcherAction for callers without a switch. There is no request sender
// to pass on, so the batch calls are used with a single item.
void NVMainWindowController::processItem(const std::shared_ptr<NVItem> &item)
{
    if (!item || !m_hideManager)
        return;
    const auto operation = item->hideOperation();
    if (operation && (operation->isExecuting() || operation->isWaiting())) {
        cancelItemProcessing(item);
        return;
    }
    if (item->isHidden())
        unhide(item, nullptr);
    else
        m_hideManager->hideItems({ item });
}

// Both paths share one completion, which shows the item in the file manager if the preference asks
// for it and the item really is no longer hidden. A cancelled or failed unhiding therefore reveals
// nothing.
void NVMainWindowController::unhide(const std::shared_ptr<NVItem> &item, NVSwitchButton *sender)
{
    // The completion comes on a thread of the hide manager; the reveal runs on the main thread.
    auto completion = [alive = std::weak_ptr<int>(m_alive), this, item] {
        NVSourceListNode::onMainThread(alive, [this, item] {
            if (NVPreferences::sharedInstance().shouldAutoRevealFromMainApp() && !item->isHidden())
                revealInFinderPath(item->originPath());
        });
    };
    if (sender)
        m_hideManager->unhideItem(item, sender->requestSender(), completion);
    else
        m_hideManager->unhideItems({ item }, completion);
}

void NVMainWindowController::cancelItemProcessing(const std::shared_ptr<NVItem> &item)
{
    // An item without an operation, or a null item, leaves nothing to cancel and the call passes
    // quietly.
    if (const auto operation = item ? NVHideOperation::operationOfState(item->hideOperation()) : nullptr)
        operation->cancel();
}

void NVMainWindowController::revealItem(const std::shared_ptr<NVItem> &item)
{
    if (item)
        revealInFinderPath(item->originPath());
}

void NVMainWindowController::revealInFinderPath(const QString &path)
{
    m_reveal({ path });
}

void NVMainWindowController::revealInFinderMultiplePaths(const QStringList &paths)
{
    m_reveal(paths);
}

// A visible item is shown in the file manager at once, while a hidden one is unhidden first. Rows
// out of range and rows that hold no item, such as notes, are ignored.
void NVMainWindowController::doubleClickRowAction(int row)
{
    if (!m_contentModel || row < 0 || row >= m_contentModel->rowCount() || !m_hideManager)
        return;
    const auto item = std::dynamic_pointer_cast<NVItem>(m_contentModel->objectAt(row));
    if (!item)
        return;
    if (!item->isHidden()) {
        revealInFinderPath(item->originPath());
        return;
    }
    // Revealed when the batch ends, whatever its outcome.
    m_hideManager->unhideItems({ item }, [alive = std::weak_ptr<int>(m_alive), this, item] {
        NVSourceListNode::onMainThread(alive, [this, item] { revealInFinderPath(item->originPath()); });
    });
}

// Passes on the items of the whole list without sorting out those already hidden.
void NVMainWindowController::hideAllAction()
{
    if (m_hideManager)
        m_hideManager->hideItems(arrangedItems());
}

void NVMainWindowController::unhideAllAction()
{
    if (m_hideManager)
        m_hideManager->unhideItems(arrangedItems());
}

// Works on the selection alone, not on the clicked row. The menu commands further down use
// clickedItemsArray instead.
void NVMainWindowController::hideSelectedAction()
{
    if (m_hideManager)
        m_hideManager->hideItems(selectedItems());
}

void NVMainWindowController::unhideSelectedAction()
{
    if (m_hideManager)
        m_hideManager->unhideItems(selectedItems());
}

// Reaches every operation of the hide manager, whichever list is shown, unlike
// cancelItemProcessing, which stops one item.
void NVMainWindowController::cancelAllOperations()
{
    if (m_hideManager)
        m_hideManager->cancel();
}

// ---- clicked rows ----

QList<std::shared_ptr<NVItem>> NVMainWindowController::clickedItemsArray() const
{
    if (!m_contentModel || m_notesVaultSelected || m_clickedRow < 0 || m_clickedRow >= m_contentModel->rowCount())
        return {};
    const QList<int> selected = selectedRowsOf(m_ui->contentsTable);
    return objectsOfRows<NVItem>(
        m_contentModel, selected.contains(m_clickedRow) ? selected : QList<int> { m_clickedRow });
}

// The same rule as for items, read from the notes table and valid only while a notes vault is
// selected.
QList<std::shared_ptr<NVNote>> NVMainWindowController::clickedNotesArray() const
{
    if (!m_contentModel || !m_notesVaultSelected || m_clickedRow < 0 || m_clickedRow >= m_contentModel->rowCount())
        return {};
    const QList<int> selected = selectedRowsOf(m_ui->notesTable);
    return objectsOfRows<NVNote>(
        m_contentModel, selected.contains(m_clickedRow) ? selected : QList<int> { m_clickedRow });
}

QList<std::shared_ptr<NVNote>> NVMainWindowController::selectedNotes() const
{
    if (!m_notesVaultSelected)
        return {};
    return objectsOfRows<NVNote>(m_contentModel, selectedRowsOf(m_ui->notesTable));
}

// ---- item commands ----

void NVMainWindowController::hideMenuAction()
{
    if (m_hideManager)
        m_hideManager->hideItems(clickedItemsArray(), NVHideManager::CompletionHandler());
}

void NVMainWindowController::unhideMenuAction()
{
    if (m_hideManager)
        m_hideManager->unhideItems(clickedItemsArray(), NVHideManager::CompletionHandler());
}

void NVMainWindowController::cancelMenuAction()
{
    const auto items = clickedItemsArray();
    if (!items.isEmpty() && items.first()->hideOperation()->isExecuting())
        cancelItemProcessing(items.first());
}

// The paths are gathered first and handed over in one call, so several items are revealed
// together.
void NVMainWindowController::showInFinderMenuAction()
{
    QStringList paths;
    for (const auto &item : clickedItemsArray())
        paths << item->originPath();
    revealInFinderMultiplePaths(paths);
}

void NVMainWindowController::dontHideItemAction()
{
    removeItemsFromList(clickedItemsArray());
}

void NVMainWindowController::removeSelectedAction()
{
    removeItemsFromList(selectedItems());
}

// Both removal commands end here. An empty list is turned away before the question, so nobody is
// asked about nothing, and without a question handler or a yes no item is removed.
void NVMainWindowController::removeItemsFromList(const QList<std::shared_ptr<NVItem>> &items)
{
    if (items.isEmpty() || !m_questions.deletingItems || !m_questions.deletingItems(items.size()))
        return;
    // Hidden items are unhidden first; only those that come back leave their vaults.
    NVAddRemoveItemsWorker::create()->removeItems(items);
}

// The keyboard focus decides first: in the source list the selected group is removed. Otherwise
// the kind of vault decides between the selected items and the selected notes. With no vault
// selected the item path is taken.
void NVMainWindowController::removeItemAction()
{
    if (m_ui->categoriesTable->hasFocus()) {
        removeGroupAtRow(selectedRow());
        return;
    }
    const auto vault = selectedVault();
    if (!vault || !vault->isNotesVault()) {
        removeSelectedAction();
        return;
    }
    deleteNotes(selectedNotes());
}
