#include "DrawnArt.h"

#include "depot/ControlPalette.h"

#include <QPainter>
#include <QPainterPath>

using namespace controlpalette;

namespace drawnart {

namespace {

QColor lightColor(LightKind kind)
{
    switch (kind) {
    case LightKind::Close:
        return deviceRGB(0.93, 0.37, 0.34);
    case LightKind::Minimize:
        return deviceRGB(0.96, 0.74, 0.29);
    case LightKind::Zoom:
        return deviceRGB(0.38, 0.78, 0.35);
    }
    return {};
}

} // namespace

void paintLight(QPainter &painter, const QRectF &rect, LightKind kind, LightCell cell)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF disc = rect.adjusted(1, 1, -1, -1);
    QColor fill = lightColor(kind);
    if (cell == LightCell::Pressed)
        fill = fill.darker(130);
    painter.setPen(QPen(fill.darker(145), 0.75));
    painter.setBrush(fill);
    painter.drawEllipse(disc.adjusted(0.375, 0.375, -0.375, -0.375));
    if (cell != LightCell::Normal) {
        // The glyph of the action, dark on the disc.
        const QPointF c = disc.center();
        const qreal r = disc.width() * 0.22;
        painter.setPen(QPen(deviceRGB(0.25, 0.08, 0.06, 0.75), 1.2, Qt::SolidLine, Qt::RoundCap));
        switch (kind) {
        case LightKind::Close:
            painter.drawLine(c + QPointF(-r, -r), c + QPointF(r, r));
            painter.drawLine(c + QPointF(-r, r), c + QPointF(r, -r));
            break;
        case LightKind::Minimize:
            painter.drawLine(c + QPointF(-r * 1.3, 0), c + QPointF(r * 1.3, 0));
            break;
        case LightKind::Zoom:
            painter.drawLine(c + QPointF(-r * 1.3, 0), c + QPointF(r * 1.3, 0));
            painter.drawLine(c + QPointF(0, -r * 1.3), c + QPointF(0, r * 1.3));
            break;
        }
    }
    painter.restore();
}

void paintSearchIcon(QPainter &painter, const QRectF &rect, bool active)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor ink = active ? deviceWhite(0.92) : deviceWhite(0.75, 0.7);
    const qreal side = qMin(rect.width(), rect.height());
    const QRectF box(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
    const qreal radius = side * 0.3;
    const QPointF lens = box.topLeft() + QPointF(side * 0.42, side * 0.42);
    painter.setPen(QPen(ink, 1.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(lens, radius, radius);
    painter.setPen(QPen(ink, 2.0, Qt::SolidLine, Qt::RoundCap));
    const qreal d = radius * 0.7071;
    painter.drawLine(lens + QPointF(d + 0.8, d + 0.8), box.topLeft() + QPointF(side * 0.88, side * 0.88));
    painter.restore();
}

void paintCancelButton(QPainter &painter, const QRectF &rect, bool pressed)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal side = qMin(rect.width(), rect.height());
    const QRectF disc(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
    painter.setPen(Qt::NoPen);
    painter.setBrush(pressed ? deviceWhite(0.55) : deviceWhite(0.75));
    painter.drawEllipse(disc);
    const QPointF c = disc.center();
    const qreal r = side * 0.2;
    painter.setPen(QPen(deviceRGB(0.36, 0.36, 0.40), 1.4, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(c + QPointF(-r, -r), c + QPointF(r, r));
    painter.drawLine(c + QPointF(-r, r), c + QPointF(r, -r));
    painter.restore();
}

void paintUnhiddenIndicator(QPainter &painter, const QRectF &rect)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF disc = rect.adjusted(1.5, 1.5, -1.5, -1.5);
    // A soft halo in the accent colour around a solid core.
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(accentColor(), 0.25));
    painter.drawEllipse(rect.adjusted(0.25, 0.25, -0.25, -0.25));
    painter.setBrush(accentColor());
    painter.drawEllipse(disc);
    painter.restore();
}

const char *tagColorWord(int colorIndex)
{
    switch (colorIndex) {
    case 1:
        return "Gray";
    case 2:
        return "Green";
    case 3:
        return "Purple";
    case 4:
        return "Blue";
    case 5:
        return "Yellow";
    case 6:
        return "Red";
    case 7:
        return "Orange";
    default:
        return "Empty";
    }
}

void paintTagDot(QPainter &painter, const QRectF &rect, int colorIndex)
{
    static const QColor colours[] = {
        {},
        deviceRGB(0.60, 0.60, 0.62),
        deviceRGB(0.38, 0.78, 0.35),
        deviceRGB(0.70, 0.45, 0.86),
        deviceRGB(0.26, 0.56, 0.96),
        deviceRGB(0.98, 0.82, 0.25),
        deviceRGB(0.96, 0.35, 0.33),
        deviceRGB(0.98, 0.58, 0.20),
    };
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal unit = rect.width() / 11.0;
    // A ring in the row's dark colour separates overlapping dots.
    painter.setPen(Qt::NoPen);
    painter.setBrush(deviceRGB(0.28, 0.28, 0.31));
    painter.drawEllipse(rect);
    const QRectF inner = rect.adjusted(unit, unit, -unit, -unit);
    if (colorIndex >= 1 && colorIndex <= 7) {
        painter.setBrush(colours[colorIndex]);
        painter.drawEllipse(inner);
    } else {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(deviceWhite(0.75), unit * 1.2));
        painter.drawEllipse(inner.adjusted(unit * 0.6, unit * 0.6, -unit * 0.6, -unit * 0.6));
    }
    painter.restore();
}

QPixmap PaintedIconEngine::pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state)
{
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paint(&painter, QRect(QPoint(0, 0), size), mode, state);
    return pixmap;
}

} // namespace drawnart
