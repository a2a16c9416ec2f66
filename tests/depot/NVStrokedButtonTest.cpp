/*
 * Checks the stroked button and the title lock button by rendering them and comparing single
 * pixels with colours mixed from known opacities. Three parameter tables each cover one concern:
 * opacities by state, icon against title, and the edges of two buttons joined as a pair. The
 * buttons under test are handed to a Host, which makes their window active or inactive and has to
 * live as long as they are used. The last test counts paint events instead of reading pixels.
 */
#include "ControlTesting.h"

#include "depot/controls/NVStrokedButton.h"
#include "depot/controls/NVTitleLockButton.h"

using namespace controltesting;

namespace {

const QColor frameFill = QColor::fromRgbF(0.12f, 0.12f, 0.15f);
const QColor red(255, 0, 0);
constexpr QSize buttonSize(120, 26);
// These sample points belong to a button of 120 by 26: its middle row is 13 and its centre column
// 60, so a new size needs new points.
const QPoint leftBorder(0, 13);
const QPoint insideFrame(6, 13); // clear of the centred icon and of the title at (15, 4)
const QPoint iconCentre(60, 13);

struct LookCase
{
    const char *name;
    bool enabled;
    bool hovered;
    bool pressed;
    bool activeWindow;
    qreal fill;
    qreal stroke;
    qreal content;
};

class StrokedLook : public ::testing::TestWithParam<LookCase>
{
};

TEST_P(StrokedLook, FillStrokeAndIconOpacitiesFollowState)
{
    const LookCase &c = GetParam();
    auto *button = new NVStrokedButton();
    button->setIcon(solidIcon(red, 16));
    Host host(button, buttonSize);
    host.setActive(c.activeWindow);
    button->setEnabled(c.enabled);
    button->setMouseInside(c.hovered);
    button->setDown(c.pressed);

    const QImage image = render(*button);
    const QColor filled = over(background(), frameFill, c.fill);
    EXPECT_TRUE(near(image, insideFrame, filled));
    // The 1 px stroke covers the border pixel, over the outer half pixel of the fill.
    EXPECT_TRUE(near(image, leftBorder, over(over(background(), frameFill, c.fill / 2), Qt::white, c.stroke)));
    EXPECT_TRUE(near(image, iconCentre, over(filled, red, c.content)));
}

// An inactive window multiplies each opacity by 0.7: a hovered fill of 0.15 becomes 0.105, the
// stroke of 0.27 becomes 0.189 and a disabled icon of 0.5 becomes 0.35. Pressed wins over hovered,
// and a disabled button gets no fill even under the pointer.
INSTANTIATE_TEST_SUITE_P(States, StrokedLook,
    ::testing::Values(LookCase { "Idle", true, false, false, true, 0.0, 0.27, 1.0 },
        LookCase { "Hovered", true, true, false, true, 0.15, 0.27, 1.0 },
        LookCase { "Pressed", true, true, true, true, 0.3, 0.27, 1.0 },
        LookCase { "DisabledUnderPointer", false, true, false, true, 0.0, 0.27, 0.5 },
        LookCase { "HoveredInactiveWindow", true, true, false, false, 0.105, 0.189, 0.7 },
        LookCase { "PressedInactiveWindow", true, false, true, false, 0.21, 0.189, 0.7 },
        LookCase { "DisabledInactiveWindow", false, true, false, false, 0.0, 0.189, 0.35 }),
    [](const auto &info) { return std::string(info.param.name); });

struct ContentCase
{
    const char *name;
    bool withImage;
    bool rightEdgeNotRounded;
    bool iconShown;
    bool titleShown;
};

class StrokedContent : public ::testing::TestWithParam<ContentCase>
{
};

TEST_P(StrokedContent, TitleIsLeftOutOnlyForAnImageWithoutSquareRightEdge)
{
    const ContentCase &c = GetParam();
    auto *button = new NVStrokedButton(QStringLiteral("WWWW"));
    if (c.withImage)
        button->setIcon(solidIcon(red, 16));
    button->setRightEdgeNotRounded(c.rightEdgeNotRounded);
    Host host(button, buttonSize);
    host.setActive(true);

    const QImage image = render(*button);
    // Counts pixels that differ from the background in the title's area, which ends left of the
    // centred icon, so an icon without a title leaves it empty.
    EXPECT_EQ(inkIn(image, QRect(16, 6, 30, 14), background()) > 0, c.titleShown);
    EXPECT_EQ(near(image, iconCentre, red), c.iconShown);
}

INSTANTIATE_TEST_SUITE_P(Variants, StrokedContent,
    ::testing::Values(ContentCase { "TitleOnly", false, false, false, true },
        ContentCase { "ImageOnly", true, false, true, false },
        ContentCase { "ImageAndTitleInPair", true, true, true, true }),
    [](const auto &info) { return std::string(info.param.name); });

struct EdgeCase
{
    const char *name;
    bool left;
    bool right;
    bool strokedAtLeft; // the left border line is drawn
    bool squareTopLeft; // the top-left corner pixel carries the stroke
    bool squareTopRight; // the top-right corner pixel carries the stroke
    int rightColumnLines; // 0.27-white lines laid on the right column: its border, the divider, or both
    int extraWidth;
};

class StrokedEdges : public ::testing::TestWithParam<EdgeCase>
{
};

TEST_P(StrokedEdges, SquareSidesDividerAndWidthOfPairHalves)
{
    const EdgeCase &c = GetParam();
    // Measured on a plain button with the same title, so the extra 20 points are tested without
    // depending on the font.
    const int plainWidth = NVStrokedButton(QStringLiteral("Pair")).sizeHint().width();
    auto *button = new NVStrokedButton(QStringLiteral("Pair"));
    button->setLeftEdgeNotRounded(c.left);
    button->setRightEdgeNotRounded(c.right);
    Host host(button, buttonSize);
    host.setActive(true);
    EXPECT_EQ(button->sizeHint().width(), plainWidth + c.extraWidth);

    const QImage image = render(*button);
    const QColor stroked = over(background(), Qt::white, 0.27);
    EXPECT_EQ(near(image, leftBorder, stroked), c.strokedAtLeft);
    EXPECT_EQ(near(image, QPoint(0, 0), stroked), c.squareTopLeft);
    EXPECT_EQ(near(image, QPoint(buttonSize.width() - 1, 0), stroked), c.squareTopRight);
    // Lays the translucent white once per line: two lines cover 1 - 0.73 × 0.73, about 0.47, so a
    // doubled line is told from a single one of 0.27.
    QColor rightColumn = background();
    for (int i = 0; i < c.rightColumnLines; ++i)
        rightColumn = over(rightColumn, Qt::white, 0.27);
    EXPECT_TRUE(near(image, QPoint(buttonSize.width() - 1, 13), rightColumn));
}

// The 20 points of width come with the right flag; the left one adds none. With both flags the top
// right corner is round again, while the column there carries border and divider.
INSTANTIATE_TEST_SUITE_P(Pairs, StrokedEdges,
    ::testing::Values(EdgeCase { "Rounded", false, false, true, false, false, 1, 0 },
        EdgeCase { "RightHalf", true, false, false, true, false, 1, 0 },
        EdgeCase { "LeftHalf", false, true, true, false, true, 1, 20 },
        EdgeCase { "BothFlagsRoundOnlyTheRight", true, true, false, true, false, 2, 20 }),
    [](const auto &info) { return std::string(info.param.name); });

TEST(NVTitleLockButton, DrawsItsImageAtTheLeftAndNeverCentred)
{
    auto *button = new NVTitleLockButton(QStringLiteral("Lock"));
    button->setIcon(solidIcon(red, 16));
    Host host(button, buttonSize);
    host.setActive(true);
    QImage image = render(*button);
    // The 16-point image starts at (8, 4), so its middle is (16, 12). Its opacity is 0.9 in the
    // active window and 0.6 in the inactive one.
    EXPECT_TRUE(near(image, QPoint(8 + 8, 4 + 8), over(background(), red, 0.9)));
    EXPECT_TRUE(near(image, iconCentre, background()));
    EXPECT_GT(inkIn(image, QRect(27, 7, 25, 11), background()), 0);

    host.setActive(false);
    image = render(*button);
    EXPECT_TRUE(near(image, QPoint(8 + 8, 4 + 8), over(background(), red, 0.6)));
}

TEST(NVStrokedButton, RepaintsWhenItsWindowChangesActivation)
{
    auto *button = new NVStrokedButton(QStringLiteral("Go"));
    Host host(button, buttonSize);
    host.setActive(true);
    // Lets the paints of the first showing pass before the filter is installed, so that the count
    // comes from the change of activation.
    QApplication::processEvents();
    int paints = 0;
    struct Counter : QObject
    {
        int &count;
        explicit Counter(int &c)
            : count(c)
        { }
        bool eventFilter(QObject *, QEvent *e) override
        {
            if (e->type() == QEvent::Paint)
                ++count;
            return false;
        }
    } counter(paints);
    button->installEventFilter(&counter);
    host.setActive(false);
    EXPECT_TRUE(testsupport::waitFor([&] { return paints > 0; }));
}

} // namespace
