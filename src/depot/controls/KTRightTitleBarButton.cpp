/*
 * Draws just the icon, at an opacity chosen from the pressed and hovered states, while a timer
 * started by each click later clears the hover.
 */
#include "KTRightTitleBarButton.h"

#include <QPainter>

namespace {
constexpr int hoverExpiryMs = 3000;
constexpr int imageSide = 18;
} // namespace

KTRightTitleBarButton::KTRightTitleBarButton(QWidget *parent)
    : KTHoveredButton(parent)
{
    // Single-shot, and a further click restarts the full three seconds rather than adding a second
    // expiry.
    m_hoverExpiry.setSingleShot(true);
    m_hoverExpiry.setInterval(hoverExpiryMs);
    connect(&m_hoverExpiry, &QTimer::timeout, this, [this] { setMouseInside(false); });
    // Connected first, so the expiry is scheduled before the click's receivers run.
    connect(this, &QAbstractButton::clicked, &m_hoverExpiry, qOverload<>(&QTimer::start));
}

void KTRightTitleBarButton::paintEvent(QPaintEvent *)
{
    if (icon().isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Pressed wins over hovered, so the button stays at full opacity even after the hover has
    // expired.
    painter.setOpacity(isDown() ? 1.0 : (mouseInside() ? 0.8 : 0.6));
    const qreal ratio = devicePixelRatioF();
    const QPixmap image = icon().pixmap(QSize(imageSide, imageSide), ratio);
    // The source is in device pixels: at ratio 2 it is 36 by 36, scaled to fill the whole button.
    painter.drawPixmap(QRectF(rect()), image, QRectF(0, 0, imageSide * ratio, imageSide * ratio));
}
