#include "NVMainWindowController.h"

#include "NVCategoryNode.h"
#include "NVItemCellView.h"
#include "NVOverallCategory.h"
#include "NVSourceListItemsModel.h"
#include "NVSourceListModel.h"
#include "NVSwitchButton.h"
#include "NVTagsReflector.h"
#include "NVVaultReflector.h"
#include "foundation/DDLog.h"
#include "foundation/WindowAdditions.h"
#include "hiding/NVHideManager.h"
#include "hiding/NVHideOperation.h"
#include "hiding/NVPreferences.h"
#include "notes/NVNoteCategory.h"
#include "notes/NVNotesVault.h"
#include "platform/system/UserDefaults.h"
#include "vault/KeyedArchive.h"
#include "vault/NVCategory.h"
#include "vault/NVItem.h"
#include "vault/NVTag.h"
#include "vault/NVVault.h"

#include "ui_MainWindow.h"

#include <QDesktopServices>
#include <QEvent>
#include <QFileInfo>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTreeView>
#include <QUrl>

namespace {

const QString kSelectedVaultIndex = QStringLiteral("SelectedVaultIndex");
const QString kSelectedCatIndex = QStringLiteral("SelectedCatIndex");
const QString kLastSavedFilesIndexes = QStringLiteral("LastSavedFilesIndexes");
const QString kLastSavedNotesIndexes = QStringLiteral("LastSavedNotesIndexes");
const QString kNotesListWidth = QStringLiteral("NotesListWidth");
const QString kDepotWindowBounds = QStringLiteral("DepotWindowBounds");
const QString kGateWindowCenterPosition = QStringLiteral("GateWindowCenterPosition");
constexpr qint64 kNotFound = std::numeric_limits<qint64>::max(); // what "no selected row" stores

platform::UserDefaults &defaults()
{
    return platform::UserDefaults::standardUserDefaults();
}

// Row heights of the source list: member rows 24, the notes header 40, other headers 28.
class SourceListDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        if (index.parent().isValid())
            size.setHeight(24);
        else if (index.data(NVSourceListModel::IsNotesVaultRole).toBool())
            size.setHeight(40);
        else
            size.setHeight(28);
        return size;
    }
};

// The selected rows of a table as a keyed archive of an index set (the row numbers in ascending order).
QByteArray archiveOfRows(const QList<int> &rows)
{
    QVariantList indexes;
    for (int row : rows)
        indexes << qlonglong(row);
    KeyedArchive::Object set { QStringLiteral("NSIndexSet"), { { QStringLiteral("NSIndexes"), indexes } } };
    return KeyedArchive::encode(QVariant::fromValue(set)).value_or(QByteArray());
}

QList<int> rowsOfArchive(const QByteArray &data)
{
    QList<int> rows;
    const auto decoded = KeyedArchive::decode(data);
    if (!decoded || !decoded->canConvert<KeyedArchive::Object>())
        return rows;
    const auto set = decoded->value<KeyedArchive::Object>();
    if (set.className != QLatin1String("NSIndexSet"))
        return rows;
    for (const QVariant &index : set.fields.value(QStringLiteral("NSIndexes")).toList())
        rows << index.toInt();
    return rows;
}

QList<int> selectedRowsOf(const QTableView *table)
{
    QList<int> rows;
    if (!table->selectionModel())
        return rows;
    for (const QModelIndex &index : table->selectionModel()->selectedRows())
        rows << index.row();
    std::sort(rows.begin(), rows.end());
    return rows;
}

