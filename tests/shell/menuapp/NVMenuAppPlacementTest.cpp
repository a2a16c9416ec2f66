#include "shell/menuapp/NVMenuAppPlacement.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

using NVMenuAppPlacement::Screen;

// Two monitors side by side: a 1920×1080 one with a 32-pixel panel at the top and a 1280×1024 one right of it
// with a 40-pixel panel at the bottom.
const QList<Screen> kScreens {
    { QRect(0, 0, 1920, 1080), QRect(0, 32, 1920, 1048) },
    { QRect(1920, 0, 1280, 1024), QRect(1920, 0, 1280, 984) },
};
const QSize kPanel(320, 330);

struct PlacementCase
{
    const char *name;
    QRect icon;
    QPoint pointer;
    QRect expected;
};

std::ostream &operator<<(std::ostream &os, const PlacementCase &c)
{
    return os << c.name;
}

class PlacementTest : public ::testing::TestWithParam<PlacementCase>
{
};

TEST_P(PlacementTest, PanelLiesUnderOrAboveTheIconInsideItsScreen)
{
    const PlacementCase &c = GetParam();
    EXPECT_EQ(NVMenuAppPlacement::panelFrame(c.icon, c.pointer, kScreens, kPanel), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Icons, PlacementTest,
    ::testing::Values(
        // Hangs from the top panel, its left edge at the icon's.
        PlacementCase { "TopPanel", QRect(600, 4, 24, 24), {}, QRect(600, 32, 320, 330) },
        // The icon's bottom lies inside the panel's strut: the panel starts below the strut.
        PlacementCase { "TopPanelInsideStrut", QRect(600, 0, 24, 20), {}, QRect(600, 32, 320, 330) },
        // A bottom panel: the panel stands above the icon and its strut.
        PlacementCase { "BottomPanel", QRect(2100, 990, 24, 24), {}, QRect(2100, 654, 320, 330) },
        // At the first screen's right edge: moved left to end at that edge, not onto the second screen.
        PlacementCase { "RightEdgeOfFirstScreen", QRect(1900, 4, 20, 24), {}, QRect(1600, 32, 320, 330) },
        // On the second screen the panel stays there; clamping against the first screen's width would have
        // thrown it back onto the first one.
        PlacementCase { "SecondScreen", QRect(2400, 4, 24, 24), {}, QRect(2400, 28, 320, 330) },
        PlacementCase { "RightEdgeOfSecondScreen", QRect(3180, 4, 20, 24), {}, QRect(2880, 28, 320, 330) },
        // No geometry from the tray: the pointer at the click stands in.
        PlacementCase { "PointerTop", QRect(), QPoint(700, 10), QRect(700, 32, 320, 330) },
        PlacementCase { "PointerBottomRight", QRect(), QPoint(3195, 1020), QRect(2880, 654, 320, 330) }),
    [](const ::testing::TestParamInfo<PlacementCase> &info) { return std::string(info.param.name); });

TEST(PlacementTest, APanelTallerThanTheScreenKeepsItsTopOnTheScreen)
{
    const QList<Screen> small { { QRect(0, 0, 800, 300), QRect(0, 20, 800, 280) } };
    EXPECT_EQ(NVMenuAppPlacement::panelFrame(QRect(100, 0, 20, 20), {}, small, kPanel), QRect(100, 20, 320, 330));
}

} // namespace
