// The depot window controller's sorting, search, activity strip and preview: the bar above the lists (sort
// button, search field), the strip under them, and the preview panel fed with the item table's selection.
#include "NVMainWindowController.h"
#include "NVMainWindowControllerShared.h"

#include "depot/activity/NVActivityController.h"
#include "depot/drawn/NVSearchField.h"
#include "depot/preview/NVPreviewPanel.h"
#include "depot/preview/NVPreviewPanelController.h"
#include "depot/sorting/KTSortingPopUpButton.h"
#include "depot/sorting/NVSortingController.h"
#include "depot/sourcelist/NVOverallCategory.h"
#include "hiding/NVPasswordLockManager.h"
#include "hiding/NVPreferences.h"
#include "hiding/operations/NVHideManager.h"
#include "platform/observation/NotificationCenter.h"
#include "vault/items/NVItem.h"

#include "ui_MainWindow.h"

#include <QBoxLayout>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStackedWidget>

using namespace nvdepotwindow;

// Builds the column around the existing lists and creates the controllers that work on it. Sorting
// has no effect before this has run, because applySorting needs m_sortingController, and the
// controller in turn needs the button made here.
void NVMainWindowController::loadListsBar()
{
    // The lists' column: the bar, the lists, the strip.
    QWidget *lists = m_ui->contentContainerView;
    auto *mainLayout = qobject_cast<QBoxLayout *>(m_window->layout());
    auto *column = new QWidget(m_window);
    column->setObjectName(QStringLiteral("listsColumn"));
    auto *columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(0);
    if (mainLayout) {
        // The position is read before the lists leave the layout, since indexOf could not find
        // them afterwards. The column then takes exactly their place, and the lists go into it
        // below.
        const int at = mainLayout->indexOf(lists);
        mainLayout->removeWidget(lists);
        mainLayout->insertWidget(at, column, 1);
    }

    auto *bar = new QWidget(column);
    bar->setObjectName(QStringLiteral("listsBar"));
    auto *barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(8, 4, 8, 4);
    m_sortingButton = new KTSortingPopUpButton(bar);
    m_sortingButton->setObjectName(QStringLiteral("sortingButton"));
    barLayout->addWidget(m_sortingButton);
    barLayout->addStretch(1);
    m_searchField = new NVSearchField(bar);
    m_searchField->setObjectName(QStringLiteral("searchField"));
    m_searchField->setPlaceholderText(localized("Search"));
    m_searchField->setMaximumWidth(240);
    barLayout->addWidget(m_searchField);
    // textEdited is emitted for the user's typing only. Code that sets or clears the field has to
    // set the filter itself, as the methods under search do.
    connect(m_searchField, &QLineEdit::textEdited, this, [this] { changeFilterPredicate(); });

    columnLayout->addWidget(bar);
    columnLayout->addWidget(lists, 1);
    auto *strip = new QWidget(column);
    strip->setObjectName(QStringLiteral("activityStrip"));
    columnLayout->addWidget(strip);

    m_sortingController = new NVSortingController(NVPreferences::sharedInstance(), this);
    m_sortingController->setSortingButton(m_sortingButton);
    // A new order chosen by the user reaches the shown list through the same method that
    // showContentsOfRow calls for a new one.
    connect(
        m_sortingController, &NVSortingController::sortDescriptorsChanged, this, &NVMainWindowController::applySorting);
    platform::NotificationCenter::defaultCenter().addObserver(
        this, QStringLiteral("NVNotesDateTypeChanged"), nullptr, [this](const auto &) { notesDateTypeChanged(); });
    m_activityController = new NVActivityController(strip, this);
    platform::NotificationCenter::defaultCenter().addObserver(
        this, QString::fromLatin1(NVPassManagerDidLock), nullptr, [this](const auto &) { storageDidLock(); });
}

KTSortingPopUpButton *NVMainWindowController::sortingButton() const
{
    return m_sortingButton;
}

QLineEdit *NVMainWindowController::searchFieldView() const
{
    return m_searchField;
}

// Does nothing while the list or the sorting controller is lacking, so it may be called at any
// stage of loading.
void NVMainWindowController::applySorting()
{
    if (m_contentModel && m_sortingController)
        m_contentModel->setSorting(m_sortingController->sortKey(), m_sortingController->sortAscending());
}

// A repaint is enough: the notes delegate asks the sorting controller which date to show each time
// it needs to know.
void NVMainWindowController::notesDateTypeChanged()
{
    if (m_ui)
        m_ui->notesTable->viewport()->update();
}

// ---- kept lists ----

NVContentArrayController *NVMainWindowController::takeKeptList(const std::shared_ptr<NVSourceListNode> &row)
{
    NVContentArrayController *found = nullptr;
    // Lists whose rows have gone go with them.
    for (auto it = m_keptLists.begin(); it != m_keptLists.end();) {
        const auto node = it->first.lock();
        // The rows are held weakly, so a list can outlast its row. Deleting is harmless when the
        // list itself is already gone, as the pointer is then null.
        if (!node || !it->second) {
            delete it->second.data();
            it = m_keptLists.erase(it);
        } else if (row && node == row) {
            found = it->second;
            it = m_keptLists.erase(it);
        } else {
            ++it;
        }
    }
    return found;
}

