#pragma once

#include "YFlip.h"

#include <QImage>
#include <QMargins>
#include <QRect>
#include <QRectF>
#include <QString>

class QFileDialog;
class QScreen;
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

    // Opening places. A window opens inside the available area of the screen it opens on; where nothing gives
    // it a place of its own it opens centred there.

    // The screen a new window opens on: that of the application's active window (a window opened from another
    // opens beside it), else the one under the pointer, else the primary screen. Null without any screen.
    static QScreen *screenForNewWindow();
    // The client area of `size` centred in `available` with `frame` around it, cut down where it is larger
    // (never below `minimum`, keeping the top-left frame corner inside then).
    static QRect centredIn(
        const QSize &size, const QMargins &frame, const QRect &available, const QSize &minimum = QSize());
    // Gives `window` its client area centred in the available area of `screen` (screenForNewWindow() when null).
    static void centreOnScreen(QWidget *window, QScreen *screen = nullptr);
    // Gives `window` its client area centred over `other`'s, kept inside the screen that holds it.
    static void centreOverWindow(QWidget *window, const QWidget *other);
    // Gives `window` the client area `client` when it lies, with its frame, wholly inside the available area of
    // the screen that holds its centre (else the nearest); otherwise centres it on that screen. A place stored on
    // another screen or at another scale factor thus opens centred instead of pushed against an edge.
    static void placeWindowOrCentre(QWidget *window, const QRect &client);
    // The client area placeWindowOrCentre() gives `window`.
    static QRect placeOrCentre(const QWidget *window, const QRect &client);
    // The screen whose geometry holds `point`, else the nearest one; null without any screen.
    static QScreen *screenNearest(const QPoint &point);

    // Escape and Ctrl+W (the desktop's close key) close `window`, whichever of its widgets has the keyboard.
    static void closeWithEscapeAndCloseKey(QWidget *window);

    // The size a file dialog opens at on a screen with `available` room: large enough that its list's columns
    // (name, size, type, date) read whole, never beyond nine tenths of the room.
    static QSize fileDialogSize(const QRect &available);
    // Gives a file dialog (Qt's own widgets) that size, centred over `parent` when one is given and shown, else on
    // the screen it opens on; its list's name column takes the room the size, type and date columns leave.
    static void placeFileDialog(QFileDialog *dialog, const QWidget *parent = nullptr);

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
