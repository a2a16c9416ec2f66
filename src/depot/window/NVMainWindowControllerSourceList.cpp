// The depot window controller's source list: rows and selection, the rows' delegate and live cells, the vault
// manager's vaults and tags collector, and the groups made, renamed and removed from it.
#include "NVMainWindowController.h"
#include "NVMainWindowControllerShared.h"
#include "depot/preview/NVPreviewPanelController.h"
#include "depot/sorting/NVSortingController.h"

#include "depot/dragdrop/NVDepotDropView.h"
#include "depot/drawn/NVHiddenCounterControl.h"
#include "depot/items/NVItemCellView.h"
#include "depot/notes/NVNotesEditController.h"
#include "depot/sourcelist/NVDisclosuretrianglelessOutlineView.h"
#include "depot/sourcelist/NVNewCategoryReflector.h"
#include "depot/sourcelist/NVOverallCategory.h"
#include "depot/sourcelist/NVSourceListDelegate.h"
#include "depot/sourcelist/NVSourceListItemsModel.h"
#include "depot/sourcelist/NVSourceListModel.h"
#include "depot/sourcelist/NVSourceListRowCells.h"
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
#include <QTableView>
#include <QTreeView>
#include <QUrl>

#include <cmath>

using namespace nvdepotwindow;

// ---- source list ----

void NVMainWindowController::loadSourceListRows()
{
    NVDisclosuretrianglelessOutlineView *outline = m_ui->categoriesTable;
    // The view does not take ownership of its delegate, so the outline as parent is what frees it.
    auto *delegate = new NVSourceListDelegate(outline);
    // Titles and the renaming field end before the row's counter.
    delegate->setCounterWidth([this](const QModelIndex &index) {
        // The width is looked up whenever the delegate asks, so it follows the counter as it
        // changes. A row without a counter reserves nothing.
        const NVHiddenCounterControl *counter = counterAtRow(rowOfIndex(index));
        return counter ? counter->width() : 0;
    });
    outline->setItemDelegate(delegate);
    m_sourceListRowCells = new NVSourceListRowCells(outline);
    // The cells report model indexes, while the actions take shown row numbers; the index is
    // converted at the time of the click, because the number shifts as groups open and close.
    connect(m_sourceListRowCells, &NVSourceListRowCells::showHideClicked, this,
        [this](const QModelIndex &header) { expandCategoryAction(rowOfIndex(header)); });
    connect(m_sourceListRowCells, &NVSourceListRowCells::addClicked, this,
        [this](const QModelIndex &row) { addNewGroup(rowOfIndex(row)); });
}

QList<std::shared_ptr<NVSourceListNode>> NVMainWindowController::vaultReflectorsArray() const
{
    return m_sourceList ? m_sourceList->groups() : QList<std::shared_ptr<NVSourceListNode>>();
}

// Defines the row numbers used throughout the controller: headers count, and members count only
// while their group is expanded. With A open with two members, B closed with three and C open with
// one, A is row 0, its members 1 and 2, B is 3, C is 4 and its member 5. A number is good only
// until a group is opened, closed, added or removed.
QList<QModelIndex> NVMainWindowController::shownIndexes() const
{
    QList<QModelIndex> shown;
    if (!m_sourceList)
        return shown;
    for (int group = 0; group < m_sourceList->rowCount(); ++group) {
        const QModelIndex header = m_sourceList->index(group, 0);
        shown << header;
        if (!m_ui->categoriesTable->isExpanded(header))
            continue;
        for (int row = 0; row < m_sourceList->rowCount(header); ++row)
            shown << m_sourceList->index(row, 0, header);
    }
    return shown;
}

QModelIndex NVMainWindowController::indexAtRow(int row) const
{
    const QList<QModelIndex> shown = shownIndexes();
    // A row outside the list gives an invalid index, which callers test instead of checking the
    // range themselves.
    return row >= 0 && row < shown.size() ? shown.at(row) : QModelIndex();
}

// The reverse of indexAtRow(). Gives -1 for an invalid index and also for a member of a closed
// group, which has no row.
int NVMainWindowController::rowOfIndex(const QModelIndex &index) const
{
    return index.isValid() ? int(shownIndexes().indexOf(index)) : -1;
}

int NVMainWindowController::numberOfRows() const
{
    return int(shownIndexes().size());
}

std::shared_ptr<NVSourceListNode> NVMainWindowController::nodeAtRow(int row) const
{
    return m_sourceList ? m_sourceList->nodeForIndex(indexAtRow(row)) : nullptr;
}

