#pragma once

#include <QRectF>

class QPainter;

// The selection of a row of the depot's tables: a rounded, tinted box, brighter while the table has focus in
// the active window. Item delegates call it before drawing the row's content.
namespace NVFileTableRowView {
void drawSelectionInRect(QPainter &painter, const QRectF &bounds, bool emphasized);
} // namespace NVFileTableRowView
