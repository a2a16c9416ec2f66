/*
 * Turns a field's state into colours, stroke and corner radius in look(), which drawWithFrame then
 * paints. The cell stores colours only; the state comes with each call.
 */
#include "NVSearchFieldCell.h"

#include "DrawnArt.h"
#include "depot/controls/ControlPalette.h"

#include <QPainter>
#include <QPainterPath>

using namespace controlpalette;

NVSearchFieldCell::NVSearchFieldCell()
    : m_strokeColor(deviceRGB(1.0, 1.0, 1.0, 0.6))
    , m_fillColor(deviceRGB(0.36, 0.36, 0.40, 1.0))
    , m_activeStrokeColor(accentColor())
{ }

NVSearchFieldCell::Look NVSearchFieldCell::look(const State &state) const
{
    // An inactive window outweighs focus: a focused field there gets 0.48 but keeps its accent
    // colour and thick stroke.
    const qreal alpha = !state.windowActive ? 0.48 : state.focused ? 1.0 : 0.6;
    return Look {
        state.focused || state.hasText,
        withAlpha(state.focused ? m_activeStrokeColor : m_strokeColor, alpha),
        state.focused ? 4.0 : 1.0,
        state.focused ? 11.0 : 13.0,
        state.windowActive && state.focused,
    };
}

void NVSearchFieldCell::drawWithFrame(QPainter &painter, const QRectF &bounds, const State &state) const
{
    const Look current = look(state);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Capped at a half circle: in a box 22 high, the unfocused radius 13 becomes 11.
    const qreal radius = qMin(current.radius, bounds.height() / 2);
    QPainterPath path;
    path.addRoundedRect(bounds, radius, radius);
    // Half of the stroke shows, inside the clip.
    painter.setClipPath(path, Qt::IntersectClip);
    if (current.filled)
        painter.fillPath(path, m_fillColor);
    painter.strokePath(path, QPen(current.stroke, current.lineWidth));
    // Lifts the clip before the picture is drawn.
    painter.restore();
    drawnart::paintSearchIcon(painter, iconRect().translated(bounds.topLeft()), current.activeIcon);
}
