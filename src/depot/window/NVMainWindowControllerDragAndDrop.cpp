// The depot window controller's drag and drop and its intake of files: the drop views over the window and the
// source list, drops on source-list rows, drags of item-table and notes-list rows, the open dialog and the files
// the application delegate hands over. Every intake ends in one NVAddRemoveItemsWorker that hides the files.
#include "NVMainWindowController.h"

#include "depot/dragdrop/LocalDragData.h"
#include "depot/dragdrop/NVDepotDropView.h"
#include "depot/dragdrop/NVDropFeedbackView.h"
#include "depot/sourcelist/NVDisclosuretrianglelessOutlineView.h"
#include "depot/sourcelist/NVNewCategoryReflector.h"
#include "depot/sourcelist/NVOverallCategory.h"
#include "depot/sourcelist/NVSourceListItemsModel.h"
#include "depot/sourcelist/NVSourceListModel.h"
#include "depot/sourcelist/NVVaultReflector.h"
#include "foundation/WindowAdditions.h"
#include "hiding/NVTagsCollector.h"
#include "hiding/intake/NVAddRemoveItemsWorker.h"
#include "notes/NVNote.h"
#include "notes/NVNoteCategory.h"
#include "notes/NVNotesVault.h"
#include "platform/core/FileSystemRepresentation.h"
#include "vault/NVVault.h"
#include "vault/groups/NVCategory.h"
#include "vault/groups/NVTag.h"
#include "vault/items/NVItem.h"

#include "ui_MainWindow.h"

#include <QDir>
#include <QFileInfo>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QItemSelectionModel>
#include <QSet>
#include <QTreeView>

#include <algorithm>
#include <utility>

#include <sys/stat.h>

namespace {

bool existsAsIs(const QString &path)
{
    struct stat info = {};
    return ::lstat(platform::fileSystemRepresentation(path).constData(), &info) == 0;
}

// Qt's own open dialog, choosing files and folders alike: a folder selected when the dialog is accepted is chosen
// rather than opened (a double click still opens it).
class AddFilesDialog final : public QFileDialog
{
public:
    explicit AddFilesDialog(QWidget *parent)
        : QFileDialog(parent)
    { }

    void accept() override
    {
        const QStringList files = selectedFiles();
        if (!files.isEmpty() && std::all_of(files.cbegin(), files.cend(), existsAsIs))
            QDialog::accept();
        else
            QFileDialog::accept(); // names that do not exist: the dialog says so
    }
};

// The source list's own drops, on the row under the pointer: file names, and rows of the item table or the notes
// list. A drag of one of these is taken for as long as it stays over the list, so that every row it passes is
// asked; other drags, and every drag while a modal window runs, are refused. The list's model-based drops never
// run.
class SourceListDropTarget final : public QObject
{
public:
    SourceListDropTarget(NVDisclosuretrianglelessOutlineView *outline, NVMainWindowController *controller)
        : QObject(outline->viewport())
        , m_outline(outline)
        , m_viewport(outline->viewport())
        , m_controller(controller)
    {
        m_viewport->setAcceptDrops(true);
        m_viewport->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != m_viewport)
            return false;
        switch (event->type()) {
        case QEvent::DragEnter: {
            auto *enter = static_cast<QDragEnterEvent *>(event);
            m_active = takes(enter->mimeData()) && !NVDepotDropView::applicationIsRunningModal();
            if (!m_active) {
                enter->ignore();
                return true;
            }
            const Qt::DropAction operation = operationAt(enter);
            if (operation != Qt::IgnoreAction)
                enter->setDropAction(operation);
            enter->accept();
            return true;
        }
        case QEvent::DragMove: {
            auto *move = static_cast<QDragMoveEvent *>(event);
            const Qt::DropAction operation = m_active ? operationAt(move) : Qt::IgnoreAction;
            const QRect row = m_outline->visualRect(m_outline->indexAt(move->position().toPoint()));
            if (operation == Qt::IgnoreAction) {
                move->ignore(row);
                m_outline->setDropTargetIndex({});
            } else {
                move->setDropAction(operation);
                move->accept(row);
                // The row the drop would go to is outlined.
                m_outline->setDropTargetIndex(m_outline->indexAt(move->position().toPoint()));
            }
            return true;
        }
        case QEvent::DragLeave:
            m_active = false;
            m_outline->setDropTargetIndex({});
            return true;
        case QEvent::Drop: {
            auto *drop = static_cast<QDropEvent *>(event);
            m_outline->setDropTargetIndex({});
            const bool active = std::exchange(m_active, false);
            const QModelIndex item = m_outline->indexAt(drop->position().toPoint());
            const Qt::DropAction operation = active ? operationAt(drop) : Qt::IgnoreAction;
            if (operation == Qt::IgnoreAction || !m_controller->outlineViewAcceptDrop(drop->mimeData(), item)) {
                drop->ignore();
                return true;
            }
            drop->setDropAction(operation);
            drop->accept();
            return true;
        }
        default:
            return false;
        }
    }

private:
    static bool takes(const QMimeData *data)
    {
        return !NVDepotDropView::fileNamesOf(data).isEmpty() || LocalDragData::fromMimeData(data);
    }

