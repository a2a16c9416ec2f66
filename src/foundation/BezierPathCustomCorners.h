#pragma once

#include <QPainterPath>
#include <QRectF>

// Rectangle paths with a chosen set of rounded corners (the frames of stroked buttons).
class BezierPathCustomCorners
{
public:
    BezierPathCustomCorners() = delete;

    // Corner bits, named as the corners appear on screen.
    enum Corner : int {
        TopLeft = 1,
        BottomLeft = 2,
        BottomRight = 4,
        TopRight = 8,
        AllCorners = 15,
    };

    // A path around `rect` whose corners named in `roundingOptions` are quarter circles of `cornerRadius`
    // and whose other corners are square. It starts at the top edge (after the top-left corner), runs
    // clockwise on screen and ends at its starting point without an explicit close.
    static QPainterPath bezierPathWithRect(const QRectF &rect, qreal cornerRadius, int roundingOptions);
};