void selectRowsAlone(QTableView *table, const QList<int> &rows)
{
    QItemSelectionModel *selection = table->selectionModel();
    if (!selection || !table->model())
        return;
    QItemSelection wanted;
    for (int row : rows) {
        if (row >= 0 && row < table->model()->rowCount())
            wanted.select(table->model()->index(row, 0), table->model()->index(row, 0));
    }
    selection->select(wanted, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

} // namespace

NVMainWindowController::NVMainWindowController(QObject *parent)
    : QObject(parent)
    , m_reveal([](const QStringList &paths) {
        // The file manager opens the folders that hold the paths.
        QStringList folders;
        for (const QString &path : paths) {
            const QString folder = QFileInfo(path).absolutePath();
            if (!folders.contains(folder))
                folders << folder;
        }
        for (const QString &folder : std::as_const(folders))
            QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
    })
{ }

NVMainWindowController::~NVMainWindowController()
{
    if (m_registered && m_vaultManager)
        m_vaultManager->unregisterListener(this);
    if (m_window) {
        m_window->removeEventFilter(this);
        m_ui->notesSplitView->disconnect(this);
        delete m_window;
    }
}

QWidget *NVMainWindowController::window()
{
    if (!m_window) {
        m_window = new QWidget(nullptr, Qt::Window);
        m_ui = std::make_unique<Ui::MainWindow>();
        m_ui->setupUi(m_window);
        windowDidLoad();
    }
    return m_window;
}

void NVMainWindowController::showWindow()
{
    window()->show();
    m_window->raise();
    m_window->activateWindow();
}

void NVMainWindowController::windowDidLoad()
{
    m_window->installEventFilter(this);

    m_sourceList = new NVSourceListModel(this);
    QTreeView *outline = m_ui->categoriesTable;
    outline->setModel(m_sourceList);
    outline->setItemDelegate(new SourceListDelegate(outline));
    outline->setUniformRowHeights(false);
    connect(outline->selectionModel(), &QItemSelectionModel::selectionChanged, this,
        &NVMainWindowController::outlineViewSelectionDidChange);
    connect(outline, &QTreeView::clicked, this, [this](const QModelIndex &index) {
        if (!index.parent().isValid())
            expandCategoryAction(rowOfIndex(index));
    });
    // Everything added to the list is shown expanded; only the user collapses groups.
    connect(m_sourceList, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex &parent) {
        if (!parent.isValid())
            expandAll();
    });

    connect(m_ui->contentsTable, &QAbstractItemView::doubleClicked, this,
        [this](const QModelIndex &index) { doubleClickRowAction(index.row()); });
    connect(m_ui->notesSplitView, &QSplitter::splitterMoved, this, [this] {
        const QList<int> sizes = m_ui->notesSplitView->sizes();
        if (!sizes.isEmpty())
            defaults().setDouble(sizes.first(), kNotesListWidth);
    });

    adjustWindowBounds();
}

void NVMainWindowController::adjustWindowBounds()
{
    if (!defaults().objectForKey(kGateWindowCenterPosition).isValid()
        || !defaults().objectForKey(kDepotWindowBounds).isValid())
        return;
    const QRectF bounds = WindowAdditions::rectFromString(defaults().stringForKey(kDepotWindowBounds));
    if (bounds.width() > 0 && bounds.height() > 0)
        m_window->resize(bounds.size().toSize());
}

bool NVMainWindowController::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window) {
        // Qt reports no end of a live resize: every resize is stored, as is every move.
        if (event->type() == QEvent::Move)
            windowDidMove();
        else if (event->type() == QEvent::Resize && m_window->isVisible())
            windowDidEndLiveResize();
    }
    return QObject::eventFilter(watched, event);
}

void NVMainWindowController::windowDidMove()
{
    const QRectF frame = WindowAdditions::screenFlip().map(QRectF(m_window->frameGeometry()));
    defaults().setObject(
        WindowAdditions::stringFromRect(QRectF(frame.center(), QSizeF(0, 0))), kGateWindowCenterPosition);
}

void NVMainWindowController::windowDidEndLiveResize()
{
    windowDidMove();
    const QSizeF size = m_window->frameGeometry().size();
    defaults().setObject(WindowAdditions::stringFromRect(QRectF(QPointF(0, 0), size)), kDepotWindowBounds);
}

void NVMainWindowController::loadContents()
{
    window();
    m_vaultManager = NVVaultManager::sharedPointer();
    m_vaultManager->registerListener(this);
    m_registered = true;
    m_hideManager = &NVHideManager::sharedInstance();

    QList<std::shared_ptr<NVSourceListNode>> groups;
    for (const auto &vault : m_vaultManager->vaults())
        groups << NVVaultReflector::vaultReflectorFromVault(vault);
    m_ui->contentsTable->clearSelection();
    if (m_vaultManager->hasTags()) {
        if (const auto collector = m_vaultManager->tagsCollector()) {
            groups << NVTagsReflector::tagsReflectorWithCollector(collector);
            m_tagsReflectorMounted = true;
        }
    }
    if (const auto notes = m_vaultManager->notesVault())
        groups << NVVaultReflector::vaultReflectorWithNoteVault(notes);
    m_sourceList->setGroups(groups);

    expandAll();
    if (m_tagsReflectorMounted && !NVPreferences::sharedInstance().isTagsGroupVisible())
        m_ui->categoriesTable->collapse(tagsTreeNode());

    selectRow(1);
    replaceContentViewWith(m_ui->filesView);
    m_shouldSaveSelection = true;
    restoreUserState();
}

// ---- source list ----

