/*
 * Leaves the enabled button to QPushButton; a disabled one shows just its icon, at 43 percent
 * opacity in a band 16 high, or nothing without an icon.
 */
#include "NVRevealButton.h"

#include <QPainter>

void NVRevealButton::paintEvent(QPaintEvent *event)
{
    if (isEnabled()) {
        QPushButton::paintEvent(event);
        return;
    }
    if (icon().isNull())
        return;
    const QRectF target(0, 2, width(), 16);
    const QPixmap image = icon().pixmap(target.size().toSize(), devicePixelRatioF());
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setOpacity(0.43);
    painter.drawPixmap(target, image, QRectF(image.rect()));
}
