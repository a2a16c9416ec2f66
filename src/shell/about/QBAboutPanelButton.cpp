/*
 * Paints the whole button itself, from pill to title, without the style's own drawing. The size
 * hint and the painting share one title font, so the measured width fits the drawn text.
 */
#include "shell/about/QBAboutPanelButton.h"

#include <QPainter>
#include <QPainterPath>

namespace {

QFont titleFont(const QFont &base)
{
    QFont font = base;
    font.setPixelSize(13);
    return font;
}

} // namespace

QBAboutPanelButton::QBAboutPanelButton(const QString &title, QWidget *parent)
    : QPushButton(title, parent)
{
    setCursor(Qt::PointingHandCursor);
    setFlat(true);
}

QSize QBAboutPanelButton::sizeHint() const
{
    const QFontMetrics metrics(titleFont(font()));
    // Leaves 14 pixels on either side of the title: a title 60 wide asks for 88 by 24.
    return { metrics.horizontalAdvance(text()) + 28, 24 };
}

QPair<QColor, QColor> QBAboutPanelButton::gradientColours() const
{
    // Lighter below, darker above: the pill looks set into the window.
    if (isDown())
        return { QColor(50, 50, 50, int(0.4 * 255)), QColor(150, 150, 150, int(0.45 * 255)) };
    // The conversion to int cuts the fraction: 0.45 * 255 is 114.75 and gives an alpha of 114.
    return { QColor(128, 128, 128, int(0.4 * 255)), QColor(228, 228, 228, int(0.45 * 255)) };
}

void QBAboutPanelButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A one-pixel line is centred on its path, so half a pixel inwards keeps the edge inside the
    // widget and sharp.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath pill;
    pill.addRoundedRect(frame, 5, 5);
    const auto [top, bottom] = gradientColours();
    QLinearGradient fill(frame.topLeft(), frame.bottomLeft());
    fill.setColorAt(0, top);
    fill.setColorAt(1, bottom);
    painter.fillPath(pill, fill);
    painter.setPen(QPen(QColor(255, 255, 255, 128), 1));
    painter.drawPath(pill);

    if (text().isEmpty())
        return;
    painter.setFont(titleFont(font()));
    painter.setPen(QColor(0, 0, 0, 128));
    // The shadow comes first, one pixel lower, so that the white title lies over it.
    painter.drawText(QRectF(rect()).translated(0, 1), Qt::AlignCenter, text());
    painter.setPen(Qt::white);
    painter.drawText(QRectF(rect()), Qt::AlignCenter, text());
}
