#pragma once

#include <QRect>

class QWidget;

// Window placement.
class WindowAdditions
{
public:
    WindowAdditions() = delete;

    // Moves `window` (its frame, size unchanged) so that its centre lies on the centre of `other`'s frame.
    static void centerRelativeToWindow(QWidget *window, const QWidget *other);

    // The frame of the size of `frame` centred on `other`: origin = other origin + (other size - size) / 2.
    // Centring is the same in y-up and y-down coordinates, so no flip is involved.
    static QRect centeredFrame(const QRect &frame, const QRect &other);
};
