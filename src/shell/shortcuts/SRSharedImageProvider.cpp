/*
 * Paints four named 14-by-14 images with QPainter and hands them out as pixmaps. A request first
 * looks in a static cache; on a miss the name gives a size, the drawing goes into a transparent
 * image scaled for the device pixel ratio, and the resulting pixmap is stored. Size and drawing
 * are chosen by two parallel chains of names, so a new image needs an entry in both. The arrow
 * lays down its blurred shadow first, while the three disc looks share one routine and differ only
 * in how dark the disc is.
 */
#include "shell/shortcuts/SRSharedImageProvider.h"

#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPair>

#include <cmath>

namespace {

// Points of the arrow as fractions of the width and height, y upwards.
QPainterPath snapbackPath(const QSizeF &size)
{
    const qreal w = size.width();
    const qreal h = size.height();
    // The drawing's y axis points up: flip it, and move each point by (0.9 (x + 0.5), y - 0.5) first.
    const auto p = [w, h](qreal fx, qreal fy) {
        const qreal x = 0.9 * (fx * w + 0.5);
        const qreal y = fy * h - 0.5;
        return QPointF(x, h - y);
    };
    QPainterPath path;
    // In a 14 by 14 size this leftmost point lands at x = 0.9 * (0.69 + 0.5), about 1.07, and y =
    // 14 - (8.65 - 0.5), about 5.85.
    path.moveTo(p(0.0489685, 0.6181513));
    path.lineTo(p(0.4085750, 0.9469318));
    path.lineTo(p(0.4085750, 0.7226146));
    path.cubicTo(p(0.4085750, 0.7226146), p(0.8371143, 0.7491841), p(0.8508247, 0.4836237));
    path.cubicTo(p(0.8677834, 0.1545071), p(0.5507195, 0.0530682), p(0.5507195, 0.0530682));
    path.cubicTo(p(0.5507195, 0.0530682), p(0.7458685, 0.1913146), p(0.7421721, 0.3391942));
    path.cubicTo(p(0.7383412, 0.4930328), p(0.4085750, 0.5154130), p(0.4085750, 0.5154130));
    path.lineTo(p(0.4085750, 0.2654000));
    path.closeSubpath();
    return path;
}

// A box blur of radius 1 (device pixels), enough for a one-point soft shadow.
QImage blurred(const QImage &source)
{
    // The result needs an image of its own, since each pixel is computed from the unblurred values
    // of its neighbours. The casts to QRgb require 32-bit pixels, and premultiplied ones can be
    // averaged channel by channel.
    QImage out(source.size(), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    const int width = source.width();
    const int height = source.height();
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(out.scanLine(y));
        for (int x = 0; x < width; ++x) {
            int a = 0, r = 0, g = 0, b = 0;
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    const int sx = x + dx;
                    const int sy = y + dy;
                    // Neighbours beyond the border add nothing while the divisor stays 9, so they
                    // count as transparent: in an image filled with alpha 115, a corner pixel sums
                    // four pixels to 460 and becomes 51.
                    if (sx < 0 || sy < 0 || sx >= width || sy >= height)
                        continue;
                    const QRgb px = reinterpret_cast<const QRgb *>(source.constScanLine(sy))[sx];
                    a += qAlpha(px);
                    r += qRed(px);
                    g += qGreen(px);
                    b += qBlue(px);
                }
            }
            line[x] = qRgba(r / 9, g / 9, b / 9, a / 9);
        }
    }
    return out;
}

} // namespace

QPixmap SRSharedImageProvider::supportingImageWithName(const QString &name, qreal devicePixelRatio)
{
    static QHash<QPair<QString, qreal>, QPixmap> cache;
    const QPair<QString, qreal> key(name, devicePixelRatio);
    const auto cached = cache.constFind(key);
    if (cached != cache.constEnd())
        return cached.value();

    const QSizeF size = sizeOfImageWithName(name);
    // These failures return before the insert, so the cache holds only real images.
    if (size.isEmpty() || devicePixelRatio <= 0)
        return {};
    QImage image((size * devicePixelRatio).toSize(), QImage::Format_ARGB32_Premultiplied);
    // Set before painting, the ratio lets the drawing code work in points: at ratio 2 the image
    // has 28 by 28 pixels but is still drawn as 14 by 14.
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the image is converted to a pixmap.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        drawImageWithName(name, painter, size);
    }
    const QPixmap pixmap = QPixmap::fromImage(image);
    cache.insert(key, pixmap);
    return pixmap;
}

