#include "WindowAdditions.h"

#include <QWidget>

void WindowAdditions::centerRelativeToWindow(QWidget *window, const QWidget *other)
{
    if (!window || !other)
        return;
    window->move(centeredFrame(window->frameGeometry(), other->frameGeometry()).topLeft());
}

QRect WindowAdditions::centeredFrame(const QRect &frame, const QRect &other)
{
    const QPoint origin(
        other.x() + (other.width() - frame.width()) / 2, other.y() + (other.height() - frame.height()) / 2);
    return QRect(origin, frame.size());
}