// -1 means that nothing is selected, that the window is not built, or that the selected row sits
// in a closed group.
int NVMainWindowController::selectedRow() const
{
    if (!m_ui)
        return -1;
    const QModelIndexList selected = m_ui->categoriesTable->selectionModel()->selectedIndexes();
    return selected.isEmpty() ? -1 : rowOfIndex(selected.first());
}

void NVMainWindowController::selectRow(int row)
{
    const QModelIndex index = indexAtRow(row);
    // Rows that the model marks as not selectable are refused, and the earlier selection then
    // stays.
    if (!index.isValid() || !(m_sourceList->flags(index) & Qt::ItemIsSelectable))
        return;
    // Moves the current row and the selection together, so keyboard steps start from the row
    // selected here.
    m_ui->categoriesTable->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
}

std::shared_ptr<NVSourceListNode> NVMainWindowController::selectedNode() const
{
    const int row = selectedRow();
    return row < 0 ? nullptr : nodeAtRow(row);
}

std::shared_ptr<NVSourceListNode> NVMainWindowController::groupOfSelectedRow() const
{
    const int row = selectedRow();
    if (row < 0)
        return nullptr;
    // No check of the model is needed: a row of 0 or more can only come from shownIndexes(), which
    // is empty without one. The parent is the group's header, not the selected member.
    return m_sourceList->nodeForIndex(indexAtRow(row).parent());
}

// Null when nothing is selected and when the group is not a vault's, which is how
// outlineViewSelectionDidChange() tells vaults from the tags.
std::shared_ptr<NVVaultReflector> NVMainWindowController::selectedVault() const
{
    return std::dynamic_pointer_cast<NVVaultReflector>(groupOfSelectedRow());
}

// Null when the selected row stands for something other than a file category, so callers can use
// the result as a test of the row's kind.
std::shared_ptr<NVCategory> NVMainWindowController::selectedFileCategory() const
{
    const auto node = selectedNode();
    return node ? std::dynamic_pointer_cast<NVCategory>(node->representedObject()) : nullptr;
}

std::shared_ptr<NVNoteCategory> NVMainWindowController::selectedNoteCategory() const
{
    const auto node = selectedNode();
    return node ? std::dynamic_pointer_cast<NVNoteCategory>(node->representedObject()) : nullptr;
}

// The first member of a group stands for all its contents. Its row exists only while the group is
// expanded, so a closed group gives -1, just like an empty one.
int NVMainWindowController::allFilesCategoryIndexOfVault(const NVSourceListNode *group) const
{
    if (!group)
        return -1;
    const auto members = group->categories();
    if (members.isEmpty())
        return -1;
    const QList<QModelIndex> shown = shownIndexes();
    for (int row = 0; row < shown.size(); ++row) {
        if (m_sourceList->nodeForIndex(shown.at(row)) == members.first())
            return row;
    }
    return -1;
}

void NVMainWindowController::selectAllFilesGroupOfVault(const NVSourceListNode *group)
{
    // When the group is closed or empty, the selection stays where it was.
    const int row = allFilesCategoryIndexOfVault(group);
    if (row != -1)
        selectRow(row);
}

void NVMainWindowController::selectVaultIfNeeded(const std::shared_ptr<NVVault> &vault)
{
    if (!vault)
        return;
    const auto selected = selectedVault();
    // A vault that is already selected keeps its selected category instead of jumping back to the
    // first row.
    if (selected && selected->vault() == vault)
        return;
    for (const auto &group : vaultReflectorsArray()) {
        const auto reflector = std::dynamic_pointer_cast<NVVaultReflector>(group);
        if (reflector && reflector->vault() == vault) {
            selectAllFilesGroupOfVault(reflector.get());
            return;
        }
    }
}

void NVMainWindowController::selectNotesVault()
{
    const auto groups = vaultReflectorsArray();
    // Counts on the notes vault being the last group. The mount handlers below insert their groups
    // ahead of the last one to keep it so.
    if (!groups.isEmpty() && groups.last()->isNotesVault())
        selectAllFilesGroupOfVault(groups.last().get());
}

// Finds the tags by type rather than position, and gives an invalid index while no tags group is
// in the list.
QModelIndex NVMainWindowController::tagsTreeNode() const
{
    if (!m_sourceList)
        return {};
    for (int group = 0; group < m_sourceList->rowCount(); ++group) {
        const QModelIndex index = m_sourceList->index(group, 0);
        if (std::dynamic_pointer_cast<NVTagsReflector>(m_sourceList->nodeForIndex(index)))
            return index;
    }
    return {};
}

