#pragma once

#include <QRectF>

class QPainter;

// The row of the source list: its selection, a rounded box brighter while the list has focus in the active
// window, and the outline of a row that is the target of a drop. The outline view paints them under each row's
// content, in place of the style's highlight.
namespace NVCategoryRowView {

enum class SelectionHighlightStyle { None = -1, Regular = 0, SourceList = 1 };

void drawSelectionInRect(QPainter &painter, const QRectF &bounds, bool emphasized,
    SelectionHighlightStyle style = SelectionHighlightStyle::SourceList);
void drawDraggingDestinationFeedbackInRect(QPainter &painter, const QRectF &bounds);

} // namespace NVCategoryRowView
