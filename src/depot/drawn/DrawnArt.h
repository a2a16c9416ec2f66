#pragma once

#include <QColor>
#include <QIconEngine>
#include <QRectF>

class QPainter;

// The pictures of the window's drawn controls, painted as vectors so that they stay sharp at any device
// pixel ratio. Each function paints into `rect` in the painter's current coordinates.
namespace drawnart {

enum class LightKind { Close, Minimize, Zoom };
// The three looks of a window light, one per cell of its sprite.
enum class LightCell { Normal, Hovered, Pressed };

// One window light: a coloured disc with a rim; hovered and pressed looks carry the glyph of the action.
void paintLight(QPainter &painter, const QRectF &rect, LightKind kind, LightCell cell);

// The magnifier of a search field: light and clear while the field has focus, dimmed otherwise.
void paintSearchIcon(QPainter &painter, const QRectF &rect, bool active);

// The round cancel button of a search field; darker while pressed.
void paintCancelButton(QPainter &painter, const QRectF &rect, bool pressed);

// The dot of a group with visible items.
void paintUnhiddenIndicator(QPainter &painter, const QRectF &rect);

// A tag dot of a colour index (1 grey to 7 orange; anything else the empty dot).
void paintTagDot(QPainter &painter, const QRectF &rect, int colorIndex);

// The colour word of a tag colour index: "Gray", "Green", ..., "Empty" for 0 and any unknown index.
const char *tagColorWord(int colorIndex);

// An icon painted by its paint(): every pixmap is that painting at the asked size.
class PaintedIconEngine : public QIconEngine
{
public:
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override;
};

} // namespace drawnart
