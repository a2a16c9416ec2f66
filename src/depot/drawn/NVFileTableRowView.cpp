/*
 * Draws a row's selection box and leaves the painter's state as it was.
 */
#include "NVFileTableRowView.h"

#include "depot/controls/ControlPalette.h"

#include <QPainter>

using namespace controlpalette;

namespace NVFileTableRowView {

void drawSelectionInRect(QPainter &painter, const QRectF &bounds, bool emphasized)
{
    // A row of 200 by 20 at the origin gives a box of 193 by 15 at (3.5, 1.5); the half units
    // centre the 1-wide outline on whole pixels.
    const QRectF box = bounds.adjusted(3.5, 2.5, -3.5, -2.5).translated(0, -1);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(deviceRGB(0.50, 0.54, 0.61, 1.0), 1.0));
    painter.setBrush(deviceRGB(0.83, 0.85, 1.0, emphasized ? 0.15 : 0.07));
    painter.drawRoundedRect(box, 3, 3);
    painter.restore();
}

} // namespace NVFileTableRowView
