// What the depot window remembers in the user defaults: the selected source-list row and table rows, the split.
#include "NVMainWindowController.h"
#include "NVMainWindowControllerShared.h"

#include "NVMainWindow.h"
#include "depot/dragdrop/NVDepotDropView.h"
#include "depot/items/NVItemCellView.h"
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
#include <QCoreApplication>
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
#include <QTimer>
#include <QTreeView>
#include <QUrl>

#include <cmath>
#include <utility>

using namespace nvdepotwindow;

namespace {
// How long the selection must stay before it is written.
constexpr int kUserStateSettleMsecs = 1000;
} // namespace

// ---- user state ----

void NVMainWindowController::saveSelectionWithCatIndex(int row)
{
    const QModelIndex index = indexAtRow(row);
    const auto node = m_sourceList->nodeForIndex(index);
    const auto group = m_sourceList->nodeForIndex(index.parent());
    qint64 vaultIndex = kNotFound;
    qint64 catIndex = kNotFound;
    if (node && group) {
        vaultIndex = vaultReflectorsArray().indexOf(group);
        catIndex = group->categories().indexOf(node);
    }
    m_pendingUserState.selection = true;
    m_pendingUserState.vaultIndex = vaultIndex;
    m_pendingUserState.catIndex = catIndex;
    saveItemsTableSelection();
}

void NVMainWindowController::saveItemsTableSelection()
{
    const QTableView *table = m_notesVaultSelected ? m_ui->notesTable : m_ui->contentsTable;
    m_pendingUserState.rows = true;
    m_pendingUserState.notes = m_notesVaultSelected;
    m_pendingUserState.rowsArchive = archiveOfRows(selectedRowsOf(table));
    m_pendingUserState.rowsMoved = false;
    scheduleUserStateSave();
}

void NVMainWindowController::shownRowsDidMove()
{
    // Under a search the rows are those the search leaves, not those the next window shows: the rows taken before
    // it stay.
    if (!m_shouldSaveSelection || !m_filterPredicateString.isEmpty())
        return;
    m_pendingUserState.rowsMoved = true;
    m_pendingUserState.movedInNotes = m_notesVaultSelected;
    scheduleUserStateSave();
}

void NVMainWindowController::scheduleUserStateSave()
{
    if (!m_userStateTimer) {
        m_userStateTimer = new QTimer(this);
        m_userStateTimer->setSingleShot(true);
        m_userStateTimer->setInterval(kUserStateSettleMsecs);
        connect(m_userStateTimer, &QTimer::timeout, this, &NVMainWindowController::saveUserStateNow);
        connect(qApp, &QCoreApplication::aboutToQuit, this, &NVMainWindowController::saveUserStateNow);
    }
    // Each further change restarts the wait: a run of selections is written once.
    m_userStateTimer->start();
}

void NVMainWindowController::saveUserStateNow()
{
    if (NVMainWindow *frame = mainWindow())
        frame->storePlaceNow();
    if (m_userStateTimer)
        m_userStateTimer->stop();
    PendingUserState pending = std::exchange(m_pendingUserState, PendingUserState());
    if (pending.rowsMoved && m_ui && pending.movedInNotes == m_notesVaultSelected
        && m_filterPredicateString.isEmpty()) {
        const QByteArray rows = archiveOfRows(selectedRowsOf(currentTable()));
        // A move that left the selection on the rows stored writes nothing.
        if (pending.rows
            || rows != defaults().dataForKey(m_notesVaultSelected ? kLastSavedNotesIndexes : kLastSavedFilesIndexes)) {
            pending.rows = true;
            pending.notes = m_notesVaultSelected;
            pending.rowsArchive = rows;
        }
    }
    if (pending.selection) {
        defaults().setInteger(pending.catIndex, kSelectedCatIndex);
        defaults().setInteger(pending.vaultIndex, kSelectedVaultIndex);
    }
    if (pending.rows)
        defaults().setObject(pending.rowsArchive, pending.notes ? kLastSavedNotesIndexes : kLastSavedFilesIndexes);
}

void NVMainWindowController::restoreUserState()
{
    // What this window holds back is what the defaults say.
    saveUserStateNow();
    const auto groups = vaultReflectorsArray();
    const qint64 vaultIndex = defaults().integerForKey(kSelectedVaultIndex);
    if (vaultIndex < 0 || vaultIndex >= groups.size())
        return;
    const qint64 catIndex = defaults().integerForKey(kSelectedCatIndex);
    const auto group = groups.at(vaultIndex);
    const int firstRow = allFilesCategoryIndexOfVault(group.get());
    // Read before the selection below saves over it.
    const QByteArray saved
        = defaults().dataForKey(group->isNotesVault() ? kLastSavedNotesIndexes : kLastSavedFilesIndexes);
    if (firstRow == -1 || catIndex < 0 || catIndex >= group->categories().size())
        return;
    selectRow(firstRow + int(catIndex));
    if (m_notesVaultSelected)
        selectStoredOrFirstNote(saved);
    else if (!saved.isNull())
        selectRowsAlone(currentTable(), rowsOfArchive(saved));
}

void NVMainWindowController::selectStoredOrFirstNote(const QByteArray &saved)
{
    if (!m_contentModel)
        return;
    // The notes view always opens on a note when there is one: the one selected at the lock or the quit, else the
    // first, rather than an empty editor.
    const auto select = [this, saved] {
        if (!saved.isNull())
            selectRowsAlone(m_ui->notesTable, rowsOfArchive(saved));
        if (m_contentModel->rowCount() > 0 && selectedRowsOf(m_ui->notesTable).isEmpty())
            selectRowsAlone(m_ui->notesTable, { 0 });
    };
    if (m_contentModel->rowCount() > 0) {
        select();
        return;
    }
    // The notes are read after the window restored its state (the start's notes vault loads later): the stored
    // rows are chosen once the notes that came with the first rows are all in, on the next turn of the loop.
    // Nothing is chosen when the list shown is another by then, or a note was selected meanwhile.
    NVContentArrayController *list = m_contentModel;
    auto connections = std::make_shared<std::pair<QMetaObject::Connection, QMetaObject::Connection>>();
    const auto rowsCame = [this, list, connections, select] {
        if (list->rowCount() == 0)
            return;
        disconnect(connections->first);
        disconnect(connections->second);
        QTimer::singleShot(0, list, [this, list, select] {
            if (m_contentModel == list && m_notesVaultSelected && selectedRowsOf(m_ui->notesTable).isEmpty())
                select();
        });
    };
    connections->first = connect(list, &QAbstractItemModel::rowsInserted, this, rowsCame);
    connections->second = connect(list, &QAbstractItemModel::modelReset, this, rowsCame);
}

void NVMainWindowController::restoreSplitView()
{
    if (!defaults().objectForKey(kNotesListWidth).isValid())
        return;
    QSplitter *split = m_ui->notesSplitView;
    const int first = int(defaults().doubleForKey(kNotesListWidth));
    const int total = split->width() > 0 ? split->width() : split->sizeHint().width();
    split->setSizes({ first, std::max(0, total - first) });
}
