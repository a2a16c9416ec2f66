#pragma once

#include "DepotLayout.h"
#include "depot/controls/KTRightTitleBarButton.h"
#include "depot/dragdrop/NVDropViewDelegate.h"
#include "depot/items/NVContentArrayController.h"
#include "depot/items/NVItemsTableView.h"
#include "depot/preview/NVPreviewPanelProtocols.h"
#include "hiding/vaults/NVVaultManager.h"

#include <QList>
#include <QModelIndex>
#include <QObject>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>

class KTSortingPopUpButton;
class NVActivityController;
class NVCategory;
class NVDepotDropView;
class NVDropFeedbackView;
class NVHiddenCounterControl;
class NVHideManager;
class NVItem;
class NVMainWindow;
class NVNote;
class NVNoteCategory;
class NVNotesEditController;
class NVPreviewPanelController;
class NVSortingController;
class QTimer;
class NVSourceListItemsModel;
class NVSourceListModel;
class NVSourceListNode;
class NVSourceListRowCells;
class NVSwitchButton;
class NVTitleLockButton;
class NVVaultReflector;
class QAbstractItemView;
class QAction;
class QLineEdit;
class QMenu;
class QMimeData;
class QPoint;
class QTableView;
class QTreeView;
class QWidget;

namespace Ui {
class MainWindow;
}

