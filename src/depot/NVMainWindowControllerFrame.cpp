// The depot window controller's frame: the window's title bar with the lock button, the sort button and the
// search field, the counters at the end of the source list's item rows, and the lists' scrollers and edge fades.
#include "NVMainWindowController.h"
#include "NVMainWindowControllerShared.h"

#include "KTSortingPopUpButton.h"
#include "NVMainWindow.h"
#include "NVSourceListModel.h"
#include "NVSourceListNode.h"
#include "NVTitleLockButton.h"
#include "drawn/NVHiddenCounterControl.h"
#include "drawn/NVScrollFadeView.h"
#include "foundation/ChangeNotices.h"

#include "ui_MainWindow.h"

#include <QHBoxLayout>
#include <QIconEngine>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QTableView>
#include <QTreeView>

using namespace nvdepotwindow;

namespace {

// The lock button's padlock, drawn at whatever size and scale it is asked for.
class PadlockIconEngine final : public QIconEngine
{
public:
    // Fits a drawing made on a 14 by 14 grid into the rect. The shorter side sets the unit and the
    // translation centres the grid along the longer one: a rect of 28 by 14 gives a unit of 1 and
    // starts the drawing 7 to the right.
    void paint(QPainter *painter, const QRect &rect, QIcon::Mode, QIcon::State) override
    {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const qreal unit = std::min(rect.width(), rect.height()) / 14.0;
        painter->translate(rect.x() + (rect.width() - 14 * unit) / 2, rect.y() + (rect.height() - 14 * unit) / 2);
        painter->scale(unit, unit);
        const QColor colour = QColor::fromRgbF(0.78f, 0.78f, 0.8f);
        painter->setPen(QPen(colour, 1.6, Qt::SolidLine, Qt::RoundCap));
        painter->setBrush(Qt::NoBrush);
        QPainterPath shackle;
        shackle.moveTo(4.3, 6.5);
        shackle.lineTo(4.3, 4.6);
        // The arc starts at the left end of its rectangle, at height 1.3 + 3.3 = 4.6 where the
        // line before it stopped, and the negative sweep takes it clockwise over the top to 9.7,
        // 4.6, above the right leg.
        shackle.arcTo(QRectF(4.3, 1.3, 5.4, 6.6), 180, -180);
        shackle.lineTo(9.7, 6.5);
        painter->drawPath(shackle);
        // The body is filled without an outline and starts at 6.2, above the shackle's ends at
        // 6.5, so the two join with no gap.
        painter->setPen(Qt::NoPen);
        painter->setBrush(colour);
        painter->drawRoundedRect(QRectF(2.5, 6.2, 9, 7), 1.5, 1.5);
        painter->restore();
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        QPixmap pixmap(size);
        // A new pixmap's contents are undefined, and the padlock covers only part of it.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return pixmap;
    }

    // The engine has no state, so a fresh one is a full copy.
    QIconEngine *clone() const override { return new PadlockIconEngine; }
};

// The counter's place at the end of an item row of the source list: a counter bound to the row's node, right
// aligned. Clicks pass through to the row.
class CounterCell final : public QWidget
{
public:
    // The node is held weakly, so a cell still in the view doesn't keep a removed node alive.
    CounterCell(const std::shared_ptr<NVSourceListNode> &node, QWidget *parent)
        : QWidget(parent)
        , m_node(node)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setObjectName(QStringLiteral("counterCell"));
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 8, 0);
        layout->addStretch(1);
        m_counter = new NVHiddenCounterControl(this);
        m_counter->setObjectName(QStringLiteral("hiddenCounter"));
        layout->addWidget(m_counter, 0, Qt::AlignVCenter);
        // The first key feeds the total and the second the visible count; a change of either reads
        // both again.
        for (const QString &key : { SELECTOR_KEY(NVSourceListNode, items),
                 SELECTOR_KEY(NVSourceListNode, unhiddenItemsCount) })
            node->addObserver(key, this, [this](const platform::KeyValueChange &change) {
                if (!change.isPrior)
                    refresh();
            });
        // Fills in the numbers at once, without waiting for a first change.
        refresh();
    }

    NVHiddenCounterControl *counter() const { return m_counter; }
    // Tells whether the cell can stay on its row. Once its node is gone the weak pointer yields
    // null, which matches no live node, so the cell gets replaced.
    bool shows(const NVSourceListNode *node) const { return m_node.lock().get() == node; }

    // Reads the counts from the node itself. If the node is gone, the last numbers stay.
    void refresh()
    {
        if (const auto node = m_node.lock()) {
            m_counter->setTotalCount(quint64(node->items().size()));
            m_counter->setVisibleCount(node->unhiddenItemsCount());
        }
    }

private:
    std::weak_ptr<NVSourceListNode> m_node;
    NVHiddenCounterControl *m_counter;
};

} // namespace

// Null while there is no window, or when the window is of another class; loadFrame then leaves
// everything as it was.
NVMainWindow *NVMainWindowController::mainWindow() const
{
    return qobject_cast<NVMainWindow *>(m_window.data());
}

NVTitleLockButton *NVMainWindowController::lockButton() const
{
    return m_lockButton;
}