    Qt::DropAction operationAt(const QDropEvent *event) const
    {
        if (NVDepotDropView::applicationIsRunningModal())
            return Qt::IgnoreAction;
        return m_controller->outlineViewValidateDrop(
            event->mimeData(), m_outline->indexAt(event->position().toPoint()));
    }

    NVDisclosuretrianglelessOutlineView *const m_outline;
    QWidget *const m_viewport;
    NVMainWindowController *const m_controller;
    bool m_active = false;
};

} // namespace

void NVMainWindowController::loadDropViews()
{
    m_dropFeedbackView = new NVDropFeedbackView(m_window);
    m_dropFeedbackView->setItemLists({ m_ui->contentsTable, m_ui->notesTable });
    // Filters installed later run first: the drop view over the source list decides before the list itself.
    new SourceListDropTarget(m_ui->categoriesTable, this);
    m_depotDropView = new NVDepotDropView(m_window, false);
    m_catsDropView = new NVDepotDropView(m_ui->categoriesTable->viewport(), true);
    for (NVDepotDropView *view : { m_depotDropView.data(), m_catsDropView.data() }) {
        view->setFeedbackView(m_dropFeedbackView);
        view->setDropDelegate(this);
    }
    for (NVItemsTableView *table : { m_ui->contentsTable, m_ui->notesTable }) {
        table->setFeedbackView(m_dropFeedbackView);
        table->setDragDataSource(this);
    }
}

NVDepotDropView *NVMainWindowController::depotDropView() const
{
    return m_depotDropView;
}

NVDepotDropView *NVMainWindowController::catsDropView() const
{
    return m_catsDropView;
}

NVDropFeedbackView *NVMainWindowController::dropFeedbackView() const
{
    return m_dropFeedbackView;
}

std::shared_ptr<NVVault> NVMainWindowController::selectedFilesVault() const
{
    const auto group = selectedVault();
    return group ? std::dynamic_pointer_cast<NVVault>(group->vault()) : nullptr;
}

// ---- intake ----

void NVMainWindowController::addFiles(const QList<QUrl> &urls)
{
    discardSearchIfNeeded();
    if (m_dropFeedbackView && m_dropFeedbackView->isSomethingDragging())
        m_dropFeedbackView->removeDraggingHighlights();
    const auto worker = NVAddRemoveItemsWorker::create();
    QList<std::shared_ptr<NVItem>> added;
    if (m_tagsVaultSelected) {
        const auto node = selectedNode();
        const auto tag = node ? std::dynamic_pointer_cast<NVTag>(node->representedObject()) : nullptr;
        added = worker->addFilesURLs(urls, nullptr, nullptr, tag, true);
    } else {
        m_freshDriveMounted = true;
        added = worker->addFilesURLs(urls, selectedFilesVault(), selectedFileCategory(), nullptr, true);
    }
    selectAddedItems(added);
}

void NVMainWindowController::selectAddedItems(const QList<std::shared_ptr<NVItem>> &added)
{
    if (!m_contentModel || m_notesVaultSelected)
        return;
    for (const auto &item : added) {
        if (m_contentModel->rowOfObject(item.get()) != -1) {
            selectItemsAlone(added);
            return;
        }
    }
}