QSizeF SRSharedImageProvider::sizeOfImageWithName(const QString &name)
{
    if (name == QLatin1String("SRSnapback"))
        return _sizeSRSnapback();
    if (name == QLatin1String("SRRemoveShortcut"))
        return _sizeSRRemoveShortcut();
    if (name == QLatin1String("SRRemoveShortcutRollover"))
        return _sizeSRRemoveShortcutRollover();
    if (name == QLatin1String("SRRemoveShortcutPressed"))
        return _sizeSRRemoveShortcutPressed();
    return {};
}

bool SRSharedImageProvider::drawImageWithName(const QString &name, QPainter &painter, const QSizeF &size)
{
    if (name == QLatin1String("SRSnapback"))
        _drawSRSnapback(painter, size);
    else if (name == QLatin1String("SRRemoveShortcut"))
        _drawSRRemoveShortcut(painter, size);
    else if (name == QLatin1String("SRRemoveShortcutRollover"))
        _drawSRRemoveShortcutRollover(painter, size);
    else if (name == QLatin1String("SRRemoveShortcutPressed"))
        _drawSRRemoveShortcutPressed(painter, size);
    else
        return false;
    return true;
}

QSizeF SRSharedImageProvider::_sizeSRSnapback()
{
    return { 14, 14 };
}

QSizeF SRSharedImageProvider::_sizeSRRemoveShortcut()
{
    return { 14, 14 };
}

void SRSharedImageProvider::_drawSRSnapback(QPainter &painter, const QSizeF &size)
{
    const QPainterPath path = snapbackPath(size);

    // The shadow: black at alpha 0.45, one point down, blurred by one point.
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    QImage shadow((size * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    shadow.fill(Qt::transparent);
    {
        QPainter shadowPainter(&shadow);
        shadowPainter.setRenderHint(QPainter::Antialiasing);
        shadowPainter.scale(ratio, ratio);
        shadowPainter.translate(0, 1);
        shadowPainter.fillPath(path, QColor::fromRgbF(0, 0, 0, 0.45f));
    }
    // One pass spreads the shadow by one device pixel, so the passes follow the ratio to keep the
    // blur near one point: ratio 1.5 rounds to two passes, and a ratio below 0.5 still gets one.
    const int passes = std::max(1, static_cast<int>(std::lround(ratio)));
    for (int i = 0; i < passes; ++i)
        shadow = blurred(shadow);
    // blurred() returns a new image whose ratio is 1, so the ratio is set only after the last
    // pass; without it the shadow would be drawn at its full pixel size.
    shadow.setDevicePixelRatio(ratio);
    painter.drawImage(QPointF(0, 0), shadow);

    painter.fillPath(path, Qt::white);
}

void SRSharedImageProvider::_drawSRRemoveShortcut(QPainter &painter, const QSizeF &size)
{
    _drawARemoveShortcutBox(painter, size, 0.75f);
}

void SRSharedImageProvider::_drawSRRemoveShortcutRollover(QPainter &painter, const QSizeF &size)
{
    _drawARemoveShortcutBox(painter, size, 0.65f);
}

void SRSharedImageProvider::_drawSRRemoveShortcutPressed(QPainter &painter, const QSizeF &size)
{
    _drawARemoveShortcutBox(painter, size, 0.55f);
}

void SRSharedImageProvider::_drawARemoveShortcutBox(QPainter &painter, const QSizeF &size, float opacity)
{
    const qreal w = size.width();
    const qreal h = size.height();
    painter.setPen(Qt::NoPen);
    // A lower `opacity` makes a darker disc: 0.75 gives black at alpha 0.25, and 0.55 gives alpha
    // 0.45.
    painter.setBrush(QColor::fromRgbF(0, 0, 0, 1.0f - opacity));
    painter.drawEllipse(QRectF(0, 0, w, h));

    // Units of a 14-point grid; the cross is symmetric, so the upward axis needs no flip.
    const qreal u = w / 14;
    const qreal v = h / 14;
    QPen pen(Qt::white);
    // The line width follows the image's width: at 28 points wide u is 2, so the cross runs from 8
    // to 20 with a pen of 2.4.
    pen.setWidthF(1.2 * u);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawLine(QPointF(4 * u, 4 * v), QPointF(10 * u, 10 * v));
    painter.drawLine(QPointF(10 * u, 4 * v), QPointF(4 * u, 10 * v));
}
