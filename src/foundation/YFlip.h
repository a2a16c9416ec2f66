#pragma once

#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QTransform>

// The one conversion between y-up geometry (origin at the bottom, y growing upwards, as drawing and window
// descriptions are written) and Qt's y-down geometry. A flip mirrors the vertical span
// [top, top + height] onto itself, so the same flip converts in both directions.
class YFlip
{
public:
    YFlip(qreal top, qreal height)
        : m_axis(2 * top + height)
    { }

    // The flip of a frame: y-up coordinates written with the frame's own numbers land inside the frame, with
    // the y-up top edge on the frame's top edge.
    static YFlip within(const QRectF &frame) { return YFlip(frame.top(), frame.height()); }

    qreal mapY(qreal y) const { return m_axis - y; }
    QPointF map(const QPointF &point) const { return QPointF(point.x(), mapY(point.y())); }
    QRectF map(const QRectF &rect) const
    {
        return QRectF(rect.x(), mapY(rect.y() + rect.height()), rect.width(), rect.height());
    }
    QTransform transform() const { return QTransform(1, 0, 0, -1, 0, m_axis); }
    QPainterPath map(const QPainterPath &path) const { return transform().map(path); }

private:
    qreal m_axis;
};
