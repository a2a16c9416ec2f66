/*
 * Draws a framed button whose outline depends on which side, if any, is square, and whose
 * opacities depend on the enabled, pressed, hovered and window-active states. Each paint rebuilds
 * the outline from the current size, then lays down fill, stroke, divider, icon and text in that
 * order. The hover comes from KTHoveredButton; the edge flags also affect the preferred width and
 * the icon's position.
 */
#include "NVStrokedButton.h"

#include "ControlPalette.h"
#include "foundation/BezierPathCustomCorners.h"

#include <QEvent>
#include <QPainter>

#include <cmath>

using namespace controlpalette;

namespace {
constexpr qreal cornerRadius = 5;
constexpr qreal pairWidening = 20;
} // namespace

NVStrokedButton::NVStrokedButton(QWidget *parent)
    : KTHoveredButton(parent)
{
    setUpColors();
    // The path reads the edge flags and the size, so this first outline is provisional until the
    // next paint or updateFramePath().
    m_drawingPath = framePath();
}

NVStrokedButton::NVStrokedButton(const QString &text, QWidget *parent)
    : KTHoveredButton(text, parent)
{
    setUpColors();
    m_drawingPath = framePath();
}

void NVStrokedButton::setUpColors()
{
    m_fillColor = deviceRGB(0.12, 0.12, 0.15, 1.0);
    m_strokeColor = deviceWhite(1.0, 0.27);
}

void NVStrokedButton::setLeftEdgeNotRounded(bool value)
{
    m_leftEdgeNotRounded = value;
    update();
}

void NVStrokedButton::setRightEdgeNotRounded(bool value)
{
    if (m_rightEdgeNotRounded == value)
        return;
    m_rightEdgeNotRounded = value;
    // The preferred width depends on this flag, so the layout must ask for it again; the left flag
    // only needs a repaint.
    updateGeometry();
    update();
}

void NVStrokedButton::setFillColor(const QColor &color)
{
    m_fillColor = color;
    update();
}

void NVStrokedButton::setStrokeColor(const QColor &color)
{
    m_strokeColor = color;
    update();
}

QPainterPath NVStrokedButton::framePath() const
{
    // A 1 px line is centred on its path, so half a pixel of inset keeps it inside and sharp: a
    // width of 100 gives edges at 0.5 and 99.5.
    QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // A square edge is pushed half a pixel past the bounds so that its stroke falls outside: the two halves
    // of a pair meet without a double line.
    if (m_leftEdgeNotRounded) {
        // Moves the left edge from 0.5 to -0.5, where its stroke is clipped away. This side is
        // tested first, so it wins if both flags are set.
        frame.adjust(-1, 0, 0, 0);
        return BezierPathCustomCorners::bezierPathWithRect(
            frame, cornerRadius, BezierPathCustomCorners::TopRight | BezierPathCustomCorners::BottomRight);
    }
    if (m_rightEdgeNotRounded) {
        // The mirror case: at a width of 100 the right edge moves from 99.5 to 100.5.
        frame.adjust(0, 0, 1, 0);
        return BezierPathCustomCorners::bezierPathWithRect(
            frame, cornerRadius, BezierPathCustomCorners::TopLeft | BezierPathCustomCorners::BottomLeft);
    }
    QPainterPath path;
    path.addRoundedRect(frame, cornerRadius, cornerRadius);
    return path;
}

void NVStrokedButton::updateFramePath()
{
    m_drawingPath = framePath();
    update();
}

QSize NVStrokedButton::sizeHint() const
{
    QSize size = KTHoveredButton::sizeHint();
    // The left half of a pair shows its icon and its text together and asks for 20 px more.
    if (m_rightEdgeNotRounded)
        size.rwidth() += int(pairWidening);
    return size;
}

bool NVStrokedButton::event(QEvent *event)
{
    // The base goes first, so its hover state is already up to date when the repaint is scheduled.
    const bool handled = KTHoveredButton::event(event);
    // The whole look dims in an inactive window.
    if (event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate)
        update();
    return handled;
}

void NVStrokedButton::paintEvent(QPaintEvent *)
{
    // Only the stored outline is refreshed here; asking for a repaint from inside a paint would repaint forever.
    m_drawingPath = framePath();

    // A disabled button gets no fill and half-strength content, whatever the pointer does.
    qreal fillOpacity = 0;
    qreal contentOpacity = 0.5;
    if (isEnabled()) {
        contentOpacity = 1.0;
        fillOpacity = isDown() ? 0.3 : (mouseInside() ? 0.15 : 0.0);
    }
    qreal strokeOpacity = 0.27;
    // An inactive window scales everything by 0.7: a pressed fill goes from 0.3 to 0.21, and 0.189
    // is 0.27 times 0.7.
    if (!isActiveWindow()) {
        fillOpacity *= 0.7;
        contentOpacity *= 0.7;
        strokeOpacity = 0.189;
    }

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The state's opacity replaces the alpha of the colour, so an alpha given through setFillColor
    // has no effect on the fill.
    painter.fillPath(m_drawingPath, withAlpha(m_fillColor, fillOpacity));
    painter.strokePath(m_drawingPath, QPen(withAlpha(m_strokeColor, strokeOpacity), 1));

    if (m_rightEdgeNotRounded) {
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        // The divider fills the last pixel column and stops 2 px short of each end: at a height of
        // 28 it runs from 2 to 26.
        painter.fillRect(QRectF(width() - 1, 2, 1, height() - 4), m_strokeColor);
    }

    const bool hasImage = !icon().isNull();
    if (hasImage)
        drawIconWithOpacity(painter, contentOpacity);

    // An icon normally takes the place of the text; only the left half of a pair shows both.
    if (!hasImage || m_rightEdgeNotRounded) {
        painter.setFont(systemFont(13));
        painter.setPen(deviceRGB(0.81, 0.81, 0.83, contentOpacity));
        painter.drawText(QRectF(15, 4, width(), height()), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text());
    }
}

void NVStrokedButton::drawIconWithOpacity(QPainter &painter, qreal opacity)
{
    const QSize size = iconSize();
    // Rounded up to a whole pixel: a 16 px icon in a 33 px button starts at 9, not 8.5.
    float x = std::ceil((float(width()) - float(size.width())) * 0.5f);
    const float y = std::ceil((float(height()) - float(size.height())) * 0.5f);
    // The right half of a pair has its frame shifted left, so its icon moves one pixel with it.
    if (m_leftEdgeNotRounded)
        x -= 1;
    // Saving and restoring keeps the opacity from reaching the text drawn afterwards.
    painter.save();
    painter.setOpacity(opacity);
    icon().paint(&painter, QRect(int(x), int(y), size.width(), size.height()));
    painter.restore();
}
