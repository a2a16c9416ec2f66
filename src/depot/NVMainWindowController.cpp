/*
 * Runs the depot window: a source list of groups on one side and, beside it, the files or the
 * notes of the selected row. A selection in the source list decides which of the two tables is
 * shown, gives it a new content model and stores the choice. Commands from menus, switches and
 * double clicks collect objects from that model and pass them to the hide manager, a vault or the
 * file manager. Rows of the source list are counted as they are shown, so their numbers shift when
 * a group is collapsed. loadContents() must run before the commands have anything to act on.
 */
#include "NVMainWindowController.h"

#include "KTRightTitleBarButton.h"
#include "NVDepotDropView.h"
#include "NVItemCellView.h"
#include "NVNewCategoryReflector.h"
#include "NVNotesEditController.h"
#include "NVOverallCategory.h"
#include "NVSourceListItemsModel.h"
#include "NVSourceListModel.h"
#include "NVSwitchButton.h"
#include "NVTagsReflector.h"
#include "NVVaultReflector.h"
#include "foundation/KTLocalizationHelper.h"
#include "foundation/WindowAdditions.h"
#include "hiding/NVAddRemoveItemsWorker.h"
#include "hiding/NVHideManager.h"
#include "hiding/NVHideOperation.h"
#include "hiding/NVPasswordLockManager.h"
#include "hiding/NVPreferences.h"
#include "hiding/NVShellServices.h"
#include "notes/NVNote.h"
#include "notes/NVNoteCategory.h"
#include "notes/NVNotesVault.h"
#include "platform/core/Format.h"
#include "platform/system/FileManagerReveal.h"
#include "platform/system/StringTable.h"
#include "platform/system/UserDefaults.h"
#include "vault/KeyedArchive.h"
#include "vault/NVCategory.h"
#include "vault/NVItem.h"
#include "vault/NVTag.h"
#include "vault/NVVault.h"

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
#include <QVBoxLayout>

#include <cmath>

namespace {

// The names under which the window's state is stored between runs. Changing one leaves the value
// stored under the old name unread.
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

QString localized(const char *key)
{
    return platform::localizedString(QString::fromLatin1(key));
}

// A localized format with one `%@`, filled once.
QString localizedFormat(const char *key, const QString &argument)
{
    // The translated text itself serves as the format, so every translation of such a key has to
    // keep its single placeholder.
    return platform::format(localized(key).toUtf8().constData(), argument);
}

// Works for an invalid index too: that has no model, the cast gives null and the answer is false.
bool isNewGroupRow(const QModelIndex &index)
{
    const auto *model = qobject_cast<const NVSourceListModel *>(index.model());
    return model && std::dynamic_pointer_cast<NVNewCategoryReflector>(model->nodeForIndex(index)) != nullptr;
}

// Row heights of the source list: member rows 24, the notes header 40, other headers 28. The new-group row, whose
// title is empty, shows its add button as a dimmed "+ Add Group"; a click on the row makes the group.
class SourceListDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        if (!isNewGroupRow(index))
            return;
        // The base class sets this flag only when the row has display data. Without it the style
        // would leave out the text assigned below.
        option->features |= QStyleOptionViewItem::HasDisplay;
        option->text = QStringLiteral("+  ") + localized("Add Group");
        const QColor dimmed = option->palette.color(QPalette::PlaceholderText);
        option->palette.setColor(QPalette::Text, dimmed);
        option->palette.setColor(QPalette::WindowText, dimmed);
    }

public:
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // The base size supplies the width; only the height is replaced. Because the heights
        // differ by row, windowDidLoad() turns uniform row heights off.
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
    // Rows 2 and 5 become an NSIndexSet object whose NSIndexes field is the list 2, 5.
    // rowsOfArchive() reads the same two names, so both functions have to change together. A
    // failed encoding yields an empty byte array.
    QVariantList indexes;
    for (int row : rows)
        indexes << qlonglong(row);
    KeyedArchive::Object set { QStringLiteral("NSIndexSet"), { { QStringLiteral("NSIndexes"), indexes } } };
    return KeyedArchive::encode(QVariant::fromValue(set)).value_or(QByteArray());
}

// The reverse of archiveOfRows(). Data that does not decode, or that holds an object of another
// class, gives an empty list. The numbers are not checked against a table here: selectRowsAlone()
// drops those out of range.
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
    // The selection model promises no order, while the archive and the commands work with
    // ascending rows.
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Replaces the whole selection in one call, so listeners hear one change and not one per row. Rows
// outside the model are skipped: with 4 rows, a stored 2 and 7 select row 2 alone. When no wanted
// row is left, the selection ends up empty.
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

QString smartForm(const char *word, qsizetype count)
{
    return KTLocalizationHelper::sharedInstance().smartFormFromString(QString::fromLatin1(word), quint64(count));
}

// Keeps the order of `rows` and leaves out objects that are not of type T, so the result can be
// shorter than the list of rows.
template <typename T>
QList<std::shared_ptr<T>> objectsOfRows(const NVSourceListItemsModel *model, const QList<int> &rows)
{
    QList<std::shared_ptr<T>> objects;
    if (!model)
        return objects;
    for (int row : rows) {
        if (auto object = std::dynamic_pointer_cast<T>(model->objectAt(row)))
            objects << object;
    }
    return objects;
}

// The menu items of the menu that holds `item`.
QList<QAction *> siblingsOf(const QAction *item)
{
    for (QObject *object : item->associatedObjects()) {
        if (auto *menu = qobject_cast<QMenu *>(object))
            return menu->actions();
    }
    return {};
}

