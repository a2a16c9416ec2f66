/*
 * Lets a table's rows be dragged out and drops land on it, leaving what the data means to a data
 * source, and outlines the row whose context menu is open. Enter, move and drop events each ask
 * validateDrop, and an IgnoreAction answer makes the handler ignore the event. The feedback view
 * is told when an accepted drag enters and when it leaves, is refused on a move, or drops. For the
 * outline, viewportEvent sets the row around the base class's handling, and an overlay widget
 * calls back into the table to paint it.
 */
#include "NVItemsTableView.h"

#include "depot/controls/ControlPalette.h"
#include "depot/dragdrop/NVDepotDropView.h"
#include "depot/dragdrop/NVDropFeedbackView.h"

#include <QContextMenuEvent>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QItemSelectionModel>
#include <QMimeData>
#include <QPainter>
#include <QWidget>

#include <algorithm>

namespace {

class ContextMenuOutline final : public QWidget
{
public:
    explicit ContextMenuOutline(NVItemsTableView *table)
        : QWidget(table->viewport())
        , m_table(table)
    {
        // The overlay covers the whole viewport while shown; without this it would take the mouse
        // events meant for the rows.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        hide();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        m_table->drawContextMenuHighlightForRow(painter, m_table->contextMenuRow());
    }

private:
    NVItemsTableView *const m_table;
};

} // namespace

NVItemsTableView::NVItemsTableView(QWidget *parent)
    : QTableView(parent)
    , m_contextMenuOutline(new ContextMenuOutline(this))
{
    setDragEnabled(true);
    setAcceptDrops(true);
    // Qt delivers a scroll area's drag events through its viewport, so that widget has to accept
    // drops as well.
    viewport()->setAcceptDrops(true);
    setDropIndicatorShown(false);
}

NVDropFeedbackView *NVItemsTableView::feedbackView() const
{
    return m_feedbackView;
}

void NVItemsTableView::setFeedbackView(NVDropFeedbackView *feedbackView)
{
    // Held through a QPointer, which turns null when the view is deleted; the data source is a
    // plain pointer and must be cleared before it dies.
    m_feedbackView = feedbackView;
}

void NVItemsTableView::setContextMenuRow(int row)
{
    if (row == m_contextMenuRow)
        return;
    m_contextMenuRow = row;
    if (row < 0) {
        m_contextMenuOutline->hide();
        return;
    }
    // Over the viewport, in its coordinates, above every cell.
    m_contextMenuOutline->setGeometry(viewport()->rect());
    // Cell widgets created since the last time would otherwise be stacked above the overlay.
    m_contextMenuOutline->raise();
    m_contextMenuOutline->show();
    // When the outline moves straight from one row to another, show() changes nothing, so the
    // repaint is requested here.
    m_contextMenuOutline->update();
}

void NVItemsTableView::drawContextMenuHighlightForRow(QPainter &painter, int row) const
{
    // The row is a plain number that may outlast the row itself; one beyond the model's end paints
    // nothing.
    if (!model() || row < 0 || row >= model()->rowCount(rootIndex()))
        return;
    // The table's coordinates grow downwards, as Qt's do: -1 on the y axis is one point up.
    const QRectF rowRect(0, rowViewportPosition(row), viewport()->width(), rowHeight(row));
    // A row at y 40, 20 high in a viewport 300 wide gives x 3 to 297 and y 41 to 57; the 2-wide
    // pen adds 1 on each side, so the stroke stays within the row.
    const QRectF outline = rowRect.adjusted(3, 2, -3, -2).translated(0, -1);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(controlpalette::deviceRGB(0.1, 0.61, 0.91, 1.0), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(outline, 3, 3);
    painter.restore();
}

void NVItemsTableView::startDrag(Qt::DropActions)
{
    if (!m_dataSource || !selectionModel())
        return;
    QList<int> rows;
    // selectedRows() lists only rows selected in all their columns.
    for (const QModelIndex &index : selectionModel()->selectedRows())
        rows << index.row();
    if (rows.isEmpty())
        return;
    // The selection's order is not the table's, and the data source is promised ascending rows.
    std::sort(rows.begin(), rows.end());
    QMimeData *data = m_dataSource->tableViewWriteRowsWithIndexes(this, rows);
    if (!data)
        return;
    // The drag takes ownership of the data, and Qt disposes of the drag object itself.
    auto *drag = new QDrag(this);
    drag->setMimeData(data);
    // The drop moves the rows' objects between groups; the table's own rows are left to the model's notices.
    drag->exec(Qt::MoveAction, Qt::MoveAction);
}

Qt::DropAction NVItemsTableView::validateDrop(const QMimeData *data)
{
    if (!m_dataSource || NVDepotDropView::applicationIsRunningModal())
        return Qt::IgnoreAction;
    return m_dataSource->tableViewValidateDrop(this, data);
}

void NVItemsTableView::setDraggingInsideItems(bool inside)
{
    if (m_feedbackView)
        m_feedbackView->setDraggingInsideItems(inside);
}

void NVItemsTableView::dragEnterEvent(QDragEnterEvent *event)
{
    const Qt::DropAction operation = validateDrop(event->mimeData());
    if (operation == Qt::IgnoreAction) {
        // Not a drag of rows: the window behind the table decides.
        event->ignore();
        return;
    }
    setDraggingInsideItems(true);
    event->setDropAction(operation);
    event->accept();
}

void NVItemsTableView::dragMoveEvent(QDragMoveEvent *event)
{
    const Qt::DropAction operation = validateDrop(event->mimeData());
    if (operation == Qt::IgnoreAction) {
        setDraggingInsideItems(false);
        event->ignore();
        return;
    }
    // Taken for the whole table: no row is singled out.
    event->setDropAction(operation);
    // The rectangle tells Qt that further moves inside the viewport would be accepted too, so it
    // may send fewer of them.
    event->accept(viewport()->rect());
}

void NVItemsTableView::dragLeaveEvent(QDragLeaveEvent *event)
{
    setDraggingInsideItems(false);
    QTableView::dragLeaveEvent(event);
}

void NVItemsTableView::dropEvent(QDropEvent *event)
{
    // A drop arrives instead of a leave event, so the highlight is cleared here, before either
    // outcome.
    setDraggingInsideItems(false);
    const Qt::DropAction operation = validateDrop(event->mimeData());
    // Without a data source validateDrop answers IgnoreAction, so the pointer is not reached when
    // null.
    if (operation == Qt::IgnoreAction || !m_dataSource->tableViewAcceptDrop(this, event->mimeData())) {
        event->ignore();
        return;
    }
    event->setDropAction(operation);
    event->accept();
}

bool NVItemsTableView::viewportEvent(QEvent *event)
{
    if (event->type() != QEvent::ContextMenu)
        return QTableView::viewportEvent(event);
    // The menu runs inside the handling of the event; the row stays outlined until it closes.
    const QModelIndex index = indexAt(static_cast<QContextMenuEvent *>(event)->pos());
    // A click below the last row has no valid index and gives -1, which leaves the outline hidden.
    setContextMenuRow(index.isValid() ? index.row() : -1);
    const bool handled = QTableView::viewportEvent(event);
    setContextMenuRow(-1);
    return handled;
}
