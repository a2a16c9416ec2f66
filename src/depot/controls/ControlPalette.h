#pragma once

#include <QColor>
#include <QFont>
#include <QPointF>
#include <QRectF>
#include <QString>

class QPainter;

// Colours and fonts of the drawn controls. Colours are written as device components from 0 to 1, the way
// the controls' looks are described; lengths are device-independent pixels, so a 13-point font is 13 px.
namespace controlpalette {

inline QColor deviceRGB(qreal red, qreal green, qreal blue, qreal alpha = 1.0)
{
    return QColor::fromRgbF(float(red), float(green), float(blue), float(alpha));
}

inline QColor deviceWhite(qreal white, qreal alpha = 1.0)
{
    return deviceRGB(white, white, white, alpha);
}

// The accent colour of every drawn control.
inline QColor accentColor()
{
    return deviceRGB(0.90, 0.82, 0.65, 1.0);
}

// `color` with its alpha replaced.
inline QColor withAlpha(QColor color, qreal alpha)
{
    color.setAlphaF(float(alpha));
    return color;
}

// The application's font at `size` points.
QFont systemFont(qreal size);

// The point size of `font`, whether it was given in points or in pixels.
qreal pointSizeOf(const QFont &font);

// The rectangle, as wide as `rect`, of one line of text in `font` placed so that the line's capital letters stand
// in the vertical middle of `rect`: a title drawn into it with Qt::AlignTop sits centred on its button, whatever
// the button's height (the line's descent would pull a centred line box upwards).
QRectF centredLineRect(const QRectF &rect, const QFont &font);

// Draws `text` in `color` over a one-pixel-soft shadow of `shadowColor` moved by `shadowOffset`. The offset
// is given y-up, the way shadow offsets are described (0, -1 lies below the text).
void drawShadowedText(QPainter &painter, const QRectF &rect, int flags, const QString &text, const QColor &color,
    const QColor &shadowColor, const QPointF &shadowOffset);

} // namespace controlpalette