// Looks through the first menu that holds `item`. An action without a "tag" property reads as 0,
// which is why the separators that are looked up this way are given tags of their own.
QAction *siblingWithTag(const QAction *item, int tag)
{
    for (QAction *sibling : siblingsOf(item)) {
        if (sibling->property("tag").toInt() == tag)
            return sibling;
    }
    return nullptr;
}

} // namespace

NVMainWindowController::NVMainWindowController(QObject *parent)
    : QObject(parent)
    , m_reveal([](const QStringList &paths) {
        // The file manager selects the paths, or opens their folders; when neither can be started the user hears
        // why nothing appeared.
        platform::FileManagerReveal::sharedInstance().revealPaths(
            paths, [paths](platform::FileManagerReveal::Outcome outcome) {
                if (outcome != platform::FileManagerReveal::Outcome::Failed)
                    return;
                // A single path is named in the message by its file name; several paths share a
                // general text.
                const QString message = paths.size() == 1
                    ? localizedFormat("Nivello could not show \"%@\": no file manager answered and no program that "
                                      "opens folders (xdg-open) is installed.",
                        QFileInfo(paths.first()).fileName())
                    : localized("Nivello could not show the items: no file manager answered and no program that opens "
                                "folders (xdg-open) is installed.");
                NVShellServices::alerts()->presentError(message);
            });
    })
{ }

NVMainWindowController::~NVMainWindowController()
{
    // The note being typed is written before its editor's widgets go.
    commitEditing();
    // The manager holds a raw pointer to this listener, so it is taken out of the list before the
    // window and its models go. The flag is raised in loadContents(), so a controller that never
    // loaded has nothing to unregister.
    if (m_registered && m_vaultManager)
        m_vaultManager->unregisterListener(this);
    if (m_window) {
        // The filters go first: the window's children send events while they are destroyed, when the form's
        // pointers no longer lead to live widgets.
        m_window->removeEventFilter(this);
        m_ui->notesTable->viewport()->removeEventFilter(this);
        m_ui->notesSplitView->disconnect(this);
        delete m_window;
    }
}

// Builds the window on first use. The window and its form are both set before windowDidLoad()
// runs, so code called from there that asks for window() gets the existing one back and does not
// build a second.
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
    // The view gets its selection model from setModel(), so this connection can only be made after
    // the model is set.
    connect(outline->selectionModel(), &QItemSelectionModel::selectionChanged, this,
        &NVMainWindowController::outlineViewSelectionDidChange);
    // A click on a group header folds or unfolds it, and a click on the new-group row adds a
    // group. Clicks on the other member rows need no handling here, as they arrive through the
    // selection.
    connect(outline, &QTreeView::clicked, this, [this](const QModelIndex &index) {
        if (!index.parent().isValid())
            expandCategoryAction(rowOfIndex(index));
        else if (isNewGroupRow(index))
            addNewGroup(rowOfIndex(index));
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

    buildMenus();
    loadDropViews();
    adjustWindowBounds();
    // Made last, since it needs the form's note fields. Until then showSelectedNote() and
    // commitEditing() find a null pointer and do nothing.
    m_notesEditController = new NVNotesEditController(m_ui->noteTitleField, m_ui->noteTextView, this);
}

// Each command carries two properties that validateMenuItem() reads: the tag picks a family of
// commands, the name picks the rule within it. popUpMenu() takes an entry without a name, such as
// a separator, for one that needs no validation.
QAction *NVMainWindowController::addMenuItem(
    QMenu *menu, const QString &title, const char *command, int tag, std::function<void()> action)
{
    QAction *item = menu->addAction(title);
    item->setProperty("menuAction", QString::fromLatin1(command));
    item->setProperty("tag", tag);
    if (action)
        connect(item, &QAction::triggered, this, std::move(action));
    return item;
}

// Builds the three context menus once. The actions are bound to no row: they read m_clickedRow
// when triggered, and popUpMenu() sets it just before the menu opens.
void NVMainWindowController::buildMenus()
{
    m_itemsMenu = new QMenu(m_window);
    addMenuItem(m_itemsMenu, localized("Hide Item"), "hideMenuAction", 1002, [this] { hideMenuAction(); });
    addMenuItem(m_itemsMenu, localized("Unhide Item"), "unhideMenuAction", 1003, [this] { unhideMenuAction(); });
    addMenuItem(m_itemsMenu, localized("Cancel"), "cancelMenuAction", 1004, [this] { cancelMenuAction(); });
    m_itemsMenu->addSeparator()->setProperty("tag", 1020);
    addMenuItem(
        m_itemsMenu, localized("Show in Finder"), "showInFinderMenuAction", 1006, [this] { showInFinderMenuAction(); });
    addMenuItem(
        m_itemsMenu, localized("Remove from List"), "dontHideItemAction", 1001, [this] { dontHideItemAction(); });

    m_notesMenu = new QMenu(m_window);
    addMenuItem(m_notesMenu, localized("New Note"), "createNewNoteFromMenu", 980, [this] { createNewNoteFromMenu(); });
    addMenuItem(m_notesMenu, localized("Delete"), "deleteNoteFromMenu", 981, [this] { deleteNoteFromMenu(); });

    m_groupsMenu = new QMenu(m_window);
    addMenuItem(m_groupsMenu, localized("New Group"), "addNewGroupFromMenu", 990,
        [this] { addNewGroupFromMenu(m_clickedRow); });
    m_groupsMenu->addSeparator()->setProperty("tag", 991);
    addMenuItem(m_groupsMenu, localized("Hide All Items in Group"), "hideAllInGroupAction", 992,
        [this] { hideAllInGroupAction(m_clickedRow); });
    m_groupsMenu->addSeparator()->setProperty("tag", 994);
    addMenuItem(m_groupsMenu, localized("Rename Group"), "renameGroupAction", 995,
        [this] { renameGroupByIndex(m_clickedRow); });
    addMenuItem(
        m_groupsMenu, localized("Delete Group"), "removeGroupAction", 996, [this] { removeGroupAtRow(m_clickedRow); });

    for (QAbstractItemView *view :
        std::initializer_list<QAbstractItemView *> { m_ui->contentsTable, m_ui->notesTable, m_ui->categoriesTable }) {
        view->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(view, &QWidget::customContextMenuRequested, this, [this, view](const QPoint &position) {
            QMenu *menu = view == m_ui->contentsTable ? m_itemsMenu
                : view == m_ui->notesTable            ? m_notesMenu
                                                      : m_groupsMenu;
            popUpMenu(menu, view, position);
        });
    }
    // A double click below the last note adds a note; the table reports double clicks on rows only.
    m_ui->notesTable->viewport()->installEventFilter(this);
}

// Records the clicked row, validates the commands for it and then opens the menu. The categories
// table counts in shown rows and the two others in model rows; a click beside the rows gives -1.
// Validation has to follow the assignment, because the rules look at m_clickedRow.
void NVMainWindowController::popUpMenu(QMenu *menu, QAbstractItemView *view, const QPoint &position)
{
    const QModelIndex index = view->indexAt(position);
    m_clickedRow = view == m_ui->categoriesTable ? rowOfIndex(index) : (index.isValid() ? index.row() : -1);
    for (QAction *item : menu->actions()) {
        if (!item->property("menuAction").toString().isEmpty())
            validateMenuItem(item);
    }
    menu->exec(view->viewport()->mapToGlobal(position));
    // exec() blocks until the menu closes, and a chosen action runs before it returns. Clearing
    // the row earlier would leave that action without its target.
    m_clickedRow = -1;
}

// Gives the window back its stored size, provided a centre was stored as well. Only the size is
// applied, as the stored rectangle has its origin at 0, 0; an empty or unreadable rectangle leaves
// the size from the form.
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
    if (m_ui && watched == m_ui->notesTable->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        const QModelIndex index = m_ui->notesTable->indexAt(static_cast<QMouseEvent *>(event)->position().toPoint());
        doubleClickNotesAction(index.isValid() ? index.row() : -1);
        // Below the rows the list would take the double click for a press there, which clears its selection
        // (now the new note's), and the release that follows would clear it again.
        if (!index.isValid())
            return true;
    }
    // A resize counts only while the window is visible. The one that adjustWindowBounds() makes
    // during set-up, before the window is shown, is therefore not written back as if the user had
    // made it.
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
    // The centre as the gate window computes it, so that both windows share one place; of the client area, as
    // windows are placed by it.
    const QPointF centre = WindowAdditions::centreOfPlace(m_window->geometry(), WindowAdditions::screenFlip());
    // The centre is stored as a rectangle of zero size, so it goes through the same text form as
    // the window bounds.
    defaults().setObject(WindowAdditions::stringFromRect(QRectF(centre, QSizeF(0, 0))), kGateWindowCenterPosition);
}

