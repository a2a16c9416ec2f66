/*
 * Paints the rounded boxes of a source-list row. Both functions save and restore the painter,
 * because the caller goes on using it for the row's content.
 */
#include "NVCategoryRowView.h"

#include "depot/controls/ControlPalette.h"

#include <QPainter>

using namespace controlpalette;

namespace NVCategoryRowView {

void drawSelectionInRect(QPainter &painter, const QRectF &bounds, bool emphasized, SelectionHighlightStyle style)
{
    if (style == SelectionHighlightStyle::None)
        return;
    // With the 1-wide pen, a row 200 wide gets a path from 5.5 to 194.5, so the stroke covers
    // whole pixels, 5 to 195.
    const QRectF box = bounds.adjusted(5.5, 0.5, -5.5, -0.5);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(deviceWhite(1.0, 0.28), 1.0));
    painter.setBrush(deviceRGB(0.86, 0.87, 0.99, emphasized ? 0.15 : 0.07));
    painter.drawRoundedRect(box, 3, 3);
    painter.restore();
}

void drawDraggingDestinationFeedbackInRect(QPainter &painter, const QRectF &bounds)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(deviceRGB(0.84, 0.75, 0.47, 1.0), 2.0));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(bounds.adjusted(5, 1, -5, -1), 4, 4);
    painter.restore();
}

} // namespace NVCategoryRowView
