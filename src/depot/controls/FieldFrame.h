#pragma once

#include <QColor>
#include <QLineEdit>

class QPainter;

// The rounded, faintly tinted box of the password and hint fields: filled and stroked along the widget's
// bounds (radius 5) and clipped to them, so only the inner half of the stroke shows (2 px of a 4 px line,
// a soft half pixel of a 1 px one).
void paintFieldFrame(
    QPainter &painter, const QRectF &bounds, const QColor &fill, const QColor &stroke, qreal lineWidth);

// Prepares a line edit to be drawn inside such a box: no platform frame, no background of its own, the text
// kept clear of a thick stroke.
void prepareFramedField(QLineEdit &field);
