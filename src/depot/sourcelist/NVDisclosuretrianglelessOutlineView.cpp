/*
 * Replaces the tree view's own highlight and branch drawing with outlines spanning the full row.
 * drawRow paints the selection and drop target beneath a row's content, and paintEvent adds the
 * context-click outline once the rows are done. The setters for these marks only store state and
 * schedule a repaint of the viewport. A context click passes through menuForEvent, marks its row,
 * emits menuRequested and clears the mark when the connected slots return. Row numbers are
 * positions among the shown rows, converted by rowForIndex and indexAtRow.
 */
#include "NVDisclosuretrianglelessOutlineView.h"

#include "depot/controls/ControlPalette.h"
#include "depot/sourcelist/NVSourceListModel.h"

#include <QContextMenuEvent>
#include <QItemSelectionModel>
#include <QPainter>
#include <QPointer>

NVDisclosuretrianglelessOutlineView::NVDisclosuretrianglelessOutlineView(QWidget *parent)
    : QTreeView(parent)
{
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setExpandsOnDoubleClick(false);
    // The rows paint their own selection; the style's highlight stays invisible.
    QPalette colours = palette();
    colours.setColor(QPalette::Highlight, Qt::transparent);
    setPalette(colours);
}

QRect NVDisclosuretrianglelessOutlineView::frameOfOutlineCellAtRow(int) const
{
    return {};
}

QMenu *NVDisclosuretrianglelessOutlineView::menuForEvent(const QPoint &position) const
{
    if (!isEnabled())
        return nullptr;
    const QModelIndex index = indexAt(position);
    // Below 1 covers both -1, a click on no row, and 0, the first row.
    if (rowForIndex(index) < 1)
        return nullptr;
    const QString identifier = index.siblingAtColumn(0).data(NVSourceListModel::CellIdentifierRole).toString();
    const bool dataCell = identifier == QLatin1String("DataCell") || identifier == QLatin1String("TagDataCell")
        || identifier == QLatin1String("NoteDataCell");
    return dataCell ? m_menu : nullptr;
}

// Walks the shown rows with indexBelow and counts until column 0 matches, so the cost grows with
// the row's position. A child of a collapsed group is not reached and ends as -1.
int NVDisclosuretrianglelessOutlineView::rowForIndex(const QModelIndex &index) const
{
    if (!index.isValid() || !model())
        return -1;
    const QModelIndex wanted = index.siblingAtColumn(0);
    int row = 0;
    for (QModelIndex shown = model()->index(0, 0, rootIndex()); shown.isValid(); shown = indexBelow(shown), ++row) {
        if (shown == wanted)
            return row;
    }
    return -1;
}

QModelIndex NVDisclosuretrianglelessOutlineView::indexAtRow(int row) const
{
    if (row < 0 || !model())
        return {};
    // Row 2 takes two steps of indexBelow; a row past the end leaves an invalid index.
    QModelIndex shown = model()->index(0, 0, rootIndex());
    for (int i = 0; i < row && shown.isValid(); ++i)
        shown = indexBelow(shown);
    return shown;
}

void NVDisclosuretrianglelessOutlineView::setContextMenuRow(int row)
{
    if (row == m_contextMenuRow)
        return;
    m_contextMenuRow = row;
    viewport()->update();
}

void NVDisclosuretrianglelessOutlineView::drawContextMenuHighlightForRow(QPainter &painter, int row) const
{
    const QModelIndex index = indexAtRow(row);
    // An invalid index has an empty rectangle, so a row number that is no longer shown draws
    // nothing.
    const QRect cell = visualRect(index);
    if (cell.isEmpty())
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(controlpalette::deviceRGB(0.10, 0.61, 0.91, 1.0), 2.0));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(rowBounds(cell).adjusted(5, 1, -5, -1), 4, 4);
    painter.restore();
}

void NVDisclosuretrianglelessOutlineView::setDropTargetIndex(const QModelIndex &index)
{
    if (QModelIndex(m_dropTarget) == index)
        return;
    // Held as a persistent index, so it follows its row when the model inserts or removes rows
    // above it, and turns invalid if the row itself is removed.
    m_dropTarget = index;
    viewport()->update();
}

void NVDisclosuretrianglelessOutlineView::setSelectionHighlightStyle(NVCategoryRowView::SelectionHighlightStyle style)
{
    m_highlightStyle = style;
    viewport()->update();
}

bool NVDisclosuretrianglelessOutlineView::isEmphasized() const
{
    return hasFocus() && isActiveWindow();
}

void NVDisclosuretrianglelessOutlineView::contextMenuEvent(QContextMenuEvent *event)
{
    // Accepted even when no menu is offered, so the click does not pass on to the parent widget.
    event->accept();
    QMenu *menu = menuForEvent(event->pos());
    if (!menu)
        return;
    setContextMenuRow(rowForIndex(indexAt(event->pos())));
    // The menu runs its own event loop, in which the window may go (a lock drops it).
    const QPointer<NVDisclosuretrianglelessOutlineView> alive(this);
    emit menuRequested(menu, event->pos());
    if (alive)
        setContextMenuRow(-1);
}

void NVDisclosuretrianglelessOutlineView::paintEvent(QPaintEvent *event)
{
    QTreeView::paintEvent(event);
    if (m_contextMenuRow < 0)
        return;
    // Opened after the base class has painted, so the outline lies above the rows' content.
    QPainter painter(viewport());
    drawContextMenuHighlightForRow(painter, m_contextMenuRow);
}

QRectF NVDisclosuretrianglelessOutlineView::rowBounds(const QRect &cellRect) const
{
    // Starts at 0 and spans the viewport, so a nested row's indentation does not narrow its box.
    return QRectF(0, cellRect.top(), viewport()->width(), cellRect.height());
}

void NVDisclosuretrianglelessOutlineView::drawRow(
    QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QRectF bounds = rowBounds(option.rect);
    if (selectionModel() && selectionModel()->isSelected(index))
        NVCategoryRowView::drawSelectionInRect(*painter, bounds, isEmphasized(), m_highlightStyle);
    // The comparison is with column 0, so setDropTargetIndex needs a column 0 index for the
    // outline to show.
    if (m_dropTarget.isValid() && QModelIndex(m_dropTarget) == index.siblingAtColumn(0))
        NVCategoryRowView::drawDraggingDestinationFeedbackInRect(*painter, bounds);
    QTreeView::drawRow(painter, option, index);
}

void NVDisclosuretrianglelessOutlineView::drawBranches(QPainter *, const QRect &, const QModelIndex &) const { }

void NVDisclosuretrianglelessOutlineView::focusInEvent(QFocusEvent *event)
{
    // The selection's fill alpha depends on isEmphasized (0.15 or 0.07), so changes of focus and
    // window activation repaint the viewport.
    QTreeView::focusInEvent(event);
    viewport()->update();
}

void NVDisclosuretrianglelessOutlineView::focusOutEvent(QFocusEvent *event)
{
    QTreeView::focusOutEvent(event);
    viewport()->update();
}

void NVDisclosuretrianglelessOutlineView::changeEvent(QEvent *event)
{
    QTreeView::changeEvent(event);
    if (event->type() == QEvent::ActivationChange)
        viewport()->update();
}
