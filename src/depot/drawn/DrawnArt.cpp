/*
 * Draws the small pictures of the depot with QPainter calls, from shapes placed relative to the
 * rectangle passed in. The paint functions save the painter on entry and restore it at the end, so
 * pens, brushes and transforms set in between do not leak to the caller. groupIcon() looks a name
 * up and wraps its picture in an icon engine, which calls paintGroupPicture() again for the size
 * asked for instead of scaling a stored image.
 */
#include "DrawnArt.h"

#include "depot/controls/ControlPalette.h"

#include <QPainter>
#include <QPainterPath>

using namespace controlpalette;

namespace drawnart {

namespace {

QColor lightColor(LightKind kind)
{
    switch (kind) {
    case LightKind::Close:
        return deviceRGB(0.93, 0.37, 0.34);
    case LightKind::Minimize:
        return deviceRGB(0.96, 0.74, 0.29);
    case LightKind::Zoom:
        return deviceRGB(0.38, 0.78, 0.35);
    }
    // Reached only by a value outside the enumerators above; the colour is then invalid.
    return {};
}

} // namespace

void paintLight(QPainter &painter, const QRectF &rect, LightKind kind, LightCell cell)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF disc = rect.adjusted(1, 1, -1, -1);
    QColor fill = lightColor(kind);
    // darker(130) divides the brightness by 1.3. The rim below is derived from the resulting fill,
    // so it darkens along with a pressed disc.
    if (cell == LightCell::Pressed)
        fill = fill.darker(130);
    painter.setPen(QPen(fill.darker(145), 0.75));
    painter.setBrush(fill);
    // Half the 0.75 pen width is taken off each side, which keeps the rim inside the disc.
    painter.drawEllipse(disc.adjusted(0.375, 0.375, -0.375, -0.375));
    if (cell != LightCell::Normal) {
        // The glyph of the action, dark on the disc.
        const QPointF c = disc.center();
        // The glyph scales with the disc: a 14-wide rectangle gives a 12-wide disc and an r of
        // 2.64.
        const qreal r = disc.width() * 0.22;
        painter.setPen(QPen(deviceRGB(0.25, 0.08, 0.06, 0.75), 1.2, Qt::SolidLine, Qt::RoundCap));
        switch (kind) {
        case LightKind::Close:
            painter.drawLine(c + QPointF(-r, -r), c + QPointF(r, r));
            painter.drawLine(c + QPointF(-r, r), c + QPointF(r, -r));
            break;
        case LightKind::Minimize:
            // The straight strokes reach 1.3 r from the centre, close to the 1.41 r of the close
            // glyph's diagonals, so the glyphs look alike in size.
            painter.drawLine(c + QPointF(-r * 1.3, 0), c + QPointF(r * 1.3, 0));
            break;
        case LightKind::Zoom:
            painter.drawLine(c + QPointF(-r * 1.3, 0), c + QPointF(r * 1.3, 0));
            painter.drawLine(c + QPointF(0, -r * 1.3), c + QPointF(0, r * 1.3));
            break;
        }
    }
    painter.restore();
}