void NVMainWindowController::windowDidEndLiveResize()
{
    // A resize moves the centre too. It also makes sure that both keys exist, since
    // adjustWindowBounds() ignores a size without a centre.
    windowDidMove();
    // The client area's size, which adjustWindowBounds() gives back.
    const QSizeF size = m_window->size();
    defaults().setObject(WindowAdditions::stringFromRect(QRectF(QPointF(0, 0), size)), kDepotWindowBounds);
}

// Fills the source list and brings back the stored selection. The window comes first, as the steps
// below use its tables and the list model. The order matters from there on: groups, expansion, a
// default row, then the stored state, because row numbers exist only for rows that are expanded.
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
    // The tags group goes behind the file vaults and in front of the notes group. The mount and
    // unmount handlers work out their positions by counting back from the end, so they rely on
    // this order.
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
    // Collapsed straight on the view and not through expandCategoryAction(), which would write the
    // preference again.
    if (m_tagsReflectorMounted && !NVPreferences::sharedInstance().isTagsGroupVisible())
        m_ui->categoriesTable->collapse(tagsTreeNode());

    // Row 0 is the header of the first group, so row 1 is that group's first member. It stands
    // when restoreUserState() finds nothing it can use.
    selectRow(1);
    replaceContentViewWith(m_ui->filesView);
    // Raised after the default selection, since a save made for that one would replace the indexes
    // that restoreUserState() is about to read.
    m_shouldSaveSelection = true;
    restoreUserState();
}

// ---- source list ----

QList<std::shared_ptr<NVSourceListNode>> NVMainWindowController::vaultReflectorsArray() const
{
    return m_sourceList ? m_sourceList->groups() : QList<std::shared_ptr<NVSourceListNode>>();
}

// Lists the rows as the user sees them: each header, followed by its members when it is expanded.
// Two expanded groups of 2 and 3 members give rows 0 to 6, with the second header at 3. Once the
// first is collapsed that header is row 1, so a row number should not be kept across a change of
// expansion.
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

// Gives -1 for an invalid index and also for a member of a collapsed group, which is not in the
// shown list.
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

