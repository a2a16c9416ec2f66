/*
 * Paints the whole button from its pressed and focus state without calling the base class's
 * painting; the colour setters only store a value and schedule a repaint.
 */
#include "NVYellowButton.h"

#include "ControlPalette.h"

#include <QPainter>
#include <QPainterPath>

using namespace controlpalette;

NVYellowButton::NVYellowButton(QWidget *parent)
    : NVYellowButton(QString(), parent)
{ }

NVYellowButton::NVYellowButton(const QString &text, QWidget *parent)
    : KTHoveredButton(text, parent)
    , m_strokeColor(accentColor())
    , m_fillColor(deviceRGB(0.12, 0.12, 0.15, 0.25))
{ }

void NVYellowButton::setStrokeColor(const QColor &color)
{
    m_strokeColor = color;
    update();
}

void NVYellowButton::setFillColor(const QColor &color)
{
    m_fillColor = color;
    update();
}

void NVYellowButton::paintEvent(QPaintEvent *)
{
    const bool focused = hasFocus();
    // The inset is half the pen width used below, so the stroke stays inside the widget: 1.0 for
    // the 2-wide focus pen, 0.5 for the 1-wide one.
    const qreal inset = focused ? 1.0 : 0.5;
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), 4, 4);

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (isDown())
        painter.fillPath(path, m_fillColor);
    painter.strokePath(path, focused ? QPen(m_strokeColor, 2) : QPen(withAlpha(m_strokeColor, 0.5), 1));

    const QFont titleFont = systemFont(pointSizeOf(font()));
    painter.setFont(titleFont);
    // The rectangle already centres the line vertically, which is why the text is aligned to its
    // top.
    drawShadowedText(painter, centredLineRect(QRectF(rect()), titleFont),
        Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine, text(), accentColor(), deviceWhite(0.0, 0.35),
        QPointF(0, -1));
}