void NVMainWindowController::selectItemsAlone(const QList<std::shared_ptr<NVItem>> &items)
{
    if (!m_contentModel || m_notesVaultSelected)
        return;
    QSet<const platform::Observable *> wanted;
    for (const auto &item : items)
        wanted.insert(item.get());
    QItemSelection selection;
    int last = -1;
    for (int row = 0; row < m_contentModel->rowCount(); ++row) {
        if (!wanted.contains(m_contentModel->objectAt(row).get()))
            continue;
        const QModelIndex index = m_contentModel->index(row, 0);
        selection.select(index, index);
        last = row;
    }
    m_ui->contentsTable->selectionModel()->select(
        selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    if (last != -1)
        m_ui->contentsTable->scrollTo(m_contentModel->index(last, 0));
}

namespace {

// The folder "Add File…" chose from last in this process. Kept in memory only: the folders of hidden files are
// written nowhere.
QString &lastAddFilesFolder()
{
    static QString folder;
    return folder;
}

} // namespace

void NVMainWindowController::addFileAction()
{
    auto *dialog = new AddFilesDialog(window());
    // The folder chosen from last, else the home folder: never the folder the program was started from.
    const QString &last = lastAddFilesFolder();
    dialog->setDirectory(!last.isEmpty() && QFileInfo(last).isDir() ? last : QDir::homePath());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    // Qt's own dialog: the desktop's dialogs record the chosen files among the recently used ones, and cannot
    // choose files and folders at once.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setOption(QFileDialog::DontResolveSymlinks);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    connect(dialog, &QDialog::finished, this, [this, dialog](int result) {
        const QList<QUrl> urls = result == QDialog::Accepted ? dialog->selectedUrls() : QList<QUrl>();
        if (!urls.isEmpty())
            lastAddFilesFolder() = dialog->directory().absolutePath();
        // Qt stores the folders its dialog visited in its settings file when the dialog goes; the folders of files
        // about to be hidden must not stay there.
        dialog->setHistory({});
        dialog->setDirectory(QDir::homePath());
        if (!urls.isEmpty())
            QMetaObject::invokeMethod(
                this, [this, urls] { addFiles(urls); }, Qt::QueuedConnection);
    });
    WindowAdditions::placeFileDialog(dialog, window());
    dialog->open();
}

// ---- drop views ----

unsigned NVMainWindowController::validateDraggingPaths(const QStringList &paths)
{
    const QUrl url = typicalFileURLFromArray(paths);
    if (url.isEmpty())
        return 0;
    const auto target = vaultForFileURL(url, selectedFilesVault());
    if (!target)
        return 2;
    // While the drag hovers, the window shows the vault that will take the files.
    const auto group = groupOfSelectedRow();
    if (!(group && group->isNotesVault()) && group != target)
        selectAllFilesGroupOfVault(target.get());
    return 1;
}

void NVMainWindowController::processDroppedFiles(const QStringList &paths)
{
    discardSearchIfNeeded();
    m_freshDriveMounted = true;
    selectAddedItems(NVAddRemoveItemsWorker::create()->addFilesURLs(
        fileURLsFromPaths(paths), selectedFilesVault(), selectedFileCategory(), nullptr, true));
}

QUrl NVMainWindowController::typicalFileURLFromArray(const QStringList &paths)
{
    // Symbolic links are the only links here (there are no alias files); a path that cannot be read counts as
    // no link.
    for (const QString &path : paths) {
        if (path.isEmpty())
            continue;
        struct stat info = {};
        if (::lstat(platform::fileSystemRepresentation(path).constData(), &info) == 0 && S_ISLNK(info.st_mode))
            continue;
        return QUrl::fromLocalFile(path);
    }
    return {};
}

std::shared_ptr<NVVaultReflector> NVMainWindowController::vaultForFileURL(
    const QUrl &url, const std::shared_ptr<NVVault> &proposedVault) const
{
    if (url.isEmpty() || !m_vaultManager)
        return nullptr;
    const auto vault = m_vaultManager->vaultForItemAtURL(url, proposedVault, false);
    if (!vault)
        return nullptr;
    for (const auto &group : vaultReflectorsArray()) {
        const auto reflector = std::dynamic_pointer_cast<NVVaultReflector>(group);
        if (reflector && reflector->vault() == vault)
            return reflector;
    }
    return nullptr;
}

