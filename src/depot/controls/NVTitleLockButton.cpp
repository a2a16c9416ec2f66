/*
 * Lets the base class paint first, then lays the icon and the title over its result at fixed
 * offsets.
 */
#include "NVTitleLockButton.h"

#include "ControlPalette.h"

#include <QPainter>

using namespace controlpalette;

void NVTitleLockButton::drawIconWithOpacity(QPainter &, qreal) { }

void NVTitleLockButton::paintEvent(QPaintEvent *event)
{
    NVStrokedButton::paintEvent(event);

    const qreal alpha = isActiveWindow() ? 1.0 : 0.7;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!icon().isNull()) {
        painter.save();
        // The image stays a little fainter than the title: 0.9 in the active window, 0.6 in an
        // inactive one.
        painter.setOpacity(alpha - 0.1);
        icon().paint(&painter, QRect(QPoint(8, 4), iconSize()));
        painter.restore();
    }
    painter.setFont(systemFont(11));
    drawShadowedText(painter, QRectF(26, 6, width(), height()), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
        text(), deviceRGB(0.78, 0.78, 0.8, alpha), deviceWhite(0.0, 0.4), QPointF(0, 1));
}
