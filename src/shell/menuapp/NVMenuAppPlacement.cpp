/*
 * Computes the panel's frame from plain rectangles; the one query of the running application is
 * kept apart in applicationScreens(). panelFrame() takes an anchor rectangle, finds the screen for
 * its centre, sets the frame above or below the anchor and then shifts it into that screen's
 * available area. Nothing is kept between calls.
 */
#include "shell/menuapp/NVMenuAppPlacement.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

namespace NVMenuAppPlacement {

namespace {

// The screen holding `point`; else the one nearest to it.
const Screen *screenAt(const QPoint &point, const QList<Screen> &screens)
{
    const Screen *nearest = nullptr;
    qint64 best = 0;
    for (const Screen &screen : screens) {
        if (screen.geometry.contains(point))
            return &screen;
        const QRect &area = screen.geometry;
        // An axis on which the point lies within the screen's span adds nothing. With x from 0 to
        // 1919, a point at x 2000 level with the screen is 81 away, squared 6561.
        const qint64 dx = point.x() < area.left() ? area.left() - point.x()
            : point.x() > area.right()            ? point.x() - area.right()
                                                  : 0;
        const qint64 dy = point.y() < area.top() ? area.top() - point.y()
            : point.y() > area.bottom()          ? point.y() - area.bottom()
                                                 : 0;
        const qint64 distance = dx * dx + dy * dy;
        // On a tie the earlier screen stays; null comes back only for an empty list.
        if (!nearest || distance < best) {
            nearest = &screen;
            best = distance;
        }
    }
    return nearest;
}

int clampInto(int position, int length, int start, int extent)
{
    // A panel longer than the area keeps its start at the area's start.
    return std::max(start, std::min(position, start + extent - length));
}

} // namespace

QRect panelFrame(const QRect &iconGeometry, const QPoint &pointer, const QList<Screen> &screens, const QSize &size)
{
    const QRect anchor = iconGeometry.isValid() && !iconGeometry.isEmpty() ? iconGeometry : QRect(pointer, QSize(1, 1));
    const Screen *screen = screenAt(anchor.center(), screens);
    const bool above = screen && anchor.center().y() > screen->geometry.center().y();
    // bottom() is the last row inside the rectangle, hence the + 1: an icon at top 0, 24 high,
    // puts the panel at 24.
    QRect frame(QPoint(anchor.left(), above ? anchor.top() - size.height() : anchor.bottom() + 1), size);
    if (!screen)
        return frame;
    const QRect area = screen->available.isValid() ? screen->available : screen->geometry;
    frame.moveLeft(clampInto(frame.left(), size.width(), area.left(), area.width()));
    frame.moveTop(clampInto(frame.top(), size.height(), area.top(), area.height()));
    return frame;
}

QList<Screen> applicationScreens()
{
    QList<Screen> screens;
    for (const QScreen *screen : QGuiApplication::screens())
        screens.append({ screen->geometry(), screen->availableGeometry() });
    return screens;
}

} // namespace NVMenuAppPlacement