// The depot window's controller: the source list on the left (one group per mounted vault, the tags group while
// tags exist, the secure-notes group last), the item table or the notes list on the right for the selected row,
// the switches that hide and unhide the items, and what the window remembers in the user defaults. It follows
// the vault manager's vaults and tags collector as its one listener. Made by the application delegate at every
// unlock, which then calls loadContents(); dropped at lock. Main thread.
//
// The application delegate makes one with the plain constructor, calls loadContents(), shows window() with
// showWindow() and wires its alerts into setQuestions(); dropping the controller closes the window.
//
// "Outline rows" count the rows the source list shows, from 0, headers included, children of collapsed groups
// left out.
//
// Drag and drop and the intake of files are in NVMainWindowControllerDragAndDrop.cpp.
class NVMainWindowController : public QObject,
                               public NVVaultManagerListener,
                               public NVDropViewDelegate,
                               public NVItemsTableDataSource,
                               public NVPreviewPanelDataSource,
                               public NVPreviewPanelDelegate
{
    Q_OBJECT

public:
    static constexpr int kLeftTableWidth = int(kNVLeftTableWidth);

    explicit NVMainWindowController(QObject *parent = nullptr);
    ~NVMainWindowController() override;

    // The window, built from its form on first use (which also applies the stored size).
    QWidget *window();
    void showWindow();
    // Builds the window's contents: the groups, the first selection and the stored user state. Called once.
    void loadContents();

    // ---- source list ----
    QList<std::shared_ptr<NVSourceListNode>> vaultReflectorsArray() const;
    bool isTagsReflectorMounted() const { return m_tagsReflectorMounted; }
    bool isTagsVaultSelected() const { return m_tagsVaultSelected; }
    bool isNotesVaultSelected() const { return m_notesVaultSelected; }
    void setNotesVaultSelected(bool selected);
    bool freshDriveMounted() const { return m_freshDriveMounted; }
    void setFreshDriveMounted(bool mounted) { m_freshDriveMounted = mounted; }

    // The selected row's group when it is a vault or the notes group; null for a tag row or no row.
    std::shared_ptr<NVVaultReflector> selectedVault() const;
    std::shared_ptr<NVCategory> selectedFileCategory() const;
    std::shared_ptr<NVNoteCategory> selectedNoteCategory() const;
    // The selected outline row; -1 for none.
    int selectedRow() const;
    std::shared_ptr<NVSourceListNode> nodeAtRow(int row) const;
    int numberOfRows() const;
    void selectRow(int row);
    // The outline row of the group's first member ("All Files", "All Notes"); -1 when no shown row holds it.
    int allFilesCategoryIndexOfVault(const NVSourceListNode *group) const;
    void selectAllFilesGroupOfVault(const NVSourceListNode *group);
    void selectVaultIfNeeded(const std::shared_ptr<NVVault> &vault);
    void selectNotesVault();
    // The tags group's index in the source list; invalid when there is none.
    QModelIndex tagsTreeNode() const;
    // The show/hide button of the group header at `row`: collapses or expands it; for the tags group the new
    // state is stored as the tags-group preference.
    void expandCategoryAction(int row);
    void expandAll();

    // ---- user state ----
    void restoreUserState();
    void saveSelectionWithCatIndex(int row);
    void saveItemsTableSelection();
    // Writes the selection held back by the two above (they write once the selection settles) and the window's
    // place when it waits to be written (NVMainWindow::storePlaceNow); also at lock and when the window goes.
    void saveUserStateNow();
    void restoreSplitView();
    // The notes view shows a note when there is one: the rows of `saved` (the stored selection), else the first.
    // A list still empty (its notes are read later) does so once its first rows have come.
    void selectStoredOrFirstNote(const QByteArray &saved);

    // ---- vault manager listener ----
    void vaultManagerDidMountVault(NVVaultManager *manager, const std::shared_ptr<NVVault> &vault) override;
    void vaultManagerDidUnmountVault(NVVaultManager *manager, const std::shared_ptr<NVVault> &vault) override;
    void vaultManagerDidMountTagsCollector(
        NVVaultManager *manager, const std::shared_ptr<NVTagsCollector> &collector) override;
    void vaultManagerDidUnmountTagsCollector(
        NVVaultManager *manager, const std::shared_ptr<NVTagsCollector> &collector) override;

    // ---- item table ----
    QTreeView *categoriesTable() const;
    QTableView *contentsTable() const;
    QTableView *notesTable() const;
    QWidget *filesView() const;
    QWidget *notesView() const;
    QWidget *currentContentView() const;
    // The rows shown for the selected source-list row (items or notes), sorted and filtered; the tables show it
    // and every table row is a row of it. Null with no row selected.
    NVContentArrayController *contentModel() const { return m_contentModel; }
    // The switch of the item table's row; null when the row shows none (only the rows on screen carry one).
    NVSwitchButton *switchAtRow(int row) const;
    QList<std::shared_ptr<NVItem>> arrangedItems() const;
    QList<std::shared_ptr<NVItem>> selectedItems() const;

    // The switch rule: cancels a waiting or running operation, else unhides a hidden item, else hides it.
    void switcherAction(NVSwitchButton *sender);
    void processItem(const std::shared_ptr<NVItem> &item);
    void cancelItemProcessing(const std::shared_ptr<NVItem> &item);
    void revealItem(const std::shared_ptr<NVItem> &item);
    void doubleClickRowAction(int row);
    void hideAllAction();
    void unhideAllAction();
    void hideSelectedAction();
    void unhideSelectedAction();
    void cancelAllOperations();

    // ---- clicked rows, item, note and group commands ----
    // The row a context menu or double click was made on; -1 for none (the table's empty area).
    int clickedRow() const { return m_clickedRow; }
    void setClickedRow(int row) { m_clickedRow = row; }
    // The item rows' context menu.
    QMenu *itemsMenu() const { return m_itemsMenu; }
    // The selection when the clicked row is selected, else the clicked row's item alone; empty without a row.
    QList<std::shared_ptr<NVItem>> clickedItemsArray() const;
    QList<std::shared_ptr<NVNote>> clickedNotesArray() const;
    QList<std::shared_ptr<NVNote>> selectedNotes() const;

    void hideMenuAction();
    void unhideMenuAction();
    void cancelMenuAction();
    void showInFinderMenuAction();
    void dontHideItemAction();
    void removeSelectedAction();
    // The main menu's delete command: the selected group, the selected items or the selected notes, by focus.
    void removeItemAction();
    void doubleClickNotesAction(int row);
    void addNoteAction();
    void createNewNoteFromMenu();
    void deleteNoteFromMenu();
    void addNote();
    // Selects the note's row alone and puts the keyboard in its title; NO when the list does not show it.
    bool selectNoteRow(const std::shared_ptr<NVNote> &note);
    // The add button of the new-group row at `row`.
    void addNewGroup(int row);
    // "New Group" of the source list's context menu on `row`.
    void addNewGroupFromMenu(int row);
    void removeGroupAtRow(int row);
    void hideAllInGroupAction(int row);
    bool addCategoryWithTitle(const QString &title, const std::shared_ptr<NVSourceListNode> &group);
    void removeCategory(
        const std::shared_ptr<NVSourceListNode> &category, const std::shared_ptr<NVSourceListNode> &group);
    void lockAction(QWidget *sender);

    // Menu validation: the action's "tag" property (int) chooses the rule, its "menuAction" property (the
    // command's name, "hideMenuAction") the command. Answers whether it is enabled; some rules retitle or hide.
    bool validateMenuItem(QAction *item);

    // The application's primary menu, owned by the window: the menu button at the right end of the window's top
    // bar opens it and shows the menu's icon. The button never takes the keyboard, so the commands validated by
    // the item table's focus see the table as the user left it.
    void setPrimaryMenu(QMenu *menu);
    KTRightTitleBarButton *primaryMenuButton() const { return m_primaryMenuButton; }

    // The questions the depot asks before removing; the application wires its alerts here. Unset questions
    // decline (NO, cancel).
    struct Questions
    {
        std::function<bool(qint64 count)> deletingItems;
        std::function<bool(qint64 count)> deletingNotes;
        // 1 remove the group's items too, 0 keep them, -1 cancel.
        std::function<int()> deletingCategory;
        std::function<int()> deletingNotesCategory;
    };
    void setQuestions(Questions questions) { m_questions = std::move(questions); }

    // Shows paths in the file manager; replaceable so that tests see the request instead.
    void setRevealFunction(std::function<void(const QStringList &paths)> reveal) { m_reveal = std::move(reveal); }
    void revealInFinderPath(const QString &path);
    void revealInFinderMultiplePaths(const QStringList &paths);

    // ---- notes editor ----
    // Beside the notes list; it shows the list's one selected note. Made with the window.
    NVNotesEditController *notesEditController() const { return m_notesEditController; }
    // Ends the editing of the note shown and writes it, returning once it is stored: the application calls it
    // before it locks or quits. Does nothing before the window exists.
    void commitEditing();

    // ---- drag and drop and file intake ----
    // Hides the files into the selected vault and group (a selected tag is given to each of them when it is
    // hidden), then selects the rows of the items that were added. Every intake (this, drops on the window or on
    // a source-list row) first empties the search, so that the new rows are shown.
    void addFiles(const QList<QUrl> &urls);
    // Files and folders chosen in an open dialog over the window go to addFiles once it has closed.
    void addFileAction();
    unsigned validateDraggingPaths(const QStringList &paths) override;
    void processDroppedFiles(const QStringList &paths) override;
    QMimeData *tableViewWriteRowsWithIndexes(NVItemsTableView *table, const QList<int> &rows) override;
    Qt::DropAction tableViewValidateDrop(NVItemsTableView *table, const QMimeData *data) override;
    bool tableViewAcceptDrop(NVItemsTableView *table, const QMimeData *data) override;
    // A drop on the source list's row `item`: file names, or rows of either table. The acceptance validates
    // again and refuses what validation refuses.
    Qt::DropAction outlineViewValidateDrop(const QMimeData *data, const QModelIndex &item);
    bool outlineViewAcceptDrop(const QMimeData *data, const QModelIndex &item);
    // The URL of the first path that is not a symbolic link; empty when there is none.
    static QUrl typicalFileURLFromArray(const QStringList &paths);
    // The group of the vault the vault manager picks for `url`, without asking or creating; null for none.
    std::shared_ptr<NVVaultReflector> vaultForFileURL(
        const QUrl &url, const std::shared_ptr<NVVault> &proposedVault) const;
    static QList<QUrl> fileURLsFromPaths(const QStringList &paths);
    NVDepotDropView *depotDropView() const;
    NVDepotDropView *catsDropView() const;
    NVDropFeedbackView *dropFeedbackView() const;

    // ---- sorting, search, activity strip and preview ----
    // The bar above the lists holds the sort button and the search field; the activity strip sits under them.
    NVSortingController *sortingController() const { return m_sortingController; }
    KTSortingPopUpButton *sortingButton() const;
    NVActivityController *activityController() const { return m_activityController; }
    QLineEdit *searchFieldView() const;
    // The search field's text was edited.
    void changeFilterPredicate();
    // Filters the shown list: items whose origin path, notes whose title or plain text contains the text (an
    // apostrophe stands for a blank), ignoring case and diacritics, the text taken literally. Empty shows all.
    void setFilterPredicateString(const QString &text);
    QString filterPredicateString() const { return m_filterPredicateString; }
    void makeSearchActive();
    // Empties a non-empty search.
    void discardSearchIfNeeded();
    // The search field shows `text`, filters by it and takes the keyboard (the tray panel's "show all").
    void activateSearchFieldWithText(const QString &text);
    // The preview panel over the clicked items; it follows the item table's selection until closed.
    void quickLookMenuAction();
    NVPreviewPanelController *previewPanelController() const { return m_previewPanelController; }
    void notesDateTypeChanged();
    qsizetype numberOfPreviewItemsInPreviewPanel(NVPreviewPanelController *panel) override;
    std::shared_ptr<NVPreviewItem> previewItemAtIndex(NVPreviewPanelController *panel, qsizetype index) override;
    void previewPanelDidClose(NVPreviewPanelController *panel) override;
    void previewPanelHandleEvent(NVPreviewPanelController *panel, QKeyEvent *event) override;

    // ---- frame ----
    // The window's title bar holds the lock button, the sort button, the search field and the primary menu's
    // button; the source list's item rows end in a counter of their visible and all items.
    NVMainWindow *mainWindow() const;
    NVTitleLockButton *lockButton() const;
    // The counter at the end of the outline row; null for rows without one (groups, notes rows, the add row).
    NVHiddenCounterControl *counterAtRow(int row) const;

    // ---- source-list rows ----
    // The live cells of the source list's header rows (show/hide buttons) and add-group rows (add buttons).
    NVSourceListRowCells *sourceListRowCells() const { return m_sourceListRowCells; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void windowDidLoad();
    void buildMenus();
    // Adds a menu item for `command` with its tag; triggering it runs `action`.
    QAction *addMenuItem(QMenu *menu, const QString &title, const char *command, int tag, std::function<void()> action);
    void popUpMenu(QMenu *menu, QAbstractItemView *view, const QPoint &position);
    void adjustWindowBounds();
    void outlineViewSelectionDidChange();
    void replaceContentViewWith(QWidget *view);
    void showContentsOfRow(const std::shared_ptr<NVSourceListNode> &row);
    // Gives the item table's rows on screen a live cell and takes it from the others.
    void updateLiveCells();
    QModelIndex indexAtRow(int row) const;
    int rowOfIndex(const QModelIndex &index) const;
    QList<QModelIndex> shownIndexes() const;
    std::shared_ptr<NVSourceListNode> selectedNode() const;
    std::shared_ptr<NVSourceListNode> groupOfSelectedRow() const;
    QTableView *currentTable() const;
    bool isOwnManager(const NVVaultManager *manager) const;
    void unhide(const std::shared_ptr<NVItem> &item, NVSwitchButton *sender);
    void removeItemsFromList(const QList<std::shared_ptr<NVItem>> &items);
    void deleteNotes(const QList<std::shared_ptr<NVNote>> &notes);
    void renameGroupByIndex(int row);
    bool validateItemCommand(QAction *item, const QString &command, const QList<std::shared_ptr<NVItem>> &items) const;
    bool validateGroupCommand(QAction *item, const QString &command) const;

    // ---- drag and drop ----
    void loadDropViews();
    std::shared_ptr<NVVault> selectedFilesVault() const;
    QList<std::shared_ptr<NVItem>> draggedItems(const QMimeData *data) const;
    QList<std::shared_ptr<NVNote>> draggedNotes(const QMimeData *data) const;
    void selectItemsAlone(const QList<std::shared_ptr<NVItem>> &items);
    // Files just added: their rows become the selection, the last one scrolled into view; when the shown list holds
    // none of them (they went to another group) the selection stays as it is.
    void selectAddedItems(const QList<std::shared_ptr<NVItem>> &added);

    std::unique_ptr<Ui::MainWindow> m_ui;
    QPointer<QWidget> m_window;
    NVSourceListModel *m_sourceList = nullptr;
    QPointer<NVContentArrayController> m_contentModel;
    // The item-table rows that carry a live cell.
    QList<QPersistentModelIndex> m_liveCells;
    std::shared_ptr<NVVaultManager> m_vaultManager;
    NVHideManager *m_hideManager = nullptr;
    std::function<void(const QStringList &paths)> m_reveal;
    Questions m_questions;
    QMenu *m_itemsMenu = nullptr;
    QMenu *m_notesMenu = nullptr;
    QMenu *m_groupsMenu = nullptr;
    QPointer<KTRightTitleBarButton> m_primaryMenuButton;
    int m_clickedRow = -1;
    // Completions of the hide manager come on its threads; they reach the controller only while this lives.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);

    bool m_tagsVaultSelected = true;
    bool m_notesVaultSelected = false;
    bool m_tagsReflectorMounted = false;
    bool m_freshDriveMounted = false;
    bool m_shouldSaveSelection = false;
    bool m_registered = false;

    // ---- notes editor ----
    // Follows the notes list shown for a new source-list row (its model and selection model are new).
    void followNotesList();
    void showSelectedNote();

    NVNotesEditController *m_notesEditController = nullptr; // a child of the controller

    // ---- sorting, search, activity strip and preview ----
    void loadListsBar();
    void applySorting();
    void tableViewSelectionDidChange();
    void storageDidLock();
    // The arranged list of a files vault's "All Files" row outlives its selection: selecting the row again shows
    // it as it is (kept sorted and in step with the items meanwhile) instead of reading and sorting every item.
    // Kept lists go at lock and with their rows.
    NVContentArrayController *takeKeptList(const std::shared_ptr<NVSourceListNode> &row);
    // Keeps `list` (shown for `row`) when it is worth keeping; answers false when the caller is to drop it.
    bool keepList(const std::shared_ptr<NVSourceListNode> &row, NVContentArrayController *list);
    void dropKeptLists();

    NVSortingController *m_sortingController = nullptr; // children of the controller
    NVActivityController *m_activityController = nullptr;
    NVPreviewPanelController *m_previewPanelController = nullptr;
    QPointer<QLineEdit> m_searchField;
    QPointer<KTSortingPopUpButton> m_sortingButton;
    QString m_filterPredicateString;
    bool m_previewFollowsSelection = false;
    std::weak_ptr<NVSourceListNode> m_shownListRow; // the row m_contentModel lists
    std::vector<std::pair<std::weak_ptr<NVSourceListNode>, QPointer<NVContentArrayController>>> m_keptLists;

    // ---- stored selection ----
    // The selected source-list row and table rows wait here until the selection settles: one write of the
    // defaults (a disk write and sync) instead of one per selection.
    struct PendingUserState
    {
        bool selection = false;
        qint64 vaultIndex = -1;
        qint64 catIndex = -1;
        bool rows = false;
        bool notes = false;
        QByteArray rowsArchive;
        // Rows of the shown list moved since the rows above were taken (a note edited moves to the top of a list
        // sorted by its edit date, a row inserted above shifts the selection; the table announces no change of
        // selection for either): the rows are read again from the table when written.
        bool rowsMoved = false;
        bool movedInNotes = false;
    };
    void scheduleUserStateSave();
    void shownRowsDidMove();

    PendingUserState m_pendingUserState;
    QTimer *m_userStateTimer = nullptr; // a child of the controller

    // ---- frame ----
    class GroupCounters;
    void loadFrame();

    QPointer<NVTitleLockButton> m_lockButton;
    GroupCounters *m_groupCounters = nullptr; // a child of the controller

    // ---- source-list rows ----
    // The outline's delegate, row cells and context menu; the header rows' buttons open and close their groups
    // and the add rows' buttons make groups.
    void loadSourceListRows();

    NVSourceListRowCells *m_sourceListRowCells = nullptr; // a child of the outline

    // ---- drag and drop ----
    QPointer<NVDropFeedbackView> m_dropFeedbackView;
    QPointer<NVDepotDropView> m_depotDropView;
    QPointer<NVDepotDropView> m_catsDropView;

    // ---- item and note rows ----
    // The painted rows of the item table and the notes list on the window's dark background.
    void loadItemRows();
};
