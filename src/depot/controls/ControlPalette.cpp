/*
 * Sizes fonts in pixels, places a line of text by its capital height and lays text over a shadow
 * built from shifted copies. The functions keep no state of their own. A title is drawn by passing
 * the same font to centredLineRect and to the painter, since the rectangle fits only the font it
 * was measured with.
 */
#include "ControlPalette.h"

#include "foundation/YFlip.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace controlpalette {

QFont systemFont(qreal size)
{
    QFont font = QApplication::font();
    // Qt warns about and ignores pixel sizes of 0 or less, so tiny sizes become 1; 12.6 becomes
    // 13.
    font.setPixelSize(qMax(1, qRound(size)));
    return font;
}

qreal pointSizeOf(const QFont &font)
{
    // pixelSize() is -1 for a font that was given in points.
    return font.pixelSize() > 0 ? qreal(font.pixelSize()) : font.pointSizeF();
}

QRectF centredLineRect(const QRectF &rect, const QFont &font)
{
    const QFontMetricsF metrics(font);
    // With a centre at 15, capitals 9 high and an ascent of 12, the baseline 19.5 rounds to 20 and
    // the box starts at 8. Rounding keeps the baseline on a whole pixel.
    const qreal baseline = rect.center().y() + metrics.capHeight() / 2;
    return QRectF(rect.x(), std::round(baseline) - metrics.ascent(), rect.width(), metrics.height());
}

void drawShadowedText(QPainter &painter, const QRectF &rect, int flags, const QString &text, const QColor &color,
    const QColor &shadowColor, const QPointF &shadowOffset)
{
    const QPointF offset = YFlip(0, 0).map(shadowOffset);
    painter.save();
    // A blur of radius 1: the shadow once at its place at full strength, and a faint ring around it.
    QColor ring = shadowColor;
    // Each of the four ring copies gets a quarter of the shadow's alpha, so 0.8 becomes 0.2; where
    // copies overlap they add up.
    ring.setAlphaF(shadowColor.alphaF() * 0.25f);
    painter.setPen(ring);
    for (const QPointF spread : { QPointF(-0.5, 0), QPointF(0.5, 0), QPointF(0, -0.5), QPointF(0, 0.5) })
        painter.drawText(rect.translated(offset + spread), flags, text);
    painter.setPen(shadowColor);
    painter.drawText(rect.translated(offset), flags, text);
    painter.setPen(color);
    painter.drawText(rect, flags, text);
    painter.restore();
}

} // namespace controlpalette
