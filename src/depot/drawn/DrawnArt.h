#pragma once

#include <QColor>
#include <QIcon>
#include <QIconEngine>
#include <QRectF>
#include <QString>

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

// The pictures of the source list's group headers.
enum class GroupPicture {
    LocalVault, // "LocalVaultIcon": a vault door with its dial, the primary vault and others on this computer
    ExternalVault, // "ExternalVaultIcon": a drive with a dial, a vault on another volume
    SecureNotes, // "SecureNotesIcon": a written page with a folded corner
    Tags, // "TagsVaultIcon": a label with its eyelet
};

// One group picture, light grey strokes on the dark column, on a 16-unit grid scaled to `rect`.
void paintGroupPicture(QPainter &painter, const QRectF &rect, GroupPicture picture);

// The icon of a group header by its picture's name ("LocalVaultIcon", "ExternalVaultIcon", "SecureNotesIcon",
// "TagsVaultIcon"), painted at every size and device pixel ratio it is drawn at; a null icon for any other name.
QIcon groupIcon(const QString &name);

// An icon painted by its paint(): every pixmap is that painting at the asked size.
class PaintedIconEngine : public QIconEngine
{
public:
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override;
};

} // namespace drawnart
