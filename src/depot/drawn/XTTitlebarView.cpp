/*
 * Paints the title bar and hands a left press on it to the window system as a window move. The
 * top-level window's width, read afresh at each paint, decides between one fill and two. Both
 * fills shade over the same full height and are clipped to one outline.
 */
#include "XTTitlebarView.h"

#include "NVBackgroundView.h"
#include "depot/controls/ControlPalette.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWindow>

using namespace controlpalette;

namespace {

constexpr qreal kCornerWidth = 6;
constexpr qreal kCornerRadius = 5;

QLinearGradient fill(const QColor &top, const QColor &bottom)
{
    QLinearGradient gradient(0, 0, 0, XTTitlebarView::kTitleBarHeight);
    gradient.setColorAt(0, top);
    gradient.setColorAt(1, bottom);
    return gradient;
}

} // namespace

XTTitlebarView::XTTitlebarView(QWidget *parent)
    : QWidget(parent)
{
    setFixedHeight(kTitleBarHeight);
}

bool XTTitlebarView::isWide() const
{
    // Exactly at the limit still counts as narrow.
    return window()->width() > NVBackgroundView::kNarrowWindowLimit;
}

QSize XTTitlebarView::sizeHint() const
{
    return QSize(NVBackgroundView::kNarrowWindowLimit, kTitleBarHeight);
}

void XTTitlebarView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal w = width();
    const qreal h = kTitleBarHeight;
    const bool wide = isWide();
    // With a column of 0 the right-hand fill covers the whole bar.
    const qreal column = wide ? NVBackgroundView::kNVLeftTableWidth : 0;

    // Only the upper corners are rounded; the bar meets the window's content below.
    QPainterPath shape;
    // Clockwise from the lower left; each curve uses the bar's true corner as its control point.
    shape.moveTo(0, h);
    shape.lineTo(0, kCornerRadius);
    shape.quadTo(0, 0, kCornerRadius, 0);
    shape.lineTo(w - kCornerRadius, 0);
    shape.quadTo(w, 0, w, kCornerRadius);
    shape.lineTo(w, h);
    shape.closeSubpath();
    painter.setClipPath(shape);

    const QLinearGradient right = fill(deviceRGB(0.21, 0.21, 0.24), deviceRGB(0.17, 0.17, 0.20));
    painter.fillRect(QRectF(column, 0, w - column, h), right);
    if (wide) {
        const QLinearGradient left = fill(deviceRGB(0.17, 0.17, 0.20), deviceRGB(0.14, 0.14, 0.17));
        painter.fillRect(QRectF(0, 0, column, h), left);
        // Drawn after the left fill, which would otherwise cover both lines.
        painter.fillRect(QRectF(183, 0, 1, h), deviceWhite(0.16, 0.75));
        painter.fillRect(QRectF(184, 0, 1, h), deviceWhite(1.0, 0.1));
    }
    // A faint highlight along the top edge and a dark line where the bar meets the content.
    painter.setClipping(false);
    painter.setPen(QPen(deviceWhite(1.0, 0.08), 1));
    // At y 0.5 a pen 1 wide covers exactly the top pixel row. The ends stay 6 in from the sides,
    // clear of the corners' radius of 5, as the clip is off.
    painter.drawLine(QPointF(kCornerWidth, 0.5), QPointF(w - kCornerWidth, 0.5));
    painter.fillRect(QRectF(0, h - 1, w, 1), deviceWhite(0.0, 0.35));
}

// The bar moves the window: the window manager takes the drag over, on X11 and Wayland alike.
void XTTitlebarView::mousePressEvent(QMouseEvent *event)
{
    // windowHandle() is null until the window has a native window; such presses, like those of
    // other buttons, go to the base class.
    if (event->button() == Qt::LeftButton && window()->windowHandle()) {
        window()->windowHandle()->startSystemMove();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}
