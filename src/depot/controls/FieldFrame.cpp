#include "FieldFrame.h"

#include <QPainter>
#include <QPainterPath>
#include <QPalette>

void paintFieldFrame(QPainter &painter, const QRectF &bounds, const QColor &fill, const QColor &stroke, qreal lineWidth)
{
    QPainterPath outline;
    outline.addRoundedRect(bounds, 5, 5);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setClipPath(outline, Qt::IntersectClip);
    painter.fillPath(outline, fill);
    painter.strokePath(outline, QPen(stroke, lineWidth));
    painter.restore();
}

void prepareFramedField(QLineEdit &field)
{
    field.setFrame(false);
    // Text and insertion point keep clear of the 2 px that a thick stroke lays inside the box.
    field.setTextMargins(4, 0, 0, 0);
    field.setAutoFillBackground(false);
    QPalette palette = field.palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    // The framed fields sit on the dark windows of the gate, the set-up page and the password change: light text.
    palette.setColor(QPalette::Text, QColor::fromRgbF(1, 1, 1, 0.92f));
    palette.setColor(QPalette::PlaceholderText, QColor::fromRgbF(1, 1, 1, 0.4f));
    field.setPalette(palette);
}
