/*
 * Paints the whole widget as a white, borderless rounded box with corner radius 3.
 */
#include "NVNotesBackgroundView.h"

#include <QPainter>

void NVNotesBackgroundView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(QRectF(rect()), 3, 3);
}
