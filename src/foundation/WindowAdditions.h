#pragma once

#include "YFlip.h"

#include <QImage>
#include <QMargins>
#include <QRect>
#include <QRectF>
#include <QString>

class QWidget;

// Window placement, the text form of a frame, and window pictures.
class WindowAdditions
{
public:
    WindowAdditions() = delete;

    // Moves `window` (its frame, size unchanged) so that its centre lies on the centre of `other`'s frame.
    static void centerRelativeToWindow(QWidget *window, const QWidget *other);

    // The frame of the size of `frame` centred on `other`: origin = other origin + (other size - size) / 2.
    // Centring is the same in y-up and y-down coordinates, so no flip is involved.
    static QRect centeredFrame(const QRect &frame, const QRect &other);

    // Window places are told by the client area (QWidget::geometry()), never by the frame the window manager
    // adds: a window that has not been shown yet has no frame, so a place that mixed both would move the window
    // by the frame's size on every round.

    // The y-up centre stored for a window's client area `client` (y-down): its y-up origin plus the half size
    // rounded up.
    static QPointF centreOfPlace(const QRect &client, const YFlip &flip);
    // The client area of `size` whose stored centre is `centre` (y-up): origin = centre minus the exact half
    // size, rounded down to whole pixels. The inverse of centreOfPlace() for every size.
    static QRect placeWithCentre(const QPointF &centre, const QSize &size, const YFlip &flip);

    // The frame margins `window` has once shown: its own when it has been shown, none for a frameless window,
    // else the title bar of its style's height.
    static QMargins expectedFrameMargins(const QWidget *window);
    // `client` moved, and cut down where it is larger, so that with `frame` around it it lies inside
    // `available`; a client area that cannot be cut below `minimum` keeps its top-left frame corner inside.
    static QRect keptInside(
        const QRect &client, const QMargins &frame, const QRect &available, const QSize &minimum = QSize());
    // Gives `window` the client area `client`, kept inside the available geometry of the screen that holds its
    // centre (else the nearest screen).
    static void placeWindow(QWidget *window, const QRect &client);

    // The flip between Qt's global (y-down) coordinates and y-up screen coordinates, whose y = 0 is the bottom
    // edge of the primary screen; x is shared. Without a screen the axis lies at y = 0.
    static YFlip screenFlip();

    // A rectangle as text, "{{x, y}, {width, height}}", each number in its shortest exact form ("{{10.5, 20},
    // {0, 0}}"); the form stored in user defaults for window places.
    static QString stringFromRect(const QRectF &rect);
    // The numbers of such a text in order; missing or unreadable ones are 0, so any text gives a rectangle.
    static QRectF rectFromString(const QString &text);

    // The room around the window in its picture, in points: 39 left and right, 35 above, 72 below, where the
    // window's shadow falls.
    static QMargins snapshotMargins() { return QMargins(39, 35, 39, 72); }

    // A picture of `window` with its shadow: the window's own image framed by snapshotMargins(), with a soft
    // shadow (blur 39 points, 33 points lower, black at half opacity) in the margins unless the window is
    // flagged Qt::NoDropShadowWindowHint, in which case the margins stay transparent. The picture's size in
    // points is the window's size plus the margins; it has `scale` pixels per point (0: the window's device
    // pixel ratio). Works on a window that has not been shown yet. A null image for no window.
    static QImage windowSnapshot(QWidget *window, qreal scale = 0);
};