// A row that is out of range or cannot be selected leaves the selection as it is. Otherwise the
// change is announced before this returns: outlineViewSelectionDidChange() has by then replaced
// the content model. Selecting the row that is already selected announces nothing.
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

// Null when nothing is selected, and also when the selected row belongs to a group that is not a
// vault, such as the tags.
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

// Finds the shown row of the group's first member by comparing nodes. The result is -1 for a null
// group, for one without members and for a collapsed one, whose members have no row.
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

// Leaves the selection alone when it already lies in this vault, so a category picked there is not
// swapped for the first row. A vault that is not in the list changes nothing.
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

// Relies on the notes group being the last one. The check on that group keeps a list without notes
// from selecting a file vault instead.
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

// Toggles a header; a member row or an invalid row is ignored. For the tags group the new state is
// stored as well, and loadContents() applies it on the next start.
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

// The central step after a change of selection. The notes flag is settled first because
// showContentsOfRow() picks its table by it, and saving comes last so that it stores the selection
// of the table now shown. m_tagsVaultSelected is true for anything outside a vault, which includes
// no selection at all.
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

// Swaps the files page and the notes page, and does nothing when the kind stays the same. Dragged
// files are accepted only while the files page is up. The divider is placed after the notes page
// becomes current.
void NVMainWindowController::setNotesVaultSelected(bool selected)
{
    if (selected == m_notesVaultSelected)
        return;
    m_notesVaultSelected = selected;
    if (selected) {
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

// ---- contents of the selected row ----

void NVMainWindowController::showContentsOfRow(const std::shared_ptr<NVSourceListNode> &row)
{
    // The old model is kept in hand until both tables have let go of it, and is deleted only then.
    // Its connections end with it, so the ones below are made anew for each model. Those on a
    // selection model have to come after setModel(), which gives the table a new one.
    NVSourceListItemsModel *old = m_contentModel;
    m_contentModel = row ? new NVSourceListItemsModel(row, this) : nullptr;
    QTableView *shown = m_notesVaultSelected ? m_ui->notesTable : m_ui->contentsTable;
    QTableView *other = m_notesVaultSelected ? m_ui->contentsTable : m_ui->notesTable;
    other->setModel(nullptr);
    shown->setModel(m_contentModel);
    delete old;
    if (m_contentModel) {
        // A list read again (its order changed, or it was out of step) keeps the rows that were selected, by
        // what they show; before the notes editor hears of the reset, so a note being edited stays shown.
        auto kept = std::make_shared<QList<std::weak_ptr<platform::Observable>>>();
        connect(m_contentModel, &QAbstractItemModel::modelAboutToBeReset, this, [this, shown, kept] {
            // Row numbers lose their meaning in a reset, so the objects are remembered instead.
            // The pointers are weak: an object that is deleted meanwhile is not kept alive by the
            // list.
            kept->clear();
            for (int row : selectedRowsOf(shown))
                kept->append(m_contentModel->objectAt(row));
        });
        // setModel() connected the table's own reset handling earlier, and slots run in the order
        // of connection. The table has therefore already dropped its selection when this one puts
        // the surviving rows back.
        connect(m_contentModel, &QAbstractItemModel::modelReset, this, [this, shown, kept] {
            QList<int> rows;
            for (int row = 0; row < m_contentModel->rowCount(); ++row) {
                const auto object = m_contentModel->objectAt(row);
                for (const auto &selected : std::as_const(*kept)) {
                    if (selected.lock() == object) {
                        rows << row;
                        break;
                    }
                }
            }
            if (!rows.isEmpty())
                selectRowsAlone(shown, rows);
        });
    }
    // Has to stay below the two connections above, as its own reset slot reads the selection they
    // restore. It also runs without a model, so that the editor lets go of the previous note.
    followNotesList();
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
    // The table discards its row widgets in a reset, so all rows need new cells, not just those
    // that changed.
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
    // For an empty list the last row is -1 and the loop in installCells() does not run.
    installCells(0, m_contentModel->rowCount() - 1);
}

// Puts a live cell on each row from `first` to `last`. A row that already has one is skipped, so
// its switch is kept and overlapping calls do no harm.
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
        // The table takes the cell over as a child and deletes it with the row, so no pointer to
        // it is kept here.
        m_ui->contentsTable->setIndexWidget(index, cell);
    }
}

QTableView *NVMainWindowController::currentTable() const
{
    return m_notesVaultSelected ? m_ui->notesTable : m_ui->contentsTable;
}

// Null on the notes page, without a model, and for a row that carries no cell.
NVSwitchButton *NVMainWindowController::switchAtRow(int row) const
{
    if (!m_contentModel || m_notesVaultSelected)
        return nullptr;
    auto *cell = qobject_cast<NVItemCellView *>(m_ui->contentsTable->indexWidget(m_contentModel->index(row, 0)));
    return cell ? cell->processButton() : nullptr;
}

// The items in table order. Rows that are not files are left out, so on the notes page the result
// is empty and the commands for all rows have nothing to work on.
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
    // Climbs from the switch to the cell around it, because the cell knows the item. This holds
    // even if widgets are later placed between the two.
    NVItemCellView *cell = nullptr;
    for (QWidget *widget = sender; widget && !cell; widget = widget->parentWidget())
        cell = qobject_cast<NVItemCellView *>(widget);
    const auto item = cell ? cell->objectValue() : nullptr;
    if (!item || !m_hideManager)
        return;
    // A switch pressed while work is running or queued means cancel. Only an idle item is turned
    // around, according to its present state.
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

// The same decision as switcherAction(), for callers without a switch: the item goes to the hide
// manager as a batch of one and no request sender is given.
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