void paintSearchIcon(QPainter &painter, const QRectF &rect, bool active)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor ink = active ? deviceWhite(0.92) : deviceWhite(0.75, 0.7);
    // The icon is laid out in the largest centred square, so a wide rectangle does not stretch the
    // lens.
    const qreal side = qMin(rect.width(), rect.height());
    const QRectF box(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
    const qreal radius = side * 0.3;
    const QPointF lens = box.topLeft() + QPointF(side * 0.42, side * 0.42);
    painter.setPen(QPen(ink, 1.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(lens, radius, radius);
    painter.setPen(QPen(ink, 2.0, Qt::SolidLine, Qt::RoundCap));
    // 0.7071 is the cosine of 45 degrees, so (d, d) is the lower right point of the lens outline.
    // The extra 0.8 starts the handle just outside it, and the round cap closes the gap. With a
    // side of 20 the lens is centred at 8.4 with radius 6, and the handle runs from about 13.4 to
    // 17.6 on both axes.
    const qreal d = radius * 0.7071;
    painter.drawLine(lens + QPointF(d + 0.8, d + 0.8), box.topLeft() + QPointF(side * 0.88, side * 0.88));
    painter.restore();
}

void paintCancelButton(QPainter &painter, const QRectF &rect, bool pressed)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal side = qMin(rect.width(), rect.height());
    const QRectF disc(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
    painter.setPen(Qt::NoPen);
    painter.setBrush(pressed ? deviceWhite(0.55) : deviceWhite(0.75));
    painter.drawEllipse(disc);
    const QPointF c = disc.center();
    // Half the width of the cross: a 16-wide disc gets a cross 6.4 wide.
    const qreal r = side * 0.2;
    painter.setPen(QPen(deviceRGB(0.36, 0.36, 0.40), 1.4, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(c + QPointF(-r, -r), c + QPointF(r, r));
    painter.drawLine(c + QPointF(-r, r), c + QPointF(r, -r));
    painter.restore();
}

void paintUnhiddenIndicator(QPainter &painter, const QRectF &rect)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF disc = rect.adjusted(1.5, 1.5, -1.5, -1.5);
    // A soft halo in the accent colour around a solid core.
    painter.setPen(Qt::NoPen);
    // The halo is painted first, so the core covers its middle. In a 10-wide rectangle the halo is
    // 9.5 wide and the core 7.
    painter.setBrush(withAlpha(accentColor(), 0.25));
    painter.drawEllipse(rect.adjusted(0.25, 0.25, -0.25, -0.25));
    painter.setBrush(accentColor());
    painter.drawEllipse(disc);
    painter.restore();
}

// The numbers must stay in step with the colour table in paintTagDot(). Zero and any number
// outside 1 to 7 give "Empty", just as they give a hollow dot there.
const char *tagColorWord(int colorIndex)
{
    switch (colorIndex) {
    case 1:
        return "Gray";
    case 2:
        return "Green";
    case 3:
        return "Purple";
    case 4:
        return "Blue";
    case 5:
        return "Yellow";
    case 6:
        return "Red";
    case 7:
        return "Orange";
    default:
        return "Empty";
    }
}

void paintTagDot(QPainter &painter, const QRectF &rect, int colorIndex)
{
    // Slot 0 is a placeholder that lets colorIndex address the table directly; the range check
    // below keeps it from being read.
    static const QColor colours[] = {
        {},
        deviceRGB(0.60, 0.60, 0.62),
        deviceRGB(0.38, 0.78, 0.35),
        deviceRGB(0.70, 0.45, 0.86),
        deviceRGB(0.26, 0.56, 0.96),
        deviceRGB(0.98, 0.82, 0.25),
        deviceRGB(0.96, 0.35, 0.33),
        deviceRGB(0.98, 0.58, 0.20),
    };
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The dot is designed 11 units wide: one unit of dark ring on each side and a disc of 9
    // between them.
    const qreal unit = rect.width() / 11.0;
    // A ring in the row's dark colour separates overlapping dots.
    painter.setPen(Qt::NoPen);
    painter.setBrush(deviceRGB(0.28, 0.28, 0.31));
    painter.drawEllipse(rect);
    const QRectF inner = rect.adjusted(unit, unit, -unit, -unit);
    if (colorIndex >= 1 && colorIndex <= 7) {
        painter.setBrush(colours[colorIndex]);
        painter.drawEllipse(inner);
    } else {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(deviceWhite(0.75), unit * 1.2));
        // The inset is half the pen width of 1.2 units, so the hollow ring has the same outer size
        // as a filled dot.
        painter.drawEllipse(inner.adjusted(unit * 0.6, unit * 0.6, -unit * 0.6, -unit * 0.6));
    }
    painter.restore();
}

void paintGroupPicture(QPainter &painter, const QRectF &rect, GroupPicture picture)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // A 16-unit grid, centred in the rectangle; strokes of 1.2 units land on whole pixels at 1x and 2x.
    const qreal unit = std::min(rect.width(), rect.height()) / 16.0;
    // The move comes before the scaling, so its offsets are in the caller's units. A 32 by 20
    // rectangle gives a unit of 1.25 and a 20-wide grid, moved right by 6.
    painter.translate(rect.x() + (rect.width() - 16 * unit) / 2, rect.y() + (rect.height() - 16 * unit) / 2);
    // From here on coordinates and pen widths are both in grid units, so the strokes grow with the
    // picture.
    painter.scale(unit, unit);
    const QColor ink = deviceRGB(0.78, 0.78, 0.80);
    const QPen stroke(ink, 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(stroke);
    painter.setBrush(Qt::NoBrush);

    switch (picture) {
    case GroupPicture::LocalVault: {
        // The door, its hinges on the left, and the dial with its spokes in the middle.
        painter.drawRoundedRect(QRectF(1.6, 1.6, 12.8, 12.8), 2, 2);
        painter.drawLine(QPointF(1.6, 4.5), QPointF(0.6, 4.5));
        painter.drawLine(QPointF(1.6, 11.5), QPointF(0.6, 11.5));
        painter.drawEllipse(QPointF(8.5, 8), 3.3, 3.3);
        // The brush is set only after the outlines are drawn; set earlier, it would fill the door
        // and the dial.
        painter.setBrush(ink);
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QPointF(8.5, 8), 1.1, 1.1);
        painter.setPen(QPen(ink, 1.0, Qt::SolidLine, Qt::RoundCap));
        // Three directions of about unit length, 120 degrees apart. Each spoke starts at 1.6,
        // clear of the hub of radius 1.1, and ends on the dial's ring at 3.3.
        for (const QPointF spoke : { QPointF(0, -1), QPointF(0.87, 0.5), QPointF(-0.87, 0.5) })
            painter.drawLine(QPointF(8.5, 8) + spoke * 1.6, QPointF(8.5, 8) + spoke * 3.3);
        break;
    }
    case GroupPicture::ExternalVault: {
        // A drive lying flat, its light on the right, and a small dial on its face.
        painter.drawRoundedRect(QRectF(0.9, 4.1, 14.2, 8.4), 2, 2);
        // Two short feet, from the lower edge of the body (4.1 + 8.4 = 12.5) down to 14.2.
        painter.drawLine(QPointF(3, 14.2), QPointF(3, 12.5));
        painter.drawLine(QPointF(13, 14.2), QPointF(13, 12.5));
        painter.drawEllipse(QPointF(5.6, 8.3), 2.2, 2.2);
        painter.setPen(Qt::NoPen);
        painter.setBrush(ink);
        painter.drawEllipse(QPointF(5.6, 8.3), 0.8, 0.8);
        painter.drawEllipse(QPointF(12.2, 8.3), 0.9, 0.9);
        break;
    }
    case GroupPicture::SecureNotes: {
        // A page with its top-right corner folded over, and three written lines.
        QPainterPath page;
        page.moveTo(10.2, 0.9);
        page.lineTo(2.6, 0.9);
        page.lineTo(2.6, 15.1);
        page.lineTo(13.4, 15.1);
        page.lineTo(13.4, 4.1);
        // Closing the path draws the slanted cut of the corner, from (13.4, 4.1) back to (10.2,
        // 0.9).
        page.closeSubpath();
        painter.drawPath(page);
        QPainterPath fold;
        fold.moveTo(10.2, 0.9);
        fold.lineTo(10.2, 4.1);
        fold.lineTo(13.4, 4.1);
        painter.drawPath(fold);
        painter.setPen(QPen(ink, 1.0, Qt::SolidLine, Qt::RoundCap));
        // The last line stops at 8.5 instead of 11, like the end of a paragraph. The exact
        // comparison holds because y is an unchanged copy of the same literal.
        for (const qreal y : { 7.0, 9.5, 12.0 })
            painter.drawLine(QPointF(5, y), QPointF(y == 12.0 ? 8.5 : 11, y));
        break;
    }
    case GroupPicture::Tags: {
        // A label pointing left, with the eyelet near its point.
        QPainterPath label;
        label.moveTo(1.0, 8);
        label.lineTo(5.6, 2.9);
        label.lineTo(14.6, 2.9);
        label.lineTo(14.6, 13.1);
        label.lineTo(5.6, 13.1);
        label.closeSubpath();
        painter.drawPath(label);
        painter.drawEllipse(QPointF(5.8, 8), 1.2, 1.2);
        break;
    }
    }
    painter.restore();
}

namespace {

// Holds only which picture to draw, so a clone needs nothing but that value.
class GroupIconEngine final : public PaintedIconEngine
{
public:
    explicit GroupIconEngine(GroupPicture picture)
        : m_picture(picture)
    { }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State) override
    {
        painter->save();
        // A disabled icon is the same picture at half opacity.
        if (mode == QIcon::Disabled)
            painter->setOpacity(0.5);
        paintGroupPicture(*painter, QRectF(rect), m_picture);
        painter->restore();
    }
    QIconEngine *clone() const override { return new GroupIconEngine(m_picture); }
    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        // `size` is already in device pixels: painted at that size, the picture is sharp at any scale.
        QPixmap pixmap = this->pixmap(size, mode, state);
        // The ratio changes only the size at which the pixmap is shown: 32 pixels at a scale of 2
        // cover 16 units.
        pixmap.setDevicePixelRatio(scale);
        return pixmap;
    }

private:
    GroupPicture m_picture;
};

} // namespace

// The name must match exactly, case included; an unknown one gives a null icon. The QIcon takes
// ownership of the new engine.
QIcon groupIcon(const QString &name)
{
    static const std::pair<const char *, GroupPicture> pictures[] = {
        { "LocalVaultIcon", GroupPicture::LocalVault },
        { "ExternalVaultIcon", GroupPicture::ExternalVault },
        { "SecureNotesIcon", GroupPicture::SecureNotes },
        { "TagsVaultIcon", GroupPicture::Tags },
    };
    for (const auto &[pictureName, picture] : pictures) {
        if (name == QLatin1String(pictureName))
            return QIcon(new GroupIconEngine(picture));
    }
    return QIcon();
}

QPixmap PaintedIconEngine::pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state)
{
    QPixmap pixmap(size);
    // A new pixmap has undefined contents, so it is cleared before the picture is painted, which
    // leaves the area around the strokes transparent.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    // paint() is virtual, so an engine derived from this one supplies only its drawing and gets
    // its pixmaps from here.
    paint(&painter, QRect(QPoint(0, 0), size), mode, state);
    return pixmap;
}

} // namespace drawnart
