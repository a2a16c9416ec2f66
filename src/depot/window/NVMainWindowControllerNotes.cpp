// The depot window controller's notes list and its editor.
#include "NVMainWindowController.h"
#include "NVMainWindowControllerShared.h"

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

// ---- notes ----

void NVMainWindowController::doubleClickNotesAction(int row)
{
    // A row inside the list is left alone; a note is added when there is no list or the row lies
    // outside it. With three notes, rows 0 to 2 do nothing, while -1 or 3 adds one.
    if (!m_contentModel || row < 0 || row >= m_contentModel->rowCount())
        addNote();
}

// Moves to the notes vault first, as addNote() takes the category from the selected row and
// selects the new note just while the notes are shown. When a row of the notes vault is already
// selected it stays, so the note lands in that category.
void NVMainWindowController::addNoteAction()
{
    const auto vault = selectedVault();
    if (!vault || !vault->isNotesVault())
        selectNotesVault();
    addNote();
}

void NVMainWindowController::createNewNoteFromMenu()
{
    addNote();
}

void NVMainWindowController::deleteNoteFromMenu()
{
    deleteNotes(clickedNotesArray());
}

void NVMainWindowController::deleteNotes(const QList<std::shared_ptr<NVNote>> &notes)
{
    // Nothing is removed unless the question is set and answers yes; an unset callback counts as a
    // refusal.
    const auto notesVault = m_vaultManager ? m_vaultManager->notesVault() : nullptr;
    if (notes.isEmpty() || !notesVault || !m_questions.deletingNotes || !m_questions.deletingNotes(notes.size()))
        return;
    notesVault->removeNotes(notes);
}

void NVMainWindowController::addNote()
{
    const auto notesVault = m_vaultManager ? m_vaultManager->notesVault() : nullptr;
    if (!notesVault)
        return;
    // A search would hide the new note, which is then neither selected nor ready for its title.
    discardSearchIfNeeded();
    // The category is null when the selected row stands for no note category; the vault is handed
    // that null as it is.
    const auto note = notesVault->addNoteWithTitle(localized("Untitled Note"), selectedNoteCategory());
    // By now the note may already be in the vault: leaving here gives up selecting it, not adding
    // it.
    if (!note || !m_contentModel || !m_notesVaultSelected)
        return;
    // The list learns of the note on a later turn of the main loop when the vault tells it from its own queue:
    // the row is selected once it is there.
    // (as inserted rows, or as a list read again when its order changes).
    if (selectNoteRow(note))
        return;
    // Both connections sit in one shared pair, made before the handler that captures it, so that
    // whichever signal finds the note first can cut both.
    auto connections = std::make_shared<std::pair<QMetaObject::Connection, QMetaObject::Connection>>();
    // The weak pointer keeps the wait from holding a deleted note alive. The handler stays
    // connected while the note exists but is not listed, and ends once it is selected or gone.
    const auto trySelect = [this, connections, weak = std::weak_ptr<NVNote>(note)] {
        const auto listed = weak.lock();
        if (!listed || selectNoteRow(listed)) {
            disconnect(connections->first);
            disconnect(connections->second);
        }
    };
    connections->first = connect(m_contentModel, &QAbstractItemModel::rowsInserted, this, trySelect);
    connections->second = connect(m_contentModel, &QAbstractItemModel::modelReset, this, trySelect);
}

// Looks for the very same object, not an equal title, and returns false when the notes are not
// shown or the note is not listed yet, which addNote() takes as a sign to wait.
bool NVMainWindowController::selectNoteRow(const std::shared_ptr<NVNote> &note)
{
    if (!m_contentModel || !m_notesVaultSelected)
        return false;
    for (int row = 0; row < m_contentModel->rowCount(); ++row) {
        if (m_contentModel->objectAt(row) == note) {
            selectRowsAlone(m_ui->notesTable, { row });
            m_ui->notesTable->scrollTo(m_contentModel->index(row, 0));
            // Focus comes after the selection, which shows the note in the editor through
            // followNotesList(). With the whole title selected, typing replaces the placeholder.
            m_ui->noteTitleField->setFocus();
            m_ui->noteTitleField->selectAll();
            return true;
        }
    }
    return false;
}

// ---- notes editor ----

void NVMainWindowController::followNotesList()
{
    if (m_notesVaultSelected && m_contentModel) {
        // The connection belongs to the selection model the table has now. Setting another model
        // on the table creates a new selection model, so this has to run again after such a
        // change.
        connect(m_ui->notesTable->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &NVMainWindowController::showSelectedNote);
        // A reset clears the selection without a notice.
        connect(m_contentModel, &QAbstractItemModel::modelReset, this, &NVMainWindowController::showSelectedNote);
        // This signal comes after the rows have gone, so selectedNotes() reads the shortened list.
        connect(m_contentModel, &QAbstractItemModel::rowsRemoved, this, &NVMainWindowController::showSelectedNote);
    }
    // Brings the editor in line at once, without waiting for the first signal, also when the notes
    // are not shown.
    showSelectedNote();
}

void NVMainWindowController::showSelectedNote()
{
    if (!m_notesEditController)
        return;
    const auto notes = selectedNotes();
    // The editor takes exactly one note; with none or several selected it is given null.
    m_notesEditController->showNote(notes.size() == 1 ? notes.first() : nullptr);
}

void NVMainWindowController::commitEditing()
{
    if (m_notesEditController)
        m_notesEditController->commitEditing();
}