// Unhides one item, through its switch when there is one, and then shows it in the file manager if
// the preference asks for that. The state is tested again in the completion: after a cancelled or
// failed run the item is still hidden and there is nothing to show.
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

// Does nothing for a null item or one without an operation.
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

// A visible item is shown in the file manager at once; a hidden one is unhidden first. The row is
// checked against the model because the number comes from outside.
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
    // The selection is stored as two positions: the group within the list and the member within
    // the group. Unlike a shown row, these do not depend on which groups are collapsed. If there
    // is no member with a group, both become the not-found value, which restoreUserState() rejects
    // as out of range.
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
    // Files and notes have separate keys, so a visit to one page does not overwrite the rows
    // remembered for the other.
    const QTableView *table = m_notesVaultSelected ? m_ui->notesTable : m_ui->contentsTable;
    defaults().setObject(
        archiveOfRows(selectedRowsOf(table)), m_notesVaultSelected ? kLastSavedNotesIndexes : kLastSavedFilesIndexes);
}

// Turns the stored positions back into a shown row and then selects the stored table rows. A
// position that no longer fits leaves the present selection as it is, since groups and categories
// can have gone since it was stored.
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
    // The members of an expanded group stand in consecutive rows. With the first at row 4 and a
    // stored category 2, row 6 is selected. This call also fills the table, so the table rows can
    // be selected only afterwards.
    selectRow(firstRow + int(catIndex));
    if (!saved.isNull())
        selectRowsAlone(currentTable(), rowsOfArchive(saved));
}

// Without a stored width the splitter keeps the sizes from the form.
void NVMainWindowController::restoreSplitView()
{
    if (!defaults().objectForKey(kNotesListWidth).isValid())
        return;
    QSplitter *split = m_ui->notesSplitView;
    const int first = int(defaults().doubleForKey(kNotesListWidth));
    // Before the page has been laid out its width can be 0, and the size hint stands in for it. A
    // stored 200 of 700 gives 200 and 500; a stored 800 of 700 gives 800 and 0, never a negative
    // size.
    const int total = split->width() > 0 ? split->width() : split->sizeHint().width();
    split->setSizes({ first, std::max(0, total - first) });
}

// ---- vault manager listener ----

bool NVMainWindowController::isOwnManager(const NVVaultManager *manager) const
{
    // Messages of another manager, or ones that come before loadContents() has set the manager,
    // are ignored by all four handlers below.
    return manager && m_vaultManager && manager == m_vaultManager.get() && m_sourceList;
}

