/*
 * Checks drawing and window geometry by exact results. Rounded rectangles are painted into a small
 * image and probed at chosen pixels for each combination of corners, and the path elements are
 * inspected directly. The vertical flip and the centring of one window over another are compared
 * with coordinates worked out by hand.
 */
#include "foundation/BezierPathCustomCorners.h"
#include "foundation/WindowAdditions.h"
#include "foundation/YFlip.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QWidget>

#include <cmath>
#include <string>

namespace {

using Corners = BezierPathCustomCorners;

// Covers x from 10 to 90 and y from 20 to 80, so it lies well inside the 100 by 100 image.
const QRectF kRect(10, 20, 80, 60);
constexpr qreal kRadius = 20;

struct CornerProbe
{
    const char *name;
    int bit;
    QPointF corner; // the visual corner of kRect in y-down coordinates
    QPointF inward; // unit steps from the corner into the rectangle
};

// The QRectF corners are exact sums, so the bottom edge is at y = 80, unlike QRect, whose bottom
// is one less.
const CornerProbe kProbes[] = {
    { "TopLeft", Corners::TopLeft, kRect.topLeft(), { 1, 1 } },
    { "BottomLeft", Corners::BottomLeft, kRect.bottomLeft(), { 1, -1 } },
    { "BottomRight", Corners::BottomRight, kRect.bottomRight(), { -1, -1 } },
    { "TopRight", Corners::TopRight, kRect.topRight(), { -1, 1 } },
};

QImage render(const QPainterPath &path)
{
    QImage image(100, 100, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    // Without smoothing each pixel is either black or white, which lets filled() compare colours
    // exactly.
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillPath(path, Qt::black);
    return image;
}

bool filled(const QImage &image, const QPointF &point)
{
    return image.pixelColor(point.toPoint()) == QColor(Qt::black);
}

class RoundedCorners : public ::testing::TestWithParam<int>
{
};

std::string cornerName(const ::testing::TestParamInfo<int> &info)
{
    // The number keeps the names unique, and the underscores are allowed in the parameter part of
    // a test name.
    std::string name = "Bits" + std::to_string(info.param);
    for (const CornerProbe &probe : kProbes) {
        if (info.param & probe.bit)
            name += std::string("_") + probe.name;
    }
    return name;
}

} // namespace

TEST_P(RoundedCorners, RoundsExactlyTheNamedVisualCorners)
{
    const int options = GetParam();
    const QImage image = render(Corners::bezierPathWithRect(kRect, kRadius, options));

    EXPECT_TRUE(filled(image, kRect.center()));
    for (const CornerProbe &probe : kProbes) {
        SCOPED_TRACE(probe.name);
        // For the top left corner the first probe is (12, 22). It is about 25.5 away from the
        // arc's centre at (30, 40), so a radius of 20 leaves it out.
        const bool rounded = options & probe.bit;
        // Just inside the corner point: cut away by a rounded corner, covered by a square one.
        EXPECT_EQ(filled(image, probe.corner + 2 * probe.inward), !rounded);
        // Just inside the arc, on the diagonal: covered either way (a convex quarter circle).
        const qreal onArc = kRadius - kRadius * std::sqrt(0.5);
        // onArc is about 5.9, so this probe is about 7.9 in from both edges. A straight cut
        // between the arc's ends would only start covering at 10, so the check also tells an arc
        // from a bevel.
        EXPECT_TRUE(filled(image, probe.corner + (onArc + 2) * probe.inward));
        // Beside the arc, along each of the two edges that meet there: covered either way.
        const QPointF &in = probe.inward;
        // At 22 along the edge the probe is just past the 20 that the arc takes up, so an arc with
        // too large a radius would uncover it.
        EXPECT_TRUE(filled(image, probe.corner + QPointF((kRadius + 2) * in.x(), 2 * in.y())));
        EXPECT_TRUE(filled(image, probe.corner + QPointF(2 * in.x(), (kRadius + 2) * in.y())));
    }
}

// The end of the range is excluded: the values 0 to 15 are the combinations of four bits.
INSTANTIATE_TEST_SUITE_P(AllCombinations, RoundedCorners, ::testing::Range(0, 16), cornerName);

TEST(RoundedCornersPath, PlainRectangleIsFourLinesBackToTheStart)
{
    const QPainterPath plain = Corners::bezierPathWithRect(kRect, kRadius, 0);
    // One move to the start and four lines, the last of which returns to the starting corner.
    ASSERT_EQ(plain.elementCount(), 5);
    for (int i = 1; i < 5; ++i)
        EXPECT_TRUE(plain.elementAt(i).isLineTo());
    EXPECT_EQ(QPointF(plain.elementAt(0)), kRect.topLeft());
    EXPECT_EQ(QPointF(plain.elementAt(4)), kRect.topLeft());

    const QPainterPath round = Corners::bezierPathWithRect(kRect, kRadius, Corners::AllCorners);
    // With a rounded top left corner the path starts where that arc meets the top edge, at (30,
    // 20).
    EXPECT_EQ(QPointF(round.elementAt(0)), kRect.topLeft() + QPointF(kRadius, 0));
    EXPECT_EQ(QPointF(round.elementAt(round.elementCount() - 1)), QPointF(round.elementAt(0)));
}

TEST(YFlipGeometry, MirrorsASpanOntoItself)
{
    const YFlip screen(0, 100);
    // A rectangle is mirrored by its far edge: 100 - (0 + 10) gives 90, while the point below
    // simply goes from 25 to 75.
    EXPECT_EQ(screen.map(QRectF(0, 0, 10, 10)), QRectF(0, 90, 10, 10));
    EXPECT_EQ(screen.map(QPointF(3, 25)), QPointF(3, 75));
    // Flipping twice restores the input: y = 7 with height 30 goes to 63 and back to 7.
    EXPECT_EQ(screen.map(screen.map(QRectF(5, 7, 20, 30))), QRectF(5, 7, 20, 30));

    // Flips within the rectangle's own span of 20 to 80, so y becomes 100 - y and 80 lands on 20.
    const YFlip frame = YFlip::within(kRect);
    EXPECT_EQ(frame.map(kRect), kRect);
    EXPECT_EQ(frame.map(QPointF(10, kRect.y() + kRect.height())), kRect.topLeft()); // y-up top is the top edge
}

TEST(WindowCentring, CentresOverTheOtherWindowKeepingTheSize)
{
    // Half the spare room goes on each side: 100 + (1000 - 400) / 2 = 400 and 100 + (800 - 300) /
    // 2 = 350.
    EXPECT_EQ(
        WindowAdditions::centeredFrame(QRect(0, 0, 400, 300), QRect(100, 100, 1000, 800)), QRect(400, 350, 400, 300));
    // A window larger than the other one sticks out evenly: 100 - 200 / 2 = 0 and 100 - 100 / 2 =
    // 50. Its own position (7, 9) plays no part.
    EXPECT_EQ(
        WindowAdditions::centeredFrame(QRect(7, 9, 1200, 900), QRect(100, 100, 1000, 800)), QRect(0, 50, 1200, 900));

    QWidget main;
    main.setGeometry(100, 100, 1000, 800);
    QWidget sheet;
    sheet.resize(400, 300);
    // Neither widget has been shown, so there is no window decoration yet and the frame position
    // equals the calculated one.
    WindowAdditions::centerRelativeToWindow(&sheet, &main);
    EXPECT_EQ(sheet.frameGeometry().topLeft(), QPoint(400, 350));
    EXPECT_EQ(sheet.size(), QSize(400, 300));
}