// Builds the frame in a fixed order: the frame first, then the controls moved into it, then the
// old bar deleted, and last the list styling and the signals that keep the counters current.
void NVMainWindowController::loadFrame()
{
    NVMainWindow *frame = mainWindow();
    if (!frame)
        return;
    frame->setupFrame();

    // The controls of the bar above the lists move into the title bar; the bar goes.
    QWidget *listsBar = m_window->findChild<QWidget *>(QStringLiteral("listsBar"));
    m_lockButton = new NVTitleLockButton(localized("Lock"));
    m_lockButton->setObjectName(QStringLiteral("lockButton"));
    // A click on the button leaves the keyboard focus where it was.
    m_lockButton->setFocusPolicy(Qt::NoFocus);
    m_lockButton->setIcon(QIcon(new PadlockIconEngine));
    m_lockButton->setIconSize(QSize(14, 14));
    // The width follows the text in the button's own font, so a longer translation still fits: a
    // text 30 wide gives 26 + 30 + 10 = 66.
    m_lockButton->setFixedSize(26 + m_lockButton->fontMetrics().horizontalAdvance(m_lockButton->text()) + 10, 24);
    connect(m_lockButton, &QAbstractButton::clicked, this, [this] { lockAction(m_lockButton); });
    if (m_searchField)
        m_searchField->setFixedSize(m_searchField->sizeHint());
    frame->setupSearchField(m_searchField);
    frame->setupLockButton(m_lockButton);
    frame->setupSortingButton(m_sortingButton);
    // A widget deletes its children with it, so the bar may go only after the three setup calls
    // above have taken the controls out of it.
    delete listsBar;

    // The source list lies on the background's darker column; its text is light.
    QTreeView *outline = m_ui->categoriesTable;
    // The view and its viewport each paint a background, so both are switched off, and the
    // palette's Base and Window are made transparent as well.
    outline->setAttribute(Qt::WA_TranslucentBackground);
    outline->viewport()->setAutoFillBackground(false);
    QPalette colours = outline->palette();
    colours.setColor(QPalette::Base, Qt::transparent);
    colours.setColor(QPalette::Window, Qt::transparent);
    colours.setColor(QPalette::Text, QColor::fromRgbF(0.86f, 0.86f, 0.88f));
    colours.setColor(QPalette::WindowText, QColor::fromRgbF(0.86f, 0.86f, 0.88f));
    colours.setColor(QPalette::PlaceholderText, QColor::fromRgbF(0.6f, 0.6f, 0.63f));
    outline->setPalette(colours);

    for (QAbstractScrollArea *area :
        std::initializer_list<QAbstractScrollArea *> { outline, m_ui->contentsTable, m_ui->notesTable }) {
        NVNiceScrollerScrollView::applyTo(area);
        new NVItemsScrollView(area);
    }

    // These signals cover the ways a row can come to lack its counter: a reset discards the view's
    // row widgets, and new, rearranged or newly expanded rows may not have one yet.
    connect(m_sourceList, &QAbstractItemModel::modelReset, this, &NVMainWindowController::updateGroupCounters);
    connect(m_sourceList, &QAbstractItemModel::rowsInserted, this, &NVMainWindowController::updateGroupCounters);
    connect(m_sourceList, &QAbstractItemModel::layoutChanged, this, &NVMainWindowController::updateGroupCounters);
    connect(outline, &QTreeView::expanded, this, &NVMainWindowController::updateGroupCounters);
}

// Null for a row that doesn't exist, before the interface is set up, and for rows that carry no
// counter, such as notes rows.
NVHiddenCounterControl *NVMainWindowController::counterAtRow(int row) const
{
    const QModelIndex index = indexAtRow(row);
    auto *cell = index.isValid() && m_ui ? m_ui->categoriesTable->indexWidget(index) : nullptr;
    return cell ? cell->findChild<NVHiddenCounterControl *>() : nullptr;
}

// Goes through the groups and their direct members and brings each member row's widget in line
// with its node. Cells that already fit are kept, so it can run after any model signal without
// rebuilding everything.
void NVMainWindowController::updateGroupCounters()
{
    if (!m_ui || !m_sourceList)
        return;
    QTreeView *outline = m_ui->categoriesTable;
    for (int group = 0; group < m_sourceList->rowCount(); ++group) {
        const QModelIndex groupIndex = m_sourceList->index(group, 0);
        const bool notes = groupIndex.data(NVSourceListModel::IsNotesVaultRole).toBool();
        for (int member = 0; member < m_sourceList->rowCount(groupIndex); ++member) {
            const QModelIndex index = m_sourceList->index(member, 0, groupIndex);
            const std::shared_ptr<NVSourceListNode> node = m_sourceList->nodeForIndex(index);
            // Notes rows count no items, and the add row is no set of items.
            if (notes || !node || isNewGroupRow(index)) {
                // Takes away a counter left over at an index that no longer calls for one.
                if (outline->indexWidget(index))
                    outline->setIndexWidget(index, nullptr);
                continue;
            }
            // A cell at this index may still belong to another node, so its presence isn't enough.
            // Setting a new widget makes the view delete the one it replaces.
            const auto *cell = dynamic_cast<CounterCell *>(outline->indexWidget(index));
            if (!cell || !cell->shows(node.get()))
                outline->setIndexWidget(index, new CounterCell(node, outline->viewport()));
        }
    }
}
