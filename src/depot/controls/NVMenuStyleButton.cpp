/*
 * Paints a flat text button that gains a gradient, an outline and white text while hovered. The
 * hover flag and its repaints come from KTHoveredButton. Pressing does not change the look, as the
 * painting reads only the hover.
 */
#include "NVMenuStyleButton.h"

#include "ControlPalette.h"

#include <QPainter>

using namespace controlpalette;

NVMenuStyleButton::NVMenuStyleButton(QWidget *parent)
    : NVMenuStyleButton(QString(), parent)
{ }

NVMenuStyleButton::NVMenuStyleButton(const QString &text, QWidget *parent)
    : KTHoveredButton(text, parent)
    , m_strokeColour(deviceRGB(0.09, 0.35, 0.91))
    , m_gradientStart(deviceRGB(0.38, 0.54, 0.96))
    , m_gradientEnd(deviceRGB(0.16, 0.40, 0.95))
{ }

void NVMenuStyleButton::setStrokeColour(const QColor &colour)
{
    m_strokeColour = colour;
    update();
}

void NVMenuStyleButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (mouseInside()) {
        // One pixel wider than the button on both sides, so only the top and bottom of the outline show.
        const QRectF lit = QRectF(rect()).adjusted(-1, 0, 1, 0);
        // Runs straight down from the top edge to the bottom edge, whatever the button's height.
        QLinearGradient gradient(lit.topLeft(), lit.bottomLeft());
        gradient.setColorAt(0, m_gradientStart);
        gradient.setColorAt(1, m_gradientEnd);
        painter.fillRect(lit, gradient);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(m_strokeColour, 1));
        // The painter has no brush set, so this draws the outline alone and leaves the gradient
        // visible.
        painter.drawRect(lit);
    }
    painter.setFont(systemFont(13));
    painter.setPen(mouseInside() ? deviceWhite(1.0) : deviceWhite(0.0));
    // The rectangle keeps the button's full size but starts at (15, 2), so long text runs on to
    // the right edge and is clipped by the widget.
    painter.drawText(QRectF(15, 2, width(), height()), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text());
}
