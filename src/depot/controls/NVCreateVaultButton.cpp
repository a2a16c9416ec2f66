/*
 * Paints the whole button itself: a rounded frame, then the title in white. The base class
 * supplies the focus state and repaints when it changes, and the frame's weight follows from it.
 * The colour setters only store and schedule a repaint.
 */
#include "NVCreateVaultButton.h"

#include "ControlPalette.h"

#include <QPainter>
#include <QPainterPath>

using namespace controlpalette;

NVCreateVaultButton::NVCreateVaultButton(QWidget *parent)
    : NVCreateVaultButton(QString(), parent)
{ }

NVCreateVaultButton::NVCreateVaultButton(const QString &text, QWidget *parent)
    : NVResponderFeedbackButton(text, parent)
    , m_strokeColor(deviceWhite(1.0, 0.75))
    , m_fillColor(deviceWhite(1.0, 1.0))
{ }

void NVCreateVaultButton::setStrokeColor(const QColor &color)
{
    m_strokeColor = color;
    update();
}

void NVCreateVaultButton::setFillColor(const QColor &color)
{
    m_fillColor = color;
    update();
}

void NVCreateVaultButton::paintEvent(QPaintEvent *)
{
    const bool focused = isFirstResponder();
    // Half the pen's width, so the stroke stays wholly inside the widget: a 2 px line is inset by
    // 1, a 1 px line by 0.5.
    const qreal inset = focused ? 1.0 : 0.5;
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), 2, 2);

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Only the fill colour's red, green and blue count here; its own alpha is replaced by 0.3 or
    // 0.1.
    painter.fillPath(path, withAlpha(m_fillColor, isDown() ? 0.3 : 0.1));
    painter.strokePath(path, QPen(m_strokeColor, focused ? 2.0 : 1.0));

    // Turns a size in points into the same number of pixels, so 13 pt is drawn as 13 px.
    const QFont titleFont = systemFont(pointSizeOf(font()));
    painter.setFont(titleFont);
    painter.setPen(deviceWhite(1.0));
    painter.drawText(
        centredLineRect(QRectF(rect()), titleFont), Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine, text());
}
