// Dragging the tutorial window by its background and by its pages: the window follows the mouse, its top never
// rises above the primary screen's top, presses inside the two pass-through rectangles reach the pages, and
// nothing moves in full screen.
#include "TutorialTestSupport.h"

#include "shell/tutorial/QBSmartMovableView.h"

#include <QGuiApplication>
#include <QScreen>

using namespace tutorialtest;

namespace {

const QPoint kStart(100, 80);

class QBSmartMovableViewTest : public TutorialFixture
{
protected:
    void SetUp() override
    {
        TutorialFixture::SetUp();
        controller->showWindow();
        window = controller->window();
        ASSERT_EQ(QGuiApplication::primaryScreen()->geometry().top(), 0);
    }

    // Presses at `from` of `receiver`, moves by `by`, releases; answers where the window went.
    QPoint drag(QWidget *receiver, const QPoint &from, const QPoint &by)
    {
        window->move(kStart);
        sendMouse(receiver, QEvent::MouseButtonPress, from);
        sendMouse(receiver, QEvent::MouseMove, from + by);
        sendMouse(receiver, QEvent::MouseButtonRelease, from + by);
        return window->pos();
    }

    QWidget *window = nullptr;
};

TEST_F(QBSmartMovableViewTest, TheWindowFollowsTheMouseWithItsTopKeptOnScreen)
{
    const struct
    {
        const char *name;
        QPoint by;
        QPoint windowAt;
    } cases[] = {
        { "down and right", { 30, 40 }, { 130, 120 } },
        { "up, still on screen", { -20, -80 }, { 80, 0 } },
        { "up, beyond the screen's top", { -50, -200 }, { 50, 0 } },
        { "left, off the screen's side", { -300, 10 }, { -200, 90 } },
    };
    for (const auto &c : cases) {
        EXPECT_EQ(drag(pages, { 20, 200 }, c.by), c.windowAt) << c.name;
        EXPECT_FALSE(controller->movableView()->isDragging()) << c.name;
        EXPECT_TRUE(pages->presses.empty()) << c.name << ": a dragging press is not the pages'";
    }
    // The background itself (here under the set-up view, which takes no press of its own) drags the same way.
    controller->selectPage(5);
    EXPECT_EQ(drag(controller->setupView(), { 5, 5 }, { 10, -100 }), QPoint(110, 0));
}

TEST_F(QBSmartMovableViewTest, PressesInThePassThroughAreasReachThePages)
{
    // The areas lie 20 points above the window's bottom edge (440): the pager (237, 20, 120, 24) and the
    // forward button (501, 20, 68, 25), y-up.
    const struct
    {
        QPoint at;
        bool passes;
    } cases[] = {
        { { 297, 408 }, true }, { { 237, 396 }, true }, { { 357, 420 }, true }, { { 535, 407 }, true },
        { { 569, 395 }, true }, { { 297, 394 }, false }, // just above the pager's area
        { { 236, 408 }, false }, { { 420, 408 }, false }, // between the two
        { { 535, 422 }, false }, // just below the button's area
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.at.x() << "," << c.at.y());
        pages->presses.clear();
        const QPoint windowAt = drag(pages, c.at, { 25, 25 });
        EXPECT_EQ(windowAt, c.passes ? kStart : kStart + QPoint(25, 25));
        EXPECT_EQ(pages->presses.size(), c.passes ? 1u : 0u);
    }
}

TEST_F(QBSmartMovableViewTest, NothingMovesInFullScreen)
{
    window->showFullScreen();
    ASSERT_TRUE(window->isFullScreen());
    const QPoint before = window->pos();
    sendMouse(pages, QEvent::MouseButtonPress, { 20, 200 });
    sendMouse(pages, QEvent::MouseMove, { 60, 260 });
    sendMouse(pages, QEvent::MouseButtonRelease, { 60, 260 });
    EXPECT_EQ(window->pos(), before);
    EXPECT_FALSE(controller->movableView()->isDragging());
}

} // namespace
