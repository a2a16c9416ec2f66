#include "BezierPathCustomCorners.h"

#include "YFlip.h"

#include <cmath>
#include <numbers>

namespace {

// Appends a clockwise quarter arc in y-up coordinates (angles counter-clockwise from the x axis) as one
// cubic segment.
void appendClockwiseQuarterArc(QPainterPath &path, const QPointF &centre, qreal radius, qreal startDegrees)
{
    constexpr qreal kappa = 0.5522847498307936; // 4/3 (sqrt(2) - 1): the usual quarter-circle cubic
    const qreal a0 = startDegrees * std::numbers::pi / 180;
    const qreal a1 = a0 - std::numbers::pi / 2;
    const QPointF p0 = centre + radius * QPointF(std::cos(a0), std::sin(a0));
    const QPointF p3 = centre + radius * QPointF(std::cos(a1), std::sin(a1));
    // Clockwise tangent at angle a: (sin a, -cos a).
    const QPointF c1 = p0 + kappa * radius * QPointF(std::sin(a0), -std::cos(a0));
    const QPointF c2 = p3 - kappa * radius * QPointF(std::sin(a1), -std::cos(a1));
    path.cubicTo(c1, c2, p3);
}

} // namespace

QPainterPath BezierPathCustomCorners::bezierPathWithRect(const QRectF &rect, qreal r, int options)
{
    // Built in y-up coordinates with the rectangle's own numbers, where the top edge is y + h, then
    // flipped once into Qt's y-down space.
    const qreal x = rect.x(), y = rect.y(), w = rect.width(), h = rect.height();
    QPainterPath path;

    path.moveTo((options & TopLeft) ? QPointF(x + r, y + h) : QPointF(x, y + h));

    if (options & TopRight) {
        path.lineTo(x + w - r, y + h);
        appendClockwiseQuarterArc(path, QPointF(x + w - r, y + h - r), r, 90);
    } else {
        path.lineTo(x + w, y + h);
    }

    if (options & BottomRight) {
        path.lineTo(x + w, y + r);
        appendClockwiseQuarterArc(path, QPointF(x + w - r, y + r), r, 0);
    } else {
        path.lineTo(x + w, y);
    }

    if (options & BottomLeft) {
        path.lineTo(x + r, y);
        appendClockwiseQuarterArc(path, QPointF(x + r, y + r), r, 270);
    } else {
        path.lineTo(x, y);
    }

    if (options & TopLeft) {
        path.lineTo(x, y + h - r);
        appendClockwiseQuarterArc(path, QPointF(x + r, y + h - r), r, 180);
    } else {
        path.lineTo(x, y + h);
    }

    return YFlip::within(rect).map(path);
}
