#pragma once

#include <QPixmap>
#include <QSizeF>
#include <QString>

class QPainter;

// The small images of the shortcut recorder, drawn with QPainter and cached per name and device pixel ratio:
// "SRSnapback" (a white arrow pointing back) and "SRRemoveShortcut" with its "Rollover" and "Pressed" looks
// (a dark disc with a white cross). Main thread only.
class SRSharedImageProvider
{
public:
    SRSharedImageProvider() = delete;

    // The image, made once per name and device pixel ratio; a null pixmap for an unknown name.
    static QPixmap supportingImageWithName(const QString &name, qreal devicePixelRatio = 1.0);
    // The size in device-independent pixels; empty for an unknown name.
    static QSizeF sizeOfImageWithName(const QString &name);
    // Draws the image into `size` (device-independent pixels) at the painter's origin; false for an unknown name.
    static bool drawImageWithName(const QString &name, QPainter &painter, const QSizeF &size);

private:
    static QSizeF _sizeSRSnapback();
    static QSizeF _sizeSRRemoveShortcut();
    static QSizeF _sizeSRRemoveShortcutRollover() { return _sizeSRRemoveShortcut(); }
    static QSizeF _sizeSRRemoveShortcutPressed() { return _sizeSRRemoveShortcut(); }
    static void _drawSRSnapback(QPainter &painter, const QSizeF &size);
    static void _drawSRRemoveShortcut(QPainter &painter, const QSizeF &size);
    static void _drawSRRemoveShortcutRollover(QPainter &painter, const QSizeF &size);
    static void _drawSRRemoveShortcutPressed(QPainter &painter, const QSizeF &size);
    static void _drawARemoveShortcutBox(QPainter &painter, const QSizeF &size, float opacity);
};