// Adds the vault behind the other file vaults by counting back over the notes group and, when
// mounted, the tags group. With two vaults, tags and notes the count is 4 and the new group goes
// to position 2, where the tags stood.
void NVMainWindowController::vaultManagerDidMountVault(NVVaultManager *manager, const std::shared_ptr<NVVault> &vault)
{
    if (!isOwnManager(manager) || !vault)
        return;
    const int count = int(vaultReflectorsArray().size());
    const int index = std::max(0, count - (m_tagsReflectorMounted ? 2 : 1));
    m_sourceList->insertGroup(index, NVVaultReflector::vaultReflectorFromVault(vault));
    expandAll();
    // The flag serves once: the next vault to be mounted is selected and later ones leave the
    // selection alone.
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
        // Has to be found out before the group is removed, since it is read from the selection
        // that goes with the group.
        const bool wasSelected = selectedVault() == reflector;
        // The selection that vanishes with the group is not stored; the primary vault's first row replaces it.
        const bool saving = m_shouldSaveSelection;
        if (wasSelected)
            m_shouldSaveSelection = false;
        m_sourceList->removeGroupAt(index);
        expandAll();
        // Put back before the replacement is selected, so that the new selection is stored in the
        // normal way.
        m_shouldSaveSelection = saving;
        if (wasSelected) {
            const auto primary = m_vaultManager->defaultVault();
            selectVaultIfNeeded(primary);
            // The default vault may not be in the list. The first group's first member then takes
            // its place, so the window does not stay without a selection.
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
    // One before the end, in front of the notes group: with two vaults and notes, 3 - 1 gives
    // position 2. The flag tested above keeps a second announcement from adding the group twice.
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
    // The reverse of mounting: with two vaults, tags and notes, 4 - 2 gives position 2. The type
    // is checked before removal, so a vault standing there is not taken out by mistake.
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

// ---- clicked rows ----

QList<std::shared_ptr<NVItem>> NVMainWindowController::clickedItemsArray() const
{
    if (!m_contentModel || m_notesVaultSelected || m_clickedRow < 0 || m_clickedRow >= m_contentModel->rowCount())
        return {};
    // A click inside the selection means the whole selection, a click outside it means that row
    // alone. With rows 2 and 4 selected, a click on 4 gives both and a click on 7 gives only 7;
    // the selection itself is not changed.
    const QList<int> selected = selectedRowsOf(m_ui->contentsTable);
    return objectsOfRows<NVItem>(
        m_contentModel, selected.contains(m_clickedRow) ? selected : QList<int> { m_clickedRow });
}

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
    // Looks at the first clicked item only. This fits the menu, where validateItemCommand() shows
    // the entry just for a single running item.
    const auto items = clickedItemsArray();
    if (!items.isEmpty() && items.first()->hideOperation()->isExecuting())
        cancelItemProcessing(items.first());
}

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

void NVMainWindowController::removeItemsFromList(const QList<std::shared_ptr<NVItem>> &items)
{
    // Without a question to ask, nothing is removed: a missing callback counts as a refusal. It is
    // given the number of items.
    if (items.isEmpty() || !m_questions.deletingItems || !m_questions.deletingItems(items.size()))
        return;
    // Hidden items are unhidden first; only those that come back leave their vaults.
    NVAddRemoveItemsWorker::create()->removeItems(items);
}

void NVMainWindowController::removeItemAction()
{
    // The keyboard focus decides what is removed: the selected group when the source list has it,
    // otherwise the selected notes or items of the current page.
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

// ---- notes ----

void NVMainWindowController::doubleClickNotesAction(int row)
{
    // Only a double click below the rows adds a note, and eventFilter() reports that as -1. On a
    // row it does nothing here.
    if (!m_contentModel || row < 0 || row >= m_contentModel->rowCount())
        addNote();
}

// Goes to the notes group first, because addNote() takes the category from the selected row and
// selects the new note only while the notes page is up. When a notes row is already selected it
// stays, and so does its category.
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
    // The question comes last in the condition, so the user is asked only when there is something
    // to delete and a vault to delete it from.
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
    const auto note = notesVault->addNoteWithTitle(localized("Untitled Note"), selectedNoteCategory());
    if (!note || !m_contentModel || !m_notesVaultSelected)
        return;
    // The list learns of the note on a later turn of the main loop when the vault tells it from its own queue:
    // the row is selected once it is there.
    // (as inserted rows, or as a list read again when its order changes).
    if (selectNoteRow(note))
        return;
    // The slot has to cut its own two connections, which do not exist yet when it is made. It
    // therefore shares this pair, which is filled in just after.
    auto connections = std::make_shared<std::pair<QMetaObject::Connection, QMetaObject::Connection>>();
    const auto trySelect = [this, connections, weak = std::weak_ptr<NVNote>(note)] {
        // The note is held weakly: if it is deleted before it reaches the list, the waiting ends
        // at the next change. Otherwise the slot stays connected until the row is found or the
        // model is deleted.
        const auto listed = weak.lock();
        if (!listed || selectNoteRow(listed)) {
            disconnect(connections->first);
            disconnect(connections->second);
        }
    };
    connections->first = connect(m_contentModel, &QAbstractItemModel::rowsInserted, this, trySelect);
    connections->second = connect(m_contentModel, &QAbstractItemModel::modelReset, this, trySelect);
}

// Selects the note and puts the cursor in its title with all the text marked, so typing replaces
// the placeholder title. Returns false while the list does not hold the note yet, which tells
// addNote() to wait.
bool NVMainWindowController::selectNoteRow(const std::shared_ptr<NVNote> &note)
{
    if (!m_contentModel || !m_notesVaultSelected)
        return false;
    for (int row = 0; row < m_contentModel->rowCount(); ++row) {
        if (m_contentModel->objectAt(row) == note) {
            selectRowsAlone(m_ui->notesTable, { row });
            m_ui->notesTable->scrollTo(m_contentModel->index(row, 0));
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
    // Connected anew for each content model, as the table's selection model changes with it.
    // Called for the files page, it makes no connections.
    if (m_notesVaultSelected && m_contentModel) {
        connect(m_ui->notesTable->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &NVMainWindowController::showSelectedNote);
        // A reset clears the selection without a notice.
        connect(m_contentModel, &QAbstractItemModel::modelReset, this, &NVMainWindowController::showSelectedNote);
        connect(m_contentModel, &QAbstractItemModel::rowsRemoved, this, &NVMainWindowController::showSelectedNote);
    }
    // Also needed on the files page: selectedNotes() is empty there, so the editor is told to show
    // nothing.
    showSelectedNote();
}

void NVMainWindowController::showSelectedNote()
{
    if (!m_notesEditController)
        return;
    const auto notes = selectedNotes();
    // The editor works on one note. With none or several selected it gets null, so typed text
    // cannot end up in an arbitrary note of a selection.
    m_notesEditController->showNote(notes.size() == 1 ? notes.first() : nullptr);
}

void NVMainWindowController::commitEditing()
{
    if (m_notesEditController)
        m_notesEditController->commitEditing();
}

// ---- groups ----

bool NVMainWindowController::addCategoryWithTitle(const QString &title, const std::shared_ptr<NVSourceListNode> &group)
{
    // The type of the vault behind the group decides where the category is made. A group without a
    // vault, such as the tags, gives false, and the callers then neither select nor rename a row.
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
        if (const auto fileCategory = std::dynamic_pointer_cast<NVCategory>(object))
            files->removeCategory(fileCategory);
    } else if (const auto notes = std::dynamic_pointer_cast<NVNotesVault>(vault)) {
        if (const auto noteCategory = std::dynamic_pointer_cast<NVNoteCategory>(object))
            notes->removeCategory(noteCategory);
    }
    // The removed row may have been the selected one, so the selection goes to the group's first
    // member.
    selectAllFilesGroupOfVault(group.get());
}

// Adds a group from the new-group row itself. The parent is looked up before the insertion, while
// `row` still points at that row.
void NVMainWindowController::addNewGroup(int row)
{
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
    // Read after the addition. The last member of an expanded group stands at header + size, so
    // this is the row just above it. With the header at 0 and 4 members the new group is at 3, in
    // front of the new-group row at 4.
    const int newRow = rowOfIndex(parent) + int(group->categories().size()) - 1;
    selectRow(newRow);
    renameGroupByIndex(newRow);
}

// Opens the name editor on the row. The row is passed by value, which matters for the menu
// command: m_clickedRow is back at -1 when the queued call runs. The index is looked up again at
// that point, and a row that cannot be edited is left alone.
void NVMainWindowController::renameGroupByIndex(int row)
{
    // On the next turn of the event loop, as the selection settles first.
    QMetaObject::invokeMethod(
        this,
        [this, row] {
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
    // Headers have no parent group and some rows stand for no object; neither can be removed.
    if (!category || !group || !category->representedObject())
        return;
    // An empty category goes without a question, as nothing in it could be lost.
    const auto items = category->items();
    if (items.isEmpty()) {
        removeCategory(category, group);
        return;
    }
    const auto &ask = group->isNotesVault() ? m_questions.deletingNotesCategory : m_questions.deletingCategory;
    // 0 removes the category alone, 1 removes its contents as well, and anything else leaves all
    // as it is. An absent question counts as -1 and so removes nothing.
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
            // Notes need no unhiding, so they and their category go at once, in this order, while
            // the list of notes is still at hand.
            notes->removeNotes(toRemove);
            removeCategory(category, group);
            return;
        }
        const auto vault = std::dynamic_pointer_cast<NVVault>(reflector->vault());
        if (!vault || !m_hideManager)
            return;
        QList<std::shared_ptr<NVItem>> files;
        for (const auto &object : items) {
            if (auto item = std::dynamic_pointer_cast<NVItem>(object))
                files << item;
        }
        // The batch ends on a thread of the hide manager; the removal runs on the main thread.
        m_hideManager->unhideItems(files, [alive = std::weak_ptr<int>(m_alive), this, files, vault, category, group] {
            NVSourceListNode::onMainThread(alive, [this, files, vault, category, group] {
                // Judged after the batch, item by item: one that is still hidden, waiting or
                // executing stays in the vault, so a file that did not come back is not lost from
                // the list. The category is removed in either case.
                QList<std::shared_ptr<NVItem>> back;
                for (const auto &item : files) {
                    const auto operation = item->hideOperation();
                    if (!item->isHidden() && !operation->isWaiting() && !operation->isExecuting())
                        back << item;
                }
                vault->removeItemsInArray(back);
                removeCategory(category, group);
            });
        });
    }
}

// Works on the row's own items whether or not it is selected, which lets the menu act on a row
// other than the one shown.
void NVMainWindowController::hideAllInGroupAction(int row)
{
    const auto node = nodeAtRow(row);
    if (!node || !m_hideManager)
        return;
    QList<std::shared_ptr<NVItem>> items;
    for (const auto &object : node->items()) {
        if (auto item = std::dynamic_pointer_cast<NVItem>(object))
            items << item;
    }
    m_hideManager->hideItems(items);
}

void NVMainWindowController::lockAction(QWidget *sender)
{
    if (sender)
        sender->setEnabled(false);
    NVPasswordLockManager::sharedInstance().setLocked(true);
}

// The bar is built on the first call; later calls only exchange the menu, its icon and its
// tooltip. A null menu clears all three and leaves the button in place.
void NVMainWindowController::setPrimaryMenu(QMenu *menu)
{
    window();
    if (!m_primaryMenuButton) {
        // A top bar above the contents: their layout moves, with its widgets, into a body below the bar.
        auto *body = new QWidget(m_window);
        // A widget can have only one layout. The old one has to move to the body before the window
        // can take the new column, which Qt would otherwise refuse to install.
        body->setLayout(m_window->layout());
        auto *column = new QVBoxLayout(m_window);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        auto *bar = new QHBoxLayout;
        bar->setContentsMargins(8, 4, 8, 4);
        bar->addStretch();
        m_primaryMenuButton = new KTRightTitleBarButton(m_window);
        m_primaryMenuButton->setObjectName(QStringLiteral("primaryMenuButton"));
        m_primaryMenuButton->setFocusPolicy(Qt::NoFocus);
        m_primaryMenuButton->setFixedSize(28, 24);
        bar->addWidget(m_primaryMenuButton);
        column->addLayout(bar);
        column->addWidget(body, 1);
    }
    m_primaryMenuButton->setIcon(menu ? menu->icon() : QIcon());
    m_primaryMenuButton->setToolTip(menu ? menu->title() : QString());
    m_primaryMenuButton->setMenu(menu);
}

// ---- menu validation ----

bool NVMainWindowController::validateMenuItem(QAction *item)
{
    if (!item || !m_ui)
        return false;
    // The tests below run from the highest range down, so each tag falls into the first range it
    // reaches: 1002 is a clicked-item command, 995 a group command and 981 a note command. A new
    // tag has to be chosen with these limits in mind.
    const int tag = item->property("tag").toInt();
    const QString command = item->property("menuAction").toString();
    bool enabled = true;
    if (tag >= 1020) {
        enabled = true;
    } else if (tag >= 1010) {
        if (command == QLatin1String("hideSelectedAction") || command == QLatin1String("unhideSelectedAction")
            || command == QLatin1String("removeSelectedAction"))
            enabled = !selectedItems().isEmpty();
    } else if (tag >= 1001) {
        QList<std::shared_ptr<NVItem>> items;
        // This tag stands for the selection and not for a clicked row. It counts only while the
        // items table has the focus; otherwise the list stays empty and is validated as such.
        if (tag == 1005) {
            if (m_ui->contentsTable->hasFocus())
                items = selectedItems();
        } else {
            items = clickedItemsArray();
        }
        enabled = validateItemCommand(item, command, items);
    } else if (tag >= 990) {
        enabled = validateGroupCommand(item, command);
    } else if (tag >= 980) {
        if (command == QLatin1String("deleteNoteFromMenu")) {
            const qsizetype count = clickedNotesArray().size();
            item->setText(count < 2 ? localized("Delete")
                                    : localizedFormat("Delete %@",
                                        KTLocalizationHelper::sharedInstance().pluralFormFromString(
                                            QStringLiteral("Note"), quint64(count))));
            enabled = count > 0;
        }
    } else if (command == QLatin1String("removeItemAction")) {
        // The one command follows the focus, as removeItemAction() does, and its title names what
        // would go. Without focus in one of the three tables it is disabled.
        if (m_ui->categoriesTable->hasFocus()) {
            item->setText(localized("Delete Group"));
            const auto node = selectedNode();
            enabled = node && !std::dynamic_pointer_cast<NVOverallCategory>(node)
                && !std::dynamic_pointer_cast<NVTag>(node->representedObject());
        } else if (m_ui->contentsTable->hasFocus()) {
            const qsizetype count = selectedItems().size();
            item->setText(localizedFormat("Unhide %@ and Remove from List", smartForm("Item", count)));
            enabled = count > 0;
        } else if (m_ui->notesTable->hasFocus()) {
            const qsizetype count = selectedNotes().size();
            item->setText(localizedFormat("Delete %@", smartForm("Note", count)));
            enabled = count > 0;
        } else {
            enabled = false;
        }
    }
    item->setEnabled(enabled);
    return enabled;
}

bool NVMainWindowController::validateItemCommand(
    QAction *item, const QString &command, const QList<std::shared_ptr<NVItem>> &items) const
{
    // With no items both flags below stay true, so the rules test for the empty list first.
    const bool none = items.isEmpty();
    bool noneHidden = true;
    bool allHidden = true;
    bool someRunning = false;
    for (const auto &candidate : items) {
        // A running item is between two states and does not count for either. With one running and
        // one hidden item, noneHidden is false and allHidden true, so the unhide command is shown
        // and the hide command is not.
        if (candidate->hideOperation()->isExecuting()) {
            someRunning = true;
            continue;
        }
        noneHidden = noneHidden && !candidate->isHidden();
        allHidden = allHidden && candidate->isHidden();
    }
    const bool singleRunning = someRunning && items.size() == 1;
    const QString noun = smartForm("Item", items.size());

    if (command == QLatin1String("cancelMenuAction")) {
        // This command is shown or hidden and never greyed, hence the constant result.
        item->setVisible(!none && singleRunning);
        return true;
    }
    if (command == QLatin1String("dontHideItemAction")) {
        if (none) {
            item->setText(localized("Remove from List"));
            return false;
        }
        item->setText(noneHidden ? localizedFormat("Remove %@ From List", noun)
                                 : localizedFormat("Unhide %@ and Remove from List", noun));
        return true;
    }
    if (command == QLatin1String("hideMenuAction") || command == QLatin1String("hideItemMainMenuAction")) {
        item->setText(none ? localized("Hide Item") : localizedFormat("Hide %@", noun));
        // Hidden when it would change nothing or when the single item is busy. For an empty list
        // it stays visible but disabled, so the menu keeps its usual entries. The unhide command
        // mirrors this.
        item->setVisible(none || !(singleRunning || allHidden));
        return !none;
    }
    if (command == QLatin1String("unhideMenuAction") || command == QLatin1String("unhideItemMainMenuAction")) {
        item->setText(none ? localized("Unhide Item") : localizedFormat("Unhide %@", noun));
        item->setVisible(none || !(singleRunning || noneHidden));
        return !none;
    }
    if (command == QLatin1String("showInFinderMenuAction")) {
        item->setText(items.size() < 2 ? localized("Show in Finder") : localizedFormat("Show %@ in Finder", noun));
        // A hidden item among the chosen ones disables the command for all of them. The same goes
        // for a single item that is still running.
        return !none && noneHidden && !singleRunning;
    }
    return !none;
}

bool NVMainWindowController::validateGroupCommand(QAction *item, const QString &command) const
{
    const QModelIndex index = indexAtRow(m_clickedRow);
    const auto node = m_sourceList->nodeForIndex(index);
    const bool isTag = node && std::dynamic_pointer_cast<NVTag>(node->representedObject());
    if (command == QLatin1String("renameGroupAction") || command == QLatin1String("removeGroupAction")) {
        // Tags and the overall category can be neither renamed nor removed. The separator above
        // these two commands follows them, so no loose line is left at the end of the menu.
        const bool hidden = isTag || std::dynamic_pointer_cast<NVOverallCategory>(node);
        item->setVisible(!hidden);
        if (QAction *separator = siblingWithTag(item, 994))
            separator->setVisible(!hidden);
    } else if (command == QLatin1String("addNewGroupFromMenu")) {
        item->setVisible(!isTag);
        if (isTag) {
            QAction *tagged990 = siblingWithTag(item, 990);
            if (QAction *tagged991 = siblingWithTag(item, 991); tagged991 && tagged990)
                tagged991->setVisible(!tagged990->isVisible());
        }
    } else if (command == QLatin1String("hideAllInGroupAction")) {
        // popUpMenu() validates in menu order, so this comes after the add command, and for a row
        // inside a group its choice for separator 991 is the one that stands. Notes cannot be
        // hidden, so in their group both the command and the separator disappear.
        const auto group = m_sourceList->nodeForIndex(index.parent());
        if (group) {
            item->setVisible(!group->isNotesVault());
            if (QAction *tagged991 = siblingWithTag(item, 991))
                tagged991->setVisible(!group->isNotesVault());
        }
    }
    return true;
}