QList<std::shared_ptr<NVSourceListNode>> NVMainWindowController::vaultReflectorsArray() const
{
    return m_sourceList ? m_sourceList->groups() : QList<std::shared_ptr<NVSourceListNode>>();
}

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
    return row >= 0 && row < shown.size() ? shown.at(row) : QModelIndex();
}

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
    if (!index.isValid() || !(m_sourceList->flags(index) & Qt::ItemIsSelectable))
        return;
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
    return m_sourceList->nodeForIndex(indexAtRow(row).parent());
}

std::shared_ptr<NVVaultReflector> NVMainWindowController::selectedVault() const
{
    return std::dynamic_pointer_cast<NVVaultReflector>(groupOfSelectedRow());
}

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
    const int row = allFilesCategoryIndexOfVault(group);
    if (row != -1)
        selectRow(row);
}

void NVMainWindowController::selectVaultIfNeeded(const std::shared_ptr<NVVault> &vault)
{
    if (!vault)
        return;
    const auto selected = selectedVault();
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
    if (!groups.isEmpty() && groups.last()->isNotesVault())
        selectAllFilesGroupOfVault(groups.last().get());
}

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
    if (!index.isValid() || index.parent().isValid())
        return;
    const bool wasExpanded = m_ui->categoriesTable->isExpanded(index);
    m_ui->categoriesTable->setExpanded(index, !wasExpanded);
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
    m_tagsVaultSelected = !vault;
    setNotesVaultSelected(vault && vault->isNotesVault());
    showContentsOfRow(selectedNode());
    if (m_shouldSaveSelection)
        saveSelectionWithCatIndex(selectedRow());
}

void NVMainWindowController::setNotesVaultSelected(bool selected)
{
    if (selected == m_notesVaultSelected)
        return;
    m_notesVaultSelected = selected;
    if (selected) {
        replaceContentViewWith(m_ui->notesView);
        restoreSplitView();
    } else {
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

// ---- contents of the selected row ----

void NVMainWindowController::showContentsOfRow(const std::shared_ptr<NVSourceListNode> &row)
{
    NVSourceListItemsModel *old = m_contentModel;
    m_contentModel = row ? new NVSourceListItemsModel(row, this) : nullptr;
    QTableView *shown = m_notesVaultSelected ? m_ui->notesTable : m_ui->contentsTable;
    QTableView *other = m_notesVaultSelected ? m_ui->contentsTable : m_ui->notesTable;
    other->setModel(nullptr);
    shown->setModel(m_contentModel);
    delete old;
    if (!m_contentModel)
        return;
    connect(shown->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (m_shouldSaveSelection)
            saveItemsTableSelection();
    });
    if (shown != m_ui->contentsTable)
        return;
    connect(m_contentModel, &QAbstractItemModel::rowsInserted, this,
        [this](const QModelIndex &, int first, int last) { installCells(first, last); });
    connect(m_contentModel, &QAbstractItemModel::modelReset, this,
        [this] { installCells(0, m_contentModel->rowCount() - 1); });
    connect(m_contentModel, &QAbstractItemModel::dataChanged, this,
        [this](const QModelIndex &topLeft, const QModelIndex &bottomRight) {
            for (int row = topLeft.row(); row <= bottomRight.row(); ++row) {
                const QModelIndex index = m_contentModel->index(row, 0);
                if (auto *cell = qobject_cast<NVItemCellView *>(m_ui->contentsTable->indexWidget(index)))
                    cell->titleField()->setText(index.data().toString());
            }
        });
    installCells(0, m_contentModel->rowCount() - 1);
}

void NVMainWindowController::installCells(int first, int last)
{
    for (int row = first; row <= last; ++row) {
        const QModelIndex index = m_contentModel->index(row, 0);
        if (m_ui->contentsTable->indexWidget(index))
            continue;
        const auto item = std::dynamic_pointer_cast<NVItem>(m_contentModel->objectAt(row));
        if (!item)
            continue;
        auto *cell = new NVItemCellView(item);
        cell->processButton()->setSwitcherAction([this](NVSwitchButton *sender) { switcherAction(sender); });
        m_ui->contentsTable->setIndexWidget(index, cell);
    }
}

QTableView *NVMainWindowController::currentTable() const
{
    return m_notesVaultSelected ? m_ui->notesTable : m_ui->contentsTable;
}

NVSwitchButton *NVMainWindowController::switchAtRow(int row) const
{
    if (!m_contentModel || m_notesVaultSelected)
        return nullptr;
    auto *cell = qobject_cast<NVItemCellView *>(m_ui->contentsTable->indexWidget(m_contentModel->index(row, 0)));
    return cell ? cell->processButton() : nullptr;
}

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
    for (QWidget *widget = sender; widget && !cell; widget = widget->parentWidget())
        cell = qobject_cast<NVItemCellView *>(widget);
    const auto item = cell ? cell->objectValue() : nullptr;
    if (!item || !m_hideManager)
        return;
    const auto operation = item->hideOperation();
    if (operation && (operation->isExecuting() || operation->isWaiting())) {
        cancelItemProcessing(item);
        return;
    }
    if (item->isHidden())
        unhide(item, sender);
    else
        m_hideManager->hideItem(item, sender->requestSender(), nullptr);
}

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

