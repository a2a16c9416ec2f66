#pragma once

#include "NVCategoryRowView.h"

#include <QPersistentModelIndex>
#include <QTreeView>

class QMenu;

// The source list: an outline without disclosure triangles (groups open and close through their headers'
// show/hide buttons), whose context menu is offered on data rows only, and whose rows draw their own
// selection, drop-target and context-click outlines instead of the style's highlight.
class NVDisclosuretrianglelessOutlineView : public QTreeView
{
    Q_OBJECT

public:
    explicit NVDisclosuretrianglelessOutlineView(QWidget *parent = nullptr);

    // The empty rectangle for every row: no disclosure triangle is drawn or clickable anywhere.
    QRect frameOfOutlineCellAtRow(int row) const;

    // The menu offered on data rows.
    QMenu *menu() const { return m_menu; }
    void setMenu(QMenu *menu) { m_menu = menu; }
    // The menu for a context click at `position` (viewport coordinates): none while the list is disabled, on
    // the first row, on no row, or on a row whose cell is not a data cell ("DataCell", "TagDataCell",
    // "NoteDataCell").
    QMenu *menuForEvent(const QPoint &position) const;

    // Rows as they are shown, counted from the top; -1 for an index that is not shown.
    int rowForIndex(const QModelIndex &index) const;
    QModelIndex indexAtRow(int row) const;

    int contextMenuRow() const { return m_contextMenuRow; }
    void setContextMenuRow(int row);
    void drawContextMenuHighlightForRow(QPainter &painter, int row) const;

    // The row a drag would drop on, outlined; an invalid index outlines none.
    void setDropTargetIndex(const QModelIndex &index);
    QModelIndex dropTargetIndex() const { return m_dropTarget; }

    NVCategoryRowView::SelectionHighlightStyle selectionHighlightStyle() const { return m_highlightStyle; }
    void setSelectionHighlightStyle(NVCategoryRowView::SelectionHighlightStyle style);
    // The selection is emphasized while the list has focus in the active window.
    bool isEmphasized() const;

signals:
    // A context click asked for `menu` at `position` (viewport coordinates); the row stays outlined while the
    // connected slot runs the menu.
    void menuRequested(QMenu *menu, const QPoint &position);

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void drawRow(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void drawBranches(QPainter *painter, const QRect &rect, const QModelIndex &index) const override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QRectF rowBounds(const QRect &cellRect) const;

    QMenu *m_menu = nullptr;
    int m_contextMenuRow = -1;
    QPersistentModelIndex m_dropTarget;
    NVCategoryRowView::SelectionHighlightStyle m_highlightStyle
        = NVCategoryRowView::SelectionHighlightStyle::SourceList;
};