void NVMainWindowController::expandCategoryAction(int row)
{
    const QModelIndex index = indexAtRow(row);
    // Only headers open and close; a member's row, which has a parent, is ignored.
    if (!index.isValid() || index.parent().isValid())
        return;
    // Read before the change, as both the new state and the stored preference are derived from it.
    const bool wasExpanded = m_ui->categoriesTable->isExpanded(index);
    m_ui->categoriesTable->setExpanded(index, !wasExpanded);
    // Only the tags group has its state remembered here; vault groups open and close without being
    // stored.
    if (index == tagsTreeNode())
        NVPreferences::sharedInstance().setTagsGroupVisible(!wasExpanded);
}

void NVMainWindowController::expandAll()
{
    if (m_ui)
        m_ui->categoriesTable->expandAll();
}

void NVMainWindowController::outlineViewSelectionDidChange()
{
    const auto group = groupOfSelectedRow();
    const auto vault = std::dynamic_pointer_cast<NVVaultReflector>(group);
    // Also true when nothing is selected, as there is no vault then either.
    m_tagsVaultSelected = !vault;
    // Goes before the contents are shown, so that the notes flag and the visible page already fit
    // the new row.
    setNotesVaultSelected(vault && vault->isNotesVault());
    showContentsOfRow(selectedNode());
    // vaultManagerDidUnmountVault() lowers this flag while it removes the selected group, so the
    // passing loss of selection is not stored.
    if (m_shouldSaveSelection)
        saveSelectionWithCatIndex(selectedRow());
}

void NVMainWindowController::setNotesVaultSelected(bool selected)
{
    // The page and the drop registration change only when the flag does, so repeated selections
    // within one kind of vault cost nothing. Whoever sets the flag elsewhere must switch these as
    // well.
    if (selected == m_notesVaultSelected)
        return;
    m_notesVaultSelected = selected;
    if (m_sortingController)
        m_sortingController->setNotesAreActive(selected);
    if (selected && m_previewPanelController)
        m_previewPanelController->close();
    if (selected) {
        // The notes page takes no drops, so the drop view is unregistered while it is shown and
        // registered again for the files.
        if (m_depotDropView)
            m_depotDropView->unregisterDraggedTypes();
        replaceContentViewWith(m_ui->notesView);
        restoreSplitView();
    } else {
        if (m_depotDropView)
            m_depotDropView->registerForDraggedTypes();
        replaceContentViewWith(m_ui->filesView);
    }
}

void NVMainWindowController::replaceContentViewWith(QWidget *view)
{
    m_ui->contentContainerView->setCurrentWidget(view);
}

QWidget *NVMainWindowController::currentContentView() const
{
    return m_ui ? m_ui->contentContainerView->currentWidget() : nullptr;
}

// ---- vault manager listener ----

bool NVMainWindowController::isOwnManager(const NVVaultManager *manager) const
{
    // Also requires the source list, which is why the handlers below use it without a check of
    // their own.
    return manager && m_vaultManager && manager == m_vaultManager.get() && m_sourceList;
}

void NVMainWindowController::vaultManagerDidMountVault(NVVaultManager *manager, const std::shared_ptr<NVVault> &vault)
{
    if (!isOwnManager(manager) || !vault)
        return;
    const int count = int(vaultReflectorsArray().size());
    // New vaults go after the other vaults but ahead of the tags and the notes. With one vault,
    // tags and notes, 3 - 2 gives index 1; without the tags, 2 - 1 gives 1 too. The lower bound
    // covers an empty list.
    const int index = std::max(0, count - (m_tagsReflectorMounted ? 2 : 1));
    m_sourceList->insertGroup(index, NVVaultReflector::vaultReflectorFromVault(vault));
    // Must come before the selection below, because members of a closed group have no row to
    // select.
    expandAll();
    if (m_freshDriveMounted) {
        selectVaultIfNeeded(vault);
        // Lowered after one use, so later mounts leave the selection alone.
        m_freshDriveMounted = false;
    }
}

void NVMainWindowController::vaultManagerDidUnmountVault(NVVaultManager *manager, const std::shared_ptr<NVVault> &vault)
{
    if (!isOwnManager(manager) || !vault)
        return;
    const auto groups = vaultReflectorsArray();
    for (int index = 0; index < groups.size(); ++index) {
        const auto reflector = std::dynamic_pointer_cast<NVVaultReflector>(groups.at(index));
        // The notes group is never removed by an unmount, even when its vault is the one passed.
        if (!reflector || reflector->isNotesVault() || reflector->vault() != vault)
            continue;
        // Has to be read before the removal, since the selection goes with the group.
        const bool wasSelected = selectedVault() == reflector;
        // The selection that vanishes with the group is not stored; the primary vault's first row replaces it.
        const bool saving = m_shouldSaveSelection;
        if (wasSelected)
            m_shouldSaveSelection = false;
        m_sourceList->removeGroupAt(index);
        expandAll();
        // Raised again before the replacement is selected, so that the new selection is stored.
        m_shouldSaveSelection = saving;
        if (wasSelected) {
            const auto primary = m_vaultManager->defaultVault();
            selectVaultIfNeeded(primary);
            // Falls back to the first group when the primary vault is null or has no group in the
            // list.
            if (selectedRow() == -1 && !vaultReflectorsArray().isEmpty())
                selectAllFilesGroupOfVault(vaultReflectorsArray().first().get());
        }
        // Stops at the first match; the indexes in `groups` no longer fit the list once a group is
        // removed.
        return;
    }
}

