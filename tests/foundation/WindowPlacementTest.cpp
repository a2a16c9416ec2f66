// Window places: the stored centre and the place made from it, and keeping a window inside the available part
// of its screen with the frame the window manager adds around it.
#include "foundation/WindowAdditions.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

TEST(WindowPlacement, KeptInsideMovesAndCutsTheClientAreaSoThatItsFrameFitsTheAvailableArea)
{
    const QMargins titleBar(0, 24, 0, 0);
    const QMargins framed(1, 24, 1, 1);
    const struct
    {
        const char *name;
        QRect client;
        QMargins frame;
        QRect available;
        QSize minimum;
        QRect expected;
    } cases[] = {
        { "inside stays", { 100, 100, 400, 300 }, titleBar, { 0, 0, 1280, 800 }, {}, { 100, 100, 400, 300 } },
        { "title bar above the top edge", { 100, 10, 400, 300 }, titleBar, { 0, 0, 1280, 800 }, {},
            { 100, 24, 400, 300 } },
        { "past the right and bottom edges", { 1100, 700, 400, 300 }, framed, { 0, 0, 1280, 800 }, {},
            { 879, 499, 400, 300 } },
        { "past the left edge of a panel-topped second screen", { 1200, 0, 400, 300 }, titleBar,
            { 1280, 30, 1920, 1050 }, {}, { 1280, 54, 400, 300 } },
        // 1280 × 800 at a scale factor of 1.5: the depot window is taller than the room.
        { "taller than the room is cut down", { 17, 7, 820, 520 }, titleBar, { 0, 0, 853, 533 }, { 640, 360 },
            { 17, 24, 820, 509 } },
        { "below its minimum keeps the title bar on screen", { 50, 50, 820, 520 }, titleBar, { 0, 0, 600, 300 },
            { 640, 360 }, { 0, 24, 640, 360 } },
        { "no screen leaves it", { -50, -50, 400, 300 }, titleBar, {}, {}, { -50, -50, 400, 300 } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WindowAdditions::keptInside(c.client, c.frame, c.available, c.minimum), c.expected);
    }
}

// A window with no place of its own opens in the middle of the room a screen leaves beside its panels, its frame
// included; one larger than the room is cut down to it.
TEST(WindowPlacement, CentredInTheAvailableAreaWithTheFrameInsideIt)
{
    const QMargins titleBar(0, 24, 0, 0);
    const struct
    {
        const char *name;
        QSize size;
        QMargins frame;
        QRect available;
        QSize minimum;
        QRect expected;
    } cases[] = {
        { "1600 x 1000 with a top panel", { 560, 420 }, titleBar, { 0, 30, 1600, 970 }, {}, { 520, 317, 560, 420 } },
        { "a bottom panel", { 560, 420 }, titleBar, { 0, 0, 1600, 960 }, {}, { 520, 282, 560, 420 } },
        { "a second screen left of the first", { 400, 300 }, titleBar, { -1280, 0, 1280, 1024 }, {},
            { -840, 374, 400, 300 } },
        { "a second screen above", { 400, 300 }, titleBar, { 0, -900, 1440, 900 }, {}, { 520, -588, 400, 300 } },
        { "frameless", { 401, 301 }, {}, { 0, 0, 1280, 800 }, {}, { 439, 249, 401, 301 } },
        // 1366 x 768 at 1.5: a window taller than the room fills it below its title bar.
        { "taller than the room", { 820, 600 }, titleBar, { 0, 0, 911, 512 }, {}, { 45, 24, 820, 488 } },
        { "below its minimum keeps its top-left frame corner", { 820, 600 }, titleBar, { 0, 0, 600, 300 }, { 640, 360 },
            { 0, 24, 640, 360 } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QRect place = WindowAdditions::centredIn(c.size, c.frame, c.available, c.minimum);
        EXPECT_EQ(place, c.expected);
    }
}

// File dialogs open large enough to read their columns, and never larger than most of the screen.
TEST(WindowPlacement, FileDialogsOpenReadableAndInsideTheRoom)
{
    EXPECT_EQ(WindowAdditions::fileDialogSize({ 0, 0, 1600, 1000 }), QSize(960, 600));
    EXPECT_EQ(WindowAdditions::fileDialogSize({ 0, 0, 911, 512 }), QSize(819, 460));
}

// A window placed from the centre it stored is where it was, for odd and even sizes, on any screen height: a
// window opened and closed again and again does not creep.
TEST(WindowPlacement, AStoredCentreGivesBackThePlaceItWasTakenFrom)
{
    for (const qreal screenHeight : { 800.0, 533.0 }) {
        const YFlip flip(0, screenHeight);
        for (const QSize size : { QSize(360, 300), QSize(361, 301), QSize(820, 520), QSize(821, 509) }) {
            for (const QPoint origin : { QPoint(0, 0), QPoint(17, 24), QPoint(-300, 9), QPoint(1280, 41) }) {
                const QRect place(origin, size);
                SCOPED_TRACE(testing::Message() << screenHeight << " " << size.width() << "x" << size.height() << " at "
                                                << origin.x() << "," << origin.y());
                const QString stored
                    = WindowAdditions::stringFromRect(QRectF(WindowAdditions::centreOfPlace(place, flip), QSizeF()));
                const QPointF centre = WindowAdditions::rectFromString(stored).topLeft();
                EXPECT_EQ(WindowAdditions::placeWithCentre(centre, size, flip), place);
            }
        }
    }
    // The centre is the y-up origin plus the half size rounded up.
    EXPECT_EQ(WindowAdditions::centreOfPlace(QRect(10, 100, 101, 51), YFlip(0, 800)), QPointF(61, 675));
}

TEST(WindowPlacement, APlacedWindowLiesInsideItsScreensAvailableArea)
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    ASSERT_TRUE(screen);
    const QRect available = screen->availableGeometry();
    QWidget window;
    WindowAdditions::placeWindow(&window, QRect(available.topLeft() - QPoint(40, 40), available.size() * 2));
    const QMargins frame = WindowAdditions::expectedFrameMargins(&window);
    EXPECT_GT(frame.top(), 0) << "a framed window expects a title bar";
    EXPECT_TRUE(available.contains(window.geometry().marginsAdded(frame)));

    QWidget frameless(nullptr, Qt::FramelessWindowHint);
    EXPECT_EQ(WindowAdditions::expectedFrameMargins(&frameless), QMargins());
}

} // namespace
