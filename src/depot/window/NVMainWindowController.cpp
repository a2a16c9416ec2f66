// The depot window controller: the window and its menus, the contents it loads, accessors, the lock command and
// the validation of menu items. Its other concerns are in the NVMainWindowController*.cpp files beside it.
#include "NVMainWindowController.h"
#include "NVMainWindowControllerShared.h"

#include "NVMainWindow.h"
#include "depot/activity/NVActivityController.h"
#include "depot/controls/KTRightTitleBarButton.h"
#include "depot/dragdrop/NVDepotDropView.h"
#include "depot/items/NVItemCellView.h"
#include "depot/notes/NVNotesEditController.h"
#include "depot/sorting/NVSortingController.h"
#include "depot/sourcelist/NVDisclosuretrianglelessOutlineView.h"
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
#include <QScrollBar>
#include <QSplitter>
#include <QTableView>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>

#include <cmath>

using namespace nvdepotwindow;

NVMainWindowController::NVMainWindowController(QObject *parent)
    : QObject(parent)
    , m_reveal([](const QStringList &paths) {
        // The file manager selects the paths, or opens their folders; when neither can be started the user hears
        // why nothing appeared.
        platform::FileManagerReveal::sharedInstance().revealPaths(
            paths, [paths](platform::FileManagerReveal::Outcome outcome) {
                // The handler holds its own copy of the paths, so it can still name the file if
                // the outcome comes after the call has returned.
                if (outcome != platform::FileManagerReveal::Outcome::Failed)
                    return;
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

// The order matters: the typed note and the user state are saved while the widgets still live,
// then the vault manager stops calling this listener, and the window is deleted last.
NVMainWindowController::~NVMainWindowController()
{
    // The note being typed is written before its editor's widgets go.
    commitEditing();
    saveUserStateNow();
    // loadContents() sets m_registered, so a controller that never loaded its contents has nothing
    // to take back.
    if (m_registered && m_vaultManager)
        m_vaultManager->unregisterListener(this);
    if (m_window) {
        // The filters go first: the window's children send events while they are destroyed, when the form's
        // pointers no longer lead to live widgets.
        m_window->removeEventFilter(this);
        m_ui->notesTable->viewport()->removeEventFilter(this);
        m_ui->contentsTable->viewport()->removeEventFilter(this);
        // Scroll bar and splitter signals lead back to this object's handlers, which use the form,
        // so they are cut along with the filters.
        m_ui->contentsTable->verticalScrollBar()->disconnect(this);
        m_ui->notesSplitView->disconnect(this);
        delete m_window;
    }
}

// Builds the window on the first call and returns the same one afterwards. m_window and m_ui are
// both set before windowDidLoad() runs, because it uses them. The window stays unshown until
// showWindow().
QWidget *NVMainWindowController::window()
{
    if (!m_window) {
        m_window = new NVMainWindow;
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

// Runs once, from window(). It wires the form and prepares the lists without any vault data, which
// loadContents() brings in later.
void NVMainWindowController::windowDidLoad()
{
    // The window writes its place once it settles; the gate opens where the depot window was, and the depot
    // window comes back at its size.
    mainWindow()->setPlaceKeys({ kGateWindowCenterPosition }, kDepotWindowBounds);

    m_sourceList = new NVSourceListModel(this);
    QTreeView *outline = m_ui->categoriesTable;
    outline->setModel(m_sourceList);
    outline->setUniformRowHeights(false);
    // The view has a selection model for this list only after setModel(); setting another model
    // would replace it and lose this connection.
    connect(outline->selectionModel(), &QItemSelectionModel::selectionChanged, this,
        &NVMainWindowController::outlineViewSelectionDidChange);
    // Everything added to the list is shown expanded; only the user collapses groups.
    connect(m_sourceList, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex &parent) {
        // Only a new top-level row has an invalid parent. Rows added inside a group have a valid
        // one and leave the groups as the user set them.
        if (!parent.isValid())
            expandAll();
    });

    // Item rows are painted; only those on screen carry a live cell, following the scrolling and the size.
    loadItemRows();
    connect(m_ui->contentsTable->verticalScrollBar(), &QScrollBar::valueChanged, this,
        &NVMainWindowController::updateLiveCells);
    // Rows that come or go can change the bar's range while its value stays the same, so both
    // signals are needed.
    connect(m_ui->contentsTable->verticalScrollBar(), &QScrollBar::rangeChanged, this,
        &NVMainWindowController::updateLiveCells);
    m_ui->contentsTable->viewport()->installEventFilter(this);

    connect(m_ui->contentsTable, &QAbstractItemView::doubleClicked, this,
        [this](const QModelIndex &index) { doubleClickRowAction(index.row()); });
    connect(m_ui->notesSplitView, &QSplitter::splitterMoved, this, [this] {
        const QList<int> sizes = m_ui->notesSplitView->sizes();
        if (!sizes.isEmpty())
            defaults().setDouble(sizes.first(), kNotesListWidth);
    });

    buildMenus();
    loadListsBar();
    loadFrame();
    loadSourceListRows();
    loadDropViews();
    adjustWindowBounds();
    m_notesEditController = new NVNotesEditController(m_ui->noteTitleField, m_ui->noteTextView, this);
}

// The command name and the tag are stored as properties because validateMenuItem() later picks its
// rule from them. An empty action leaves the item without a handler from here; the item is
// returned either way.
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

// The tags must stay within the ranges validateMenuItem() tests: from 1001 for items, from 980 for
// notes and from 990 for groups. Separators carry a tag but no command, so they are not validated
// themselves; validateGroupCommand() finds 991 and 994 by tag to switch them along with the
// commands around them.
void NVMainWindowController::buildMenus()
{
    m_itemsMenu = new QMenu(m_window);
    addMenuItem(m_itemsMenu, localized("Hide Item"), "hideMenuAction", 1002, [this] { hideMenuAction(); });
    addMenuItem(m_itemsMenu, localized("Unhide Item"), "unhideMenuAction", 1003, [this] { unhideMenuAction(); });
    addMenuItem(m_itemsMenu, localized("Cancel"), "cancelMenuAction", 1004, [this] { cancelMenuAction(); });
    m_itemsMenu->addSeparator()->setProperty("tag", 1020);
    addMenuItem(
        m_itemsMenu, localized("Show in Finder"), "showInFinderMenuAction", 1006, [this] { showInFinderMenuAction(); });
    addMenuItem(m_itemsMenu, localized("Quick Look"), "quickLookMenuAction", 1007, [this] { quickLookMenuAction(); });
    addMenuItem(
        m_itemsMenu, localized("Remove from List"), "dontHideItemAction", 1001, [this] { dontHideItemAction(); });

    m_notesMenu = new QMenu(m_window);
    addMenuItem(m_notesMenu, localized("New Note"), "createNewNoteFromMenu", 980, [this] { createNewNoteFromMenu(); });
    addMenuItem(m_notesMenu, localized("Delete"), "deleteNoteFromMenu", 981, [this] { deleteNoteFromMenu(); });

    m_groupsMenu = new QMenu(m_window);
    // The group actions read m_clickedRow when they are chosen, not when the menu is built, so one
    // menu serves every row.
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
        std::initializer_list<QAbstractItemView *> { m_ui->contentsTable, m_ui->notesTable }) {
        view->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(view, &QWidget::customContextMenuRequested, this, [this, view](const QPoint &position) {
            popUpMenu(view == m_ui->contentsTable ? m_itemsMenu : m_notesMenu, view, position);
        });
    }
    // The source list offers its menu on data rows only.
    m_ui->categoriesTable->setMenu(m_groupsMenu);
    connect(m_ui->categoriesTable, &NVDisclosuretrianglelessOutlineView::menuRequested, this,
        [this](QMenu *menu, const QPoint &position) { popUpMenu(menu, m_ui->categoriesTable, position); });
    // A double click below the last note adds a note; the table reports double clicks on rows only.
    m_ui->notesTable->viewport()->installEventFilter(this);
}

// The row has to be stored before the validation, because validateGroupCommand() reads it, and
// must stay while exec() blocks, because the chosen action runs before exec() returns. Afterwards
// it goes back to -1, which stands for no row.
void NVMainWindowController::popUpMenu(QMenu *menu, QAbstractItemView *view, const QPoint &position)
{
    const QModelIndex index = view->indexAt(position);
    // In a tree row() counts only within its parent, so the source list needs rowOfIndex(). The
    // tables are flat and use row() directly, with -1 for the space below the last row.
    m_clickedRow = view == m_ui->categoriesTable ? rowOfIndex(index) : (index.isValid() ? index.row() : -1);
    for (QAction *item : menu->actions()) {
        if (!item->property("menuAction").toString().isEmpty())
            validateMenuItem(item);
    }
    // The position arrives in the viewport's coordinates. Mapping it through the view itself would
    // shift the menu by the view's frame and header.
    menu->exec(view->viewport()->mapToGlobal(position));
    m_clickedRow = -1;
}

// Restores the size only, not the position. If either key is absent, or the stored width or height
// is 0, the window keeps the size it has.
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
        // The action runs before the list sees the event. On a row the event then goes on to the
        // list as usual.
        doubleClickNotesAction(index.isValid() ? index.row() : -1);
        // Below the rows the list would take the double click for a press there, which clears its selection
        // (now the new note's), and the release that follows would clear it again.
        if (!index.isValid())
            return true;
    }
    // A larger viewport can bring rows into view without moving the scroll bar, whose signals
    // alone would miss them.
    if (m_ui && watched == m_ui->contentsTable->viewport() && event->type() == QEvent::Resize)
        updateLiveCells();
    return QObject::eventFilter(watched, event);
}

// Connects the built window to the vaults. window() comes first because the tables and the source
// list model exist only after it; the groups follow the vault manager they are read from, and the
// user's stored state comes last, when there are rows to apply it to.
void NVMainWindowController::loadContents()
{
    window();
    m_vaultManager = NVVaultManager::sharedPointer();
    m_vaultManager->registerListener(this);
    m_registered = true;
    m_hideManager = &NVHideManager::sharedInstance();
    m_sortingController->setupLastUsedSorting();
    m_activityController->setupWithHideManager(m_hideManager);

    // The list shows the groups in the order they are added here: vaults, then tags, then notes.
    QList<std::shared_ptr<NVSourceListNode>> groups;
    for (const auto &vault : m_vaultManager->vaults())
        groups << NVVaultReflector::vaultReflectorFromVault(vault);
    m_ui->contentsTable->clearSelection();
    if (m_vaultManager->hasTags()) {
        // The tags group is added only when a collector exists as well, and the collapse further
        // down relies on the flag set here.
        if (const auto collector = m_vaultManager->tagsCollector()) {
            groups << NVTagsReflector::tagsReflectorWithCollector(collector);
            m_tagsReflectorMounted = true;
        }
    }
    if (const auto notes = m_vaultManager->notesVault())
        groups << NVVaultReflector::vaultReflectorWithNoteVault(notes);
    m_sourceList->setGroups(groups);

    expandAll();
    // This has to follow expandAll(), which would open the group again.
    if (m_tagsReflectorMounted && !NVPreferences::sharedInstance().isTagsGroupVisible())
        m_ui->categoriesTable->collapse(tagsTreeNode());

    selectRow(1);
    replaceContentViewWith(m_ui->filesView);
    // The flag goes up after the default row is selected and before restoreUserState() runs, so
    // the default selection is made while the flag still has its earlier value.
    m_shouldSaveSelection = true;
    restoreUserState();
}

// ---- accessors ----

QTreeView *NVMainWindowController::categoriesTable() const
{
    // Null until window() has built the form. The four accessors below answer the same way, and
    // none of them builds it.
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

void NVMainWindowController::lockAction(QWidget *sender)
{
    // The control that sent the command is disabled first, so a second click cannot send it again.
    // A null sender simply locks.
    if (sender)
        sender->setEnabled(false);
    NVPasswordLockManager::sharedInstance().setLocked(true);
}

void NVMainWindowController::setPrimaryMenu(QMenu *menu)
{
    // Called for its effect, as the button needs the window for its parent. The button is made on
    // the first call only; later calls exchange its icon, tooltip and menu, and a null menu clears
    // all three.
    window();
    if (!m_primaryMenuButton) {
        m_primaryMenuButton = new KTRightTitleBarButton(m_window);
        m_primaryMenuButton->setObjectName(QStringLiteral("primaryMenuButton"));
        // A click here leaves the keyboard focus in the list the user was working in, and
        // validateMenuItem() judges some commands by which list has it.
        m_primaryMenuButton->setFocusPolicy(Qt::NoFocus);
        // The size is set before setupMenuButton(), which places the button by its present size.
        m_primaryMenuButton->setFixedSize(28, 24);
        if (NVMainWindow *frame = mainWindow())
            frame->setupMenuButton(m_primaryMenuButton);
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
    // An action without a tag reads as 0 and falls to the last branch. The ranges are tested from
    // the top down, so their order counts: 1003 fails the tests for 1020 and 1010 and is caught by
    // 1001, 995 is caught by 990, and 981 by 980.
    const int tag = item->property("tag").toInt();
    const QString command = item->property("menuAction").toString();
    bool enabled = true;
    if (tag >= 1020) {
        enabled = true;
    } else if (tag >= 1010) {
        // These three need a selection; any other command in this range stays enabled.
        if (command == QLatin1String("hideSelectedAction") || command == QLatin1String("unhideSelectedAction")
            || command == QLatin1String("removeSelectedAction"))
            enabled = !selectedItems().isEmpty();
    } else if (tag >= 1001) {
        QList<std::shared_ptr<NVItem>> items;
        // Tag 1005 acts on the selection, and only while the contents table has the focus. With
        // the focus elsewhere the list stays empty, and the command is judged as having no items.
        // The other tags of this range act on the clicked items.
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
            // No notes give a disabled "Delete", one note an enabled "Delete", and three notes
            // "Delete" followed by the plural form for 3.
            const qsizetype count = clickedNotesArray().size();
            item->setText(count < 2 ? localized("Delete")
                                    : localizedFormat("Delete %@",
                                        KTLocalizationHelper::sharedInstance().pluralFormFromString(
                                            QStringLiteral("Note"), quint64(count))));
            enabled = count > 0;
        }
    } else if (command == QLatin1String("removeItemAction")) {
        // One command serves three lists, and the focused one decides its text and what it needs.
        // With none of them focused it is disabled and keeps its last text.
        if (m_ui->categoriesTable->hasFocus()) {
            item->setText(localized("Delete Group"));
            const auto node = selectedNode();
            // A group can be deleted only if a node is selected that is neither an overall
            // category nor one standing for a tag.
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
    // The answer is also set on the action itself, so popUpMenu() can ignore the return value.
    item->setEnabled(enabled);
    return enabled;
}

bool NVMainWindowController::validateItemCommand(
    QAction *item, const QString &command, const QList<std::shared_ptr<NVItem>> &items) const
{
    // Sums the items up in flags that the commands below share. A running item counts as neither
    // hidden nor visible. With one visible, one hidden and one running item, noneHidden and
    // allHidden are both false, so Hide and Unhide both show, and Cancel does not, because there
    // are three items.
    const bool none = items.isEmpty();
    bool noneHidden = true;
    bool allHidden = true;
    bool someRunning = false;
    for (const auto &candidate : items) {
        if (candidate->hideOperation()->isExecuting()) {
            someRunning = true;
            continue;
        }
        noneHidden = noneHidden && !candidate->isHidden();
        allHidden = allHidden && candidate->isHidden();
    }
    // With a single running item the loop leaves noneHidden and allHidden at true, so the rules
    // below test this flag too: Cancel shows while Hide and Unhide go.
    const bool singleRunning = someRunning && items.size() == 1;
    const QString noun = smartForm("Item", items.size());

    if (command == QLatin1String("cancelMenuAction")) {
        item->setVisible(!none && singleRunning);
        return true;
    }
    if (command == QLatin1String("dontHideItemAction")) {
        if (none) {
            item->setText(localized("Remove from List"));
            return false;
        }
        // The text announces an unhide when one is due: two visible items give "Remove", and one
        // hidden item among them changes it to "Unhide" and "Remove".
        item->setText(noneHidden ? localizedFormat("Remove %@ From List", noun)
                                 : localizedFormat("Unhide %@ and Remove from List", noun));
        return true;
    }
    if (command == QLatin1String("hideMenuAction") || command == QLatin1String("hideItemMainMenuAction")) {
        item->setText(none ? localized("Hide Item") : localizedFormat("Hide %@", noun));
        // Without items the command stays in the menu, disabled. With items it disappears when
        // nothing is left to hide; the Unhide rule below mirrors this with noneHidden.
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
        // One hidden item among several is enough to disable the command.
        return !none && noneHidden && !singleRunning;
    }
    // Commands without a rule of their own, such as Quick Look, need just one item.
    return !none;
}

bool NVMainWindowController::validateGroupCommand(QAction *item, const QString &command) const
{
    const QModelIndex index = indexAtRow(m_clickedRow);
    const auto node = m_sourceList->nodeForIndex(index);
    const bool isTag = node && std::dynamic_pointer_cast<NVTag>(node->representedObject());
    if (command == QLatin1String("renameGroupAction") || command == QLatin1String("removeGroupAction")) {
        // Tags and overall categories can be neither renamed nor deleted here. The same actions
        // serve every opening of the menu, so their visibility is set both ways, and separator 994
        // goes with them.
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
        // The parent of the clicked row decides: under the notes vault the command disappears.
        // popUpMenu() validates the items in menu order, so this rule comes after the one for New
        // Group and has the last word on separator 991.
        const auto group = m_sourceList->nodeForIndex(index.parent());
        if (group) {
            item->setVisible(!group->isNotesVault());
            if (QAction *tagged991 = siblingWithTag(item, 991))
                tagged991->setVisible(!group->isNotesVault());
        }
    }
    // Group commands are shown or hidden instead of being greyed out, so each of them counts as
    // enabled.
    return true;
}
