/*
 * Paints only a bold translucent word, with no button frame, and reports a width that is zero or
 * fits that word depending on the hover flag.
 */
#include "NVShowHideButton.h"

#include "depot/controls/ControlPalette.h"

#include <QPainter>

using namespace controlpalette;

NVShowHideButton::NVShowHideButton(QWidget *parent)
    : NVShowHideButton(QString(), parent)
{ }

NVShowHideButton::NVShowHideButton(const QString &text, QWidget *parent)
    : QPushButton(text, parent)
{ }

void NVShowHideButton::setMouseOvered(bool mouseOvered)
{
    m_mouseOvered = mouseOvered;
    // The size hint depends on the flag, so the layout must ask for it again; update() alone would
    // repaint within the old width.
    updateGeometry();
    update();
}

void NVShowHideButton::setTitle(const QString &title)
{
    setText(title);
}

QFont NVShowHideButton::titleFont() const
{
    QFont font = systemFont(pointSizeOf(this->font()));
    font.setBold(true);
    return font;
}

QSize NVShowHideButton::sizeHint() const
{
    if (!m_mouseOvered)
        return QSize(0, QPushButton::sizeHint().height());
    // Measured in the bold font that paintEvent() draws with, so the width fits the painted word.
    const QFontMetrics metrics(titleFont());
    return QSize(metrics.horizontalAdvance(text()) + 8, qMax(metrics.height(), QPushButton::sizeHint().height()));
}

QSize NVShowHideButton::minimumSizeHint() const
{
    return m_mouseOvered ? sizeHint() : QSize(0, 0);
}

void NVShowHideButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setFont(titleFont());
    painter.setPen(deviceWhite(1.0, 0.3));
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
}
