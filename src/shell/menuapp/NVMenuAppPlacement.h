#pragma once

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>

// Where the tray panel opens: a pure function of the icon's place, the screens and the panel's size, so that
// every arrangement of panels and monitors can be checked without a desktop.
namespace NVMenuAppPlacement {

struct Screen
{
    QRect geometry; // the whole screen, in the virtual desktop's coordinates
    QRect available; // without the desktop's panels
};

// The panel's frame for an icon at `iconGeometry` (invalid or empty when the tray does not tell it; then
// `pointer`, the pointer's position at the click, stands in). The panel hangs under the icon, or stands above
// it when the icon lies in the lower half of its screen (a bottom panel), its left edge at the icon's; it is
// then moved to lie inside the available area of the screen that holds the icon, never onto another monitor.
// With no screens the frame is returned as placed.
QRect panelFrame(const QRect &iconGeometry, const QPoint &pointer, const QList<Screen> &screens, const QSize &size);

// The screens of the running application, in its order.
QList<Screen> applicationScreens();

} // namespace NVMenuAppPlacement
