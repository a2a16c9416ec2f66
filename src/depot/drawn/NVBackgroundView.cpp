/*
 * Fills the widget with one gradient, or with two side by side once it is wide enough for a left
 * column. Both gradients are built once in the constructor and reused for every paint.
 */
#include "NVBackgroundView.h"

#include "depot/controls/ControlPalette.h"

#include <QPainter>

using namespace controlpalette;

namespace {

// A vertical gradient over the unit height, from the bottom colour up to the top colour.
QLinearGradient upwards(const QColor &bottom, const QColor &top)
{
    // Running from y 1 to y 0 puts stop 0 at the bottom. Object mode stretches the unit range over
    // whatever rectangle is filled, so resizing needs no new gradient.
    QLinearGradient gradient(0, 1, 0, 0);
    gradient.setCoordinateMode(QGradient::ObjectMode);
    gradient.setColorAt(0, bottom);
    gradient.setColorAt(1, top);
    return gradient;
}

} // namespace

NVBackgroundView::NVBackgroundView(QWidget *parent)
    : QWidget(parent)
    , m_bgGradient(upwards(deviceRGB(0.28, 0.28, 0.31), deviceRGB(0.33, 0.33, 0.35)))
    , m_leftBGGradient(upwards(deviceRGB(0.23, 0.23, 0.26), deviceRGB(0.28, 0.28, 0.30)))
{ }

void NVBackgroundView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRectF bounds(rect());
    if (width() < kNarrowWindowLimit) {
        painter.fillRect(bounds, m_bgGradient);
        return;
    }
    painter.fillRect(QRectF(0, 0, kNVLeftTableWidth, bounds.height()), m_leftBGGradient);
    painter.fillRect(QRectF(kNVLeftTableWidth, 0, bounds.width() - kNVLeftTableWidth, bounds.height()), m_bgGradient);
}
