/*
 * Draws an arrow in a ring as a scalable icon and paints disabled buttons itself. The icon's
 * engine repeats the drawing for whatever rectangle it is given, while paintEvent leaves enabled
 * buttons to QPushButton and shows disabled ones as a faded image without any frame.
 */
#include "NVRevealButton.h"

#include "depot/drawn/DrawnArt.h"

#include <QPainter>
#include <QPainterPath>

namespace {

class RevealIconEngine final : public drawnart::PaintedIconEngine
{
public:
    void paint(QPainter *painter, const QRect &rect, QIcon::Mode, QIcon::State) override
    {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // The art is laid out on a 16 by 16 grid, scaled evenly and centred: a 32 by 20 rectangle
        // gives a unit of 1.25 and a left margin of 6.
        const qreal unit = std::min(rect.width(), rect.height()) / 16.0;
        painter->translate(rect.x() + (rect.width() - 16 * unit) / 2, rect.y() + (rect.height() - 16 * unit) / 2);
        painter->scale(unit, unit);
        const QColor colour = QColor::fromRgbF(0.74f, 0.75f, 0.79f);
        painter->setPen(QPen(colour, 1.3));
        painter->setBrush(Qt::NoBrush);
        painter->drawEllipse(QRectF(1.15, 1.15, 13.7, 13.7));
        painter->setPen(QPen(colour, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter->drawLine(QPointF(4.8, 8), QPointF(10.8, 8));
        QPainterPath head;
        head.moveTo(8.3, 5.3);
        head.lineTo(11, 8);
        head.lineTo(8.3, 10.7);
        painter->drawPath(head);
        painter->restore();
    }

    QIconEngine *clone() const override { return new RevealIconEngine; }
};

} // namespace

void NVRevealButton::setupAsRevealButton()
{
    setFlat(true);
    setFocusPolicy(Qt::NoFocus);
    setIcon(revealIcon());
    setIconSize(QSize(16, 16));
}

QIcon NVRevealButton::revealIcon()
{
    // The QIcon owns the engine.
    return QIcon(new RevealIconEngine);
}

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
    // The pixmap was requested in the default normal mode, so this opacity is the only dimming.
    painter.setOpacity(0.43);
    // The source rectangle is in the pixmap's own pixels, so the whole image is fitted to the
    // target at any device pixel ratio.
    painter.drawPixmap(target, image, QRectF(image.rect()));
}
