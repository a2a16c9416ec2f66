/*
 * Paints the logo from shapes at the button's current size, faded while the button is down. Each
 * measure except the one-pixel edge and inset is a share of the shorter side, so drawLogo works
 * for rectangles of other sizes and needs no button.
 */
#include "shell/about/QBAboutLogoButton.h"

#include <QPainter>
#include <QPainterPath>

QBAboutLogoButton::QBAboutLogoButton(QWidget *parent)
    : QAbstractButton(parent)
{
    setCursor(Qt::PointingHandCursor);
    // A click on the logo leaves the keyboard focus where it was, and Tab passes over it.
    setFocusPolicy(Qt::NoFocus);
}

QSize QBAboutLogoButton::sizeHint() const
{
    return { 96, 96 };
}

void QBAboutLogoButton::drawLogo(QPainter &painter, const QRectF &rect)
{
    const qreal side = qMin(rect.width(), rect.height());
    // The badge is the largest centred square: in a 200 by 96 rectangle its side is 96 and its
    // left edge lies at 52.
    const QRectF badge(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);

    // A dark rounded badge with a soft top light.
    QPainterPath outline;
    outline.addRoundedRect(badge.adjusted(1, 1, -1, -1), side * 0.22, side * 0.22);
    QLinearGradient body(badge.topLeft(), badge.bottomLeft());
    body.setColorAt(0, QColor(72, 74, 82));
    body.setColorAt(1, QColor(28, 29, 33));
    painter.fillPath(outline, body);
    painter.setPen(QPen(QColor(255, 255, 255, 60), 1));
    painter.drawPath(outline);

    // The dial: a ring, its hub and four ticks, in warm gold.
    const QColor gold(230, 209, 166);
    const QPointF centre = badge.center();
    const qreal ring = side * 0.27;
    painter.setPen(QPen(gold, side * 0.075, Qt::SolidLine, Qt::RoundCap));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(centre, ring, ring);
    for (int quarter = 0; quarter < 4; ++quarter) {
        painter.save();
        painter.translate(centre);
        painter.rotate(90.0 * quarter);
        // One upward tick is turned by 0, 90, 180 and 270 degrees. At side 100 its round caps
        // reach from 32.25 to 45.75, just clear of the ring's outer edge at 30.75.
        painter.drawLine(QPointF(0, -side * 0.36), QPointF(0, -side * 0.42));
        painter.restore();
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(gold);
    painter.drawEllipse(centre, side * 0.075, side * 0.075);
    painter.restore();
}

void QBAboutLogoButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setOpacity(logoOpacity());
    drawLogo(painter, QRectF(rect()));
}