QList<QUrl> NVMainWindowController::fileURLsFromPaths(const QStringList &paths)
{
    QList<QUrl> urls;
    urls.reserve(paths.size());
    for (const QString &path : paths)
        urls << QUrl::fromLocalFile(path);
    return urls;
}

// ---- rows dragged inside the window ----

QList<std::shared_ptr<NVItem>> NVMainWindowController::draggedItems(const QMimeData *data) const
{
    QList<std::shared_ptr<NVItem>> items;
    const auto *drag = LocalDragData::fromMimeData(data);
    if (!drag || !drag->carriesItems() || !m_vaultManager)
        return items;
    // An item counts while it is still listed in a mounted vault, the one that held it when the drag started.
    const auto mounted = m_vaultManager->vaults();
    for (const auto &entry : drag->items()) {
        const auto item = entry.item.lock();
        const auto vault = entry.vault.lock();
        if (item && vault && !item->removed() && item->parentVault() == vault && mounted.contains(vault))
            items << item;
    }
    return items;
}

QList<std::shared_ptr<NVNote>> NVMainWindowController::draggedNotes(const QMimeData *data) const
{
    QList<std::shared_ptr<NVNote>> notes;
    const auto *drag = LocalDragData::fromMimeData(data);
    const auto notesVault = m_vaultManager ? m_vaultManager->notesVault() : nullptr;
    if (!drag || !drag->carriesNotes() || !notesVault)
        return notes;
    QSet<const NVNote *> listed;
    for (const auto &note : notesVault->items())
        listed.insert(note.get());
    for (const auto &entry : drag->notes()) {
        const auto note = entry.lock();
        if (note && listed.contains(note.get()))
            notes << note;
    }
    return notes;
}

QMimeData *NVMainWindowController::tableViewWriteRowsWithIndexes(NVItemsTableView *table, const QList<int> &rows)
{
    if (!m_ui || !m_contentModel)
        return nullptr;
    const bool items = table == m_ui->contentsTable && !m_notesVaultSelected;
    const bool notes = table == m_ui->notesTable && m_notesVaultSelected;
    if (!items && !notes)
        return nullptr;
    QList<std::shared_ptr<NVItem>> draggedItems;
    QList<std::shared_ptr<NVNote>> draggedNotes;
    for (int row : rows) {
        const auto object = row >= 0 && row < m_contentModel->rowCount() ? m_contentModel->objectAt(row) : nullptr;
        if (auto item = std::dynamic_pointer_cast<NVItem>(object))
            draggedItems << item;
        else if (auto note = std::dynamic_pointer_cast<NVNote>(object))
            draggedNotes << note;
    }
    return items ? LocalDragData::withItems(draggedItems) : LocalDragData::withNotes(draggedNotes);
}

Qt::DropAction NVMainWindowController::tableViewValidateDrop(NVItemsTableView *table, const QMimeData *data)
{
    const auto *drag = LocalDragData::fromMimeData(data);
    if (!drag || !m_ui)
        return Qt::IgnoreAction;
    if (table == m_ui->contentsTable && drag->carriesItems() && !m_notesVaultSelected)
        return Qt::MoveAction;
    if (table == m_ui->notesTable && drag->carriesNotes() && m_notesVaultSelected)
        return Qt::MoveAction;
    return Qt::IgnoreAction;
}

bool NVMainWindowController::tableViewAcceptDrop(NVItemsTableView *table, const QMimeData *data)
{
    if (tableViewValidateDrop(table, data) == Qt::IgnoreAction)
        return false;
    // Rows dropped on a table join the group it shows; on a list of no group ("All Files", a tag, "All Notes")
    // they leave their groups. Each item is moved by its own vault, and only into a group of that vault.
    if (table == m_ui->contentsTable) {
        const auto category = selectedFileCategory();
        for (const auto &item : draggedItems(data)) {
            const auto vault = item->parentVault();
            if (vault && item->category() != category && (!category || vault->categories().contains(category)))
                vault->moveItem(item, category);
        }
        return true;
    }
    const auto category = selectedNoteCategory();
    const auto notesVault = m_vaultManager ? m_vaultManager->notesVault() : nullptr;
    if (!notesVault)
        return true;
    for (const auto &note : draggedNotes(data)) {
        if (note->category() != category)
            notesVault->moveNote(note, category);
    }
    return true;
}

// ---- drops on the source list ----