void NVMainWindowController::cancelAllOperations()
{
    if (m_hideManager)
        m_hideManager->cancel();
}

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
    defaults().setInteger(catIndex, kSelectedCatIndex);
    defaults().setInteger(vaultIndex, kSelectedVaultIndex);
    saveItemsTableSelection();
}

void NVMainWindowController::saveItemsTableSelection()
{
    const QTableView *table = m_notesVaultSelected ? m_ui->notesTable : m_ui->contentsTable;
    defaults().setObject(
        archiveOfRows(selectedRowsOf(table)), m_notesVaultSelected ? kLastSavedNotesIndexes : kLastSavedFilesIndexes);
}

void NVMainWindowController::restoreUserState()
{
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
    if (!saved.isNull())
        selectRowsAlone(currentTable(), rowsOfArchive(saved));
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

// ---- vault manager listener ----

bool NVMainWindowController::isOwnManager(const NVVaultManager *manager) const
{
    return manager && m_vaultManager && manager == m_vaultManager.get() && m_sourceList;
}

void NVMainWindowController::vaultManagerDidMountVault(NVVaultManager *manager, const std::shared_ptr<NVVault> &vault)
{
    if (!isOwnManager(manager) || !vault)
        return;
    const int count = int(vaultReflectorsArray().size());
    const int index = std::max(0, count - (m_tagsReflectorMounted ? 2 : 1));
    m_sourceList->insertGroup(index, NVVaultReflector::vaultReflectorFromVault(vault));
    expandAll();
    if (m_freshDriveMounted) {
        selectVaultIfNeeded(vault);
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
        if (!reflector || reflector->isNotesVault() || reflector->vault() != vault)
            continue;
        const bool wasSelected = selectedVault() == reflector;
        // The selection that vanishes with the group is not stored; the primary vault's first row replaces it.
        const bool saving = m_shouldSaveSelection;
        if (wasSelected)
            m_shouldSaveSelection = false;
        m_sourceList->removeGroupAt(index);
        expandAll();
        m_shouldSaveSelection = saving;
        if (wasSelected) {
            const auto primary = m_vaultManager->defaultVault();
            selectVaultIfNeeded(primary);
            if (selectedRow() == -1 && !vaultReflectorsArray().isEmpty())
                selectAllFilesGroupOfVault(vaultReflectorsArray().first().get());
        }
        return;
    }
}

void NVMainWindowController::vaultManagerDidMountTagsCollector(
    NVVaultManager *manager, const std::shared_ptr<NVTagsCollector> &collector)
{
    if (!isOwnManager(manager) || !collector || m_tagsReflectorMounted)
        return;
    const int index = std::max(0, int(vaultReflectorsArray().size()) - 1);
    m_sourceList->insertGroup(index, NVTagsReflector::tagsReflectorWithCollector(collector));
    expandAll();
    m_tagsReflectorMounted = true;
}

void NVMainWindowController::vaultManagerDidUnmountTagsCollector(
    NVVaultManager *manager, const std::shared_ptr<NVTagsCollector> &)
{
    if (!isOwnManager(manager) || !m_tagsReflectorMounted)
        return;
    const int index = int(vaultReflectorsArray().size()) - 2;
    if (index >= 0 && std::dynamic_pointer_cast<NVTagsReflector>(vaultReflectorsArray().at(index)))
        m_sourceList->removeGroupAt(index);
    expandAll();
    m_tagsReflectorMounted = false;
}

// ---- accessors ----

QTreeView *NVMainWindowController::categoriesTable() const
{
    return m_ui ? m_ui->categoriesTable : nullptr;
}

QTableView *NVMainWindowController::contentsTable() const
{
    return m_ui ? m_ui->contentsTable : nullptr;
}

QTableView *NVMainWindowController::notesTable() const
{
    return m_ui ? m_ui->notesTable : nullptr;
}

QWidget *NVMainWindowController::filesView() const
{
    return m_ui ? m_ui->filesView : nullptr;
}

QWidget *NVMainWindowController::notesView() const
{
    return m_ui ? m_ui->notesView : nullptr;
}