// The answer settles ownership: on true the list stays in m_keptLists, on false the caller still
// has to delete it. The first entry of the underlying model tells a list of items from one of
// notes, so an empty list is refused too.
bool NVMainWindowController::keepList(const std::shared_ptr<NVSourceListNode> &row, NVContentArrayController *list)
{
    // Only a files vault's whole list: the long one, selected again and again.
    if (!row || !list || !std::dynamic_pointer_cast<NVOverallCategory>(row) || list->itemsModel()->rowCount() == 0
        || !NVSourceListItemsModel::itemOf(list->itemsModel()->rawObjectAt(0)))
        return false;
    m_keptLists.emplace_back(row, list);
    return true;
}

// The list on screen is not touched when it came from takeKeptList, which removed its entry.
void NVMainWindowController::dropKeptLists()
{
    for (auto &[row, list] : m_keptLists)
        delete list.data();
    m_keptLists.clear();
}

// ---- search ----

void NVMainWindowController::changeFilterPredicate()
{
    if (m_searchField)
        setFilterPredicateString(m_searchField->text());
}

void NVMainWindowController::setFilterPredicateString(const QString &text)
{
    // The text is only ever a value to look for: no character of it is a wildcard or an escape.
    QString wanted = text;
    // An apostrophe becomes a space before the text is stored and used, so "it's" is looked up as
    // "it s".
    wanted.replace(QLatin1Char('\''), QLatin1Char(' '));
    m_filterPredicateString = wanted;
    if (m_contentModel)
        m_contentModel->setFilterText(wanted);
}

void NVMainWindowController::makeSearchActive()
{
    if (m_searchField)
        m_searchField->setFocus(Qt::OtherFocusReason);
}

// An empty field returns early, which spares the list a needless new filtering.
void NVMainWindowController::discardSearchIfNeeded()
{
    if (!m_searchField || m_searchField->text().isEmpty())
        return;
    m_searchField->clear();
    setFilterPredicateString(QString());
}

void NVMainWindowController::activateSearchFieldWithText(const QString &text)
{
    window();
    m_searchField->setText(text);
    // Setting the text from code does not emit textEdited, so the filter is applied by hand.
    setFilterPredicateString(text);
    makeSearchActive();
}

// ---- preview ----

void NVMainWindowController::quickLookMenuAction()
{
    const QList<std::shared_ptr<NVItem>> items = clickedItemsArray();
    if (!m_previewPanelController) {
        m_previewPanelController = new NVPreviewPanelController(this);
        m_previewPanelController->setDataSource(this);
        m_previewPanelController->setDelegate(this);
    }
    m_previewPanelController->showWindow();
    // Set before the selection changes, as tableViewSelectionDidChange ignores changes while it is
    // false.
    m_previewFollowsSelection = true;
    // The panel shows the selection, so the clicked items have to become the selection. With
    // nothing clicked the present one stays.
    if (!items.isEmpty())
        selectItemsAlone(items);
    // Needed even so, because selecting rows that were already selected reports no change.
    m_previewPanelController->reloadData();
}

// Runs on every change of selection but reloads only while the panel is open and items are shown.
void NVMainWindowController::tableViewSelectionDidChange()
{
    if (!m_previewFollowsSelection || !m_previewPanelController || m_notesVaultSelected)
        return;
    m_previewPanelController->reloadData();
}

void NVMainWindowController::storageDidLock()
{
    // The selection held back is stored before the window may go with the lock.
    saveUserStateNow();
    dropKeptLists();
    if (m_previewPanelController)
        m_previewPanelController->close();
}

// Count and items are both read afresh from the selection, so nothing has to be kept in step with
// the table. The selection can change between the two calls, which is why previewItemAtIndex
// checks the index again and may give null.
qsizetype NVMainWindowController::numberOfPreviewItemsInPreviewPanel(NVPreviewPanelController *)
{
    return selectedItems().size();
}

std::shared_ptr<NVPreviewItem> NVMainWindowController::previewItemAtIndex(NVPreviewPanelController *, qsizetype index)
{
    const QList<std::shared_ptr<NVItem>> items = selectedItems();
    if (index < 0 || index >= items.size())
        return nullptr;
    return std::make_shared<NVItemPreview>(items.at(index));
}

// From here on, changes of selection no longer reload the closed panel.
void NVMainWindowController::previewPanelDidClose(NVPreviewPanelController *)
{
    m_previewFollowsSelection = false;
}

// Passes key presses in the panel on to the item table. An arrow key thus moves the table's
// selection, and that change reloads the preview through tableViewSelectionDidChange.
void NVMainWindowController::previewPanelHandleEvent(NVPreviewPanelController *, QKeyEvent *event)
{
    if (!m_ui || !event || event->type() != QEvent::KeyPress)
        return;
    // The panel's event stays its own, so the table gets a copy. It can live on the stack because
    // sendEvent returns only after it has been handled.
    QKeyEvent copy(event->type(), event->key(), event->modifiers(), event->text());
    QCoreApplication::sendEvent(m_ui->contentsTable, &copy);
}