void NVMainWindowController::vaultManagerDidMountTagsCollector(
    NVVaultManager *manager, const std::shared_ptr<NVTagsCollector> &collector)
{
    if (!isOwnManager(manager) || !collector || m_tagsReflectorMounted)
        return;
    // Places the tags right before the notes: with two vaults and the notes, 3 - 1 gives index 2.
    const int index = std::max(0, int(vaultReflectorsArray().size()) - 1);
    m_sourceList->insertGroup(index, NVTagsReflector::tagsReflectorWithCollector(collector));
    expandAll();
    // vaultManagerDidMountVault() counts on this flag to place vaults ahead of the tags, so it
    // must follow the group's presence.
    m_tagsReflectorMounted = true;
}

void NVMainWindowController::vaultManagerDidUnmountTagsCollector(
    NVVaultManager *manager, const std::shared_ptr<NVTagsCollector> &)
{
    if (!isOwnManager(manager) || !m_tagsReflectorMounted)
        return;
    // The tags stand last but one: with two vaults, tags and notes, 4 - 2 gives index 2. The type
    // check keeps a vault's group from being removed in their place.
    const int index = int(vaultReflectorsArray().size()) - 2;
    if (index >= 0 && std::dynamic_pointer_cast<NVTagsReflector>(vaultReflectorsArray().at(index)))
        m_sourceList->removeGroupAt(index);
    expandAll();
    m_tagsReflectorMounted = false;
}

// ---- groups ----

bool NVMainWindowController::addCategoryWithTitle(const QString &title, const std::shared_ptr<NVSourceListNode> &group)
{
    // One reflector type serves file and notes vaults, so the type of the vault decides who makes
    // the group. A group that is not a vault's, or a vault that returns no category, gives false,
    // and the callers then skip the renaming.
    const auto reflector = std::dynamic_pointer_cast<NVVaultReflector>(group);
    const auto vault = reflector ? reflector->vault() : nullptr;
    if (const auto files = std::dynamic_pointer_cast<NVVault>(vault))
        return files->addCategoryWithTitle(title) != nullptr;
    if (const auto notes = std::dynamic_pointer_cast<NVNotesVault>(vault))
        return notes->addCategoryWithTitle(title) != nullptr;
    return false;
}

void NVMainWindowController::removeCategory(
    const std::shared_ptr<NVSourceListNode> &category, const std::shared_ptr<NVSourceListNode> &group)
{
    const auto reflector = std::dynamic_pointer_cast<NVVaultReflector>(group);
    const auto vault = reflector ? reflector->vault() : nullptr;
    const auto object = category ? category->representedObject() : nullptr;
    if (const auto files = std::dynamic_pointer_cast<NVVault>(vault)) {
        // The category has to be of the vault's own kind; a mismatch or a null category removes
        // nothing.
        if (const auto fileCategory = std::dynamic_pointer_cast<NVCategory>(object))
            files->removeCategory(fileCategory);
    } else if (const auto notes = std::dynamic_pointer_cast<NVNotesVault>(vault)) {
        if (const auto noteCategory = std::dynamic_pointer_cast<NVNoteCategory>(object))
            notes->removeCategory(noteCategory);
    }
    // The removed row may have been the selected one, so the group's first row takes over.
    selectAllFilesGroupOfVault(group.get());
}

void NVMainWindowController::addNewGroup(int row)
{
    // `row` is a member's row, the one whose add button was clicked; its parent is the group that
    // gets the new category.
    const auto group = m_sourceList->nodeForIndex(indexAtRow(row).parent());
    if (!group || !addCategoryWithTitle(localized("New Group"), group))
        return;
    // The new group stands where the new-group row stood.
    selectRow(row);
    renameGroupByIndex(row);
}