Qt::DropAction NVMainWindowController::outlineViewValidateDrop(const QMimeData *data, const QModelIndex &item)
{
    if (!m_sourceList || !data || !item.isValid())
        return Qt::IgnoreAction;
    const auto node = m_sourceList->nodeForIndex(item);
    if (!node)
        return Qt::IgnoreAction;
    const auto parent = item.parent().isValid() ? m_sourceList->nodeForIndex(item.parent()) : nullptr;

    const QStringList names = NVDepotDropView::fileNamesOf(data);
    if (!names.isEmpty()) {
        // Only rows of the group of the vault that takes the files; the new-group row adds no files.
        const auto group = parent ? parent : node;
        const auto target = vaultForFileURL(typicalFileURLFromArray(names), selectedFilesVault());
        const bool takes = target && group == target && !std::dynamic_pointer_cast<NVNewCategoryReflector>(node);
        return takes ? Qt::CopyAction : Qt::IgnoreAction;
    }

    const auto *drag = LocalDragData::fromMimeData(data);
    if (!drag)
        return Qt::IgnoreAction;
    const auto object = node->representedObject();
    const bool overall = std::dynamic_pointer_cast<NVOverallCategory>(node) != nullptr;
    const auto parentGroup = std::dynamic_pointer_cast<NVVaultReflector>(parent);
    if (drag->carriesItems()) {
        if (std::dynamic_pointer_cast<NVTag>(object))
            return Qt::MoveAction;
        // The rows of the vault that held the first dragged item.
        const auto first = drag->items().isEmpty() ? nullptr : drag->items().first().vault.lock();
        const bool mounted = first && m_vaultManager && m_vaultManager->vaults().contains(first);
        if ((std::dynamic_pointer_cast<NVCategory>(object) || overall) && parentGroup && mounted
            && parentGroup->vault() == first)
            return Qt::MoveAction;
        return Qt::IgnoreAction;
    }
    if ((std::dynamic_pointer_cast<NVNoteCategory>(object) || overall) && parentGroup && parentGroup->isNotesVault())
        return Qt::MoveAction;
    return Qt::IgnoreAction;
}

bool NVMainWindowController::outlineViewAcceptDrop(const QMimeData *data, const QModelIndex &item)
{
    if (outlineViewValidateDrop(data, item) == Qt::IgnoreAction)
        return false;
    const auto node = m_sourceList->nodeForIndex(item);
    const auto parent = item.parent().isValid() ? m_sourceList->nodeForIndex(item.parent()) : nullptr;
    const auto object = node->representedObject();

    const QStringList names = NVDepotDropView::fileNamesOf(data);
    if (!names.isEmpty()) {
        const auto group = std::dynamic_pointer_cast<NVVaultReflector>(parent ? parent : node);
        discardSearchIfNeeded();
        m_freshDriveMounted = true;
        selectAddedItems(NVAddRemoveItemsWorker::create()->addFilesURLs(fileURLsFromPaths(names),
            std::dynamic_pointer_cast<NVVault>(group->vault()), std::dynamic_pointer_cast<NVCategory>(object), nullptr,
            true));
        return true;
    }

    if (LocalDragData::fromMimeData(data)->carriesItems()) {
        if (const auto tag = std::dynamic_pointer_cast<NVTag>(object)) {
            // A tag goes to every dragged item, whichever vault holds it.
            if (const auto collector = m_vaultManager->tagsCollector()) {
                for (const auto &dragged : draggedItems(data))
                    collector->addTag(tag, dragged);
            }
            return true;
        }
        // A group takes, and "All Files" frees, only the items of its own vault.
        const auto vault
            = std::dynamic_pointer_cast<NVVault>(std::static_pointer_cast<NVVaultReflector>(parent)->vault());
        const auto category = std::dynamic_pointer_cast<NVCategory>(object);
        for (const auto &dragged : draggedItems(data)) {
            if (vault && dragged->parentVault() == vault && dragged->category() != category)
                vault->moveItem(dragged, category);
        }
        return true;
    }

    const auto notesVault = m_vaultManager->notesVault();
    const auto category = std::dynamic_pointer_cast<NVNoteCategory>(object);
    for (const auto &note : draggedNotes(data)) {
        if (notesVault && note->category() != category)
            notesVault->moveNote(note, category);
    }
    return true;
}