void NVMainWindowController::addNewGroupFromMenu(int row)
{
    const QModelIndex parent = indexAtRow(row).parent();
    const auto group = m_sourceList->nodeForIndex(parent);
    if (!group || !addCategoryWithTitle(localized("New Group"), group))
        return;
    // Members take the rows after the header, and the new group is the last but one, ahead of the
    // new-group row. With the header at row 3 and four members at 4 to 7, 3 + 4 - 1 gives 6. The
    // sum needs the size after the addition, and the group has to be expanded for the row to
    // exist.
    const int newRow = rowOfIndex(parent) + int(group->categories().size()) - 1;
    selectRow(newRow);
    renameGroupByIndex(newRow);
}

void NVMainWindowController::renameGroupByIndex(int row)
{
    // On the next turn of the event loop, as the selection settles first.
    QMetaObject::invokeMethod(
        this,
        [this, row] {
            // The row is looked up again when the call runs, as the list may have changed since it
            // was queued; a row that is gone or not editable is passed over.
            const QModelIndex index = indexAtRow(row);
            if (index.isValid() && (m_sourceList->flags(index) & Qt::ItemIsEditable))
                m_ui->categoriesTable->edit(index);
        },
        Qt::QueuedConnection);
}

void NVMainWindowController::removeGroupAtRow(int row)
{
    const QModelIndex index = indexAtRow(row);
    const auto category = m_sourceList->nodeForIndex(index);
    const auto group = m_sourceList->nodeForIndex(index.parent());
    // Headers and rows that stand for no object, which have no category to remove, stop here.
    if (!category || !group || !category->representedObject())
        return;
    const auto items = category->items();
    // An empty group goes without a question, as no contents are at stake.
    if (items.isEmpty()) {
        removeCategory(category, group);
        return;
    }
    const auto &ask = group->isNotesVault() ? m_questions.deletingNotesCategory : m_questions.deletingCategory;
    // Answer 0 removes the group alone, 1 removes its contents too, and any other value changes
    // nothing. An unset question gives -1 and so leaves everything in place.
    const int answer = ask ? ask() : -1;
    if (answer == 0) {
        removeCategory(category, group);
    } else if (answer == 1) {
        const auto reflector = std::static_pointer_cast<NVVaultReflector>(group);
        if (const auto notes = std::dynamic_pointer_cast<NVNotesVault>(reflector->vault())) {
            QList<std::shared_ptr<NVNote>> toRemove;
            for (const auto &object : items) {
                if (auto note = std::dynamic_pointer_cast<NVNote>(object))
                    toRemove << note;
            }
            // The notes go before their category, from a list gathered while the group still held
            // them.
            notes->removeNotes(toRemove);
            removeCategory(category, group);
            return;
        }
        const auto vault = std::dynamic_pointer_cast<NVVault>(reflector->vault());
        // Files have to be unhidden before they leave the vault, so without a hide manager neither
        // they nor the group are removed.
        if (!vault || !m_hideManager)
            return;
        QList<std::shared_ptr<NVItem>> files;
        for (const auto &object : items) {
            if (auto item = std::dynamic_pointer_cast<NVItem>(object))
                files << item;
        }
        // The batch ends on a thread of the hide manager; the removal runs on the main thread.
        m_hideManager->unhideItems(files, [alive = std::weak_ptr<int>(m_alive), this, files, vault, category, group] {
            // The copied shared pointers keep the vault, the group and the files alive until the
            // batch ends, however long it takes. The weak token goes along because the controller
            // itself is held only as a bare pointer.
            NVSourceListNode::onMainThread(alive, [this, files, vault, category, group] {
                QList<std::shared_ptr<NVItem>> back;
                for (const auto &item : files) {
                    // Only files that are visible again and have no operation waiting or running
                    // leave the vault. If one of five is still hidden and another is waiting,
                    // three are removed, so a file that failed to unhide keeps its entry.
                    const auto operation = item->hideOperation();
                    if (!item->isHidden() && !operation->isWaiting() && !operation->isExecuting())
                        back << item;
                }
                vault->removeItemsInArray(back);
                // Comes after the files' removal and runs even when some of them stayed behind.
                removeCategory(category, group);
            });
        });
    }
}

void NVMainWindowController::hideAllInGroupAction(int row)
{
    // Works on whatever row is given, selected or not.
    const auto node = nodeAtRow(row);
    if (!node || !m_hideManager)
        return;
    QList<std::shared_ptr<NVItem>> items;
    for (const auto &object : node->items()) {
        // Objects that are not files, such as notes, are skipped. Files already hidden are not
        // filtered out here but passed on with the rest.
        if (auto item = std::dynamic_pointer_cast<NVItem>(object))
            items << item;
    }
    m_hideManager->hideItems(items);
}
