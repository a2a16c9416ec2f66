// The flip between two real windows on the offscreen platform, drawn (compositing forced on) and swapped at once
// (forced off): where the back window ends, when the front closes, which notice ends which flip and with what
// sender, flips asked for while one runs, windows that go away, and the pictures the flip is drawn with.
#include "shell/gate/NVGateOpenAnimator.h"

#include "../../support/TestSupport.h"
#include "foundation/WindowAdditions.h"
#include "platform/observation/NotificationCenter.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <QVariantAnimation>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

struct Notice
{
    QString name;
    // Held only to be compared by address with the animator under test; nothing here dereferences
    // it.
    const void *sender;
};

// Records the two flip notices.
class NoticeLog
{
public:
    NoticeLog()
    {
        // Both names share one callback, so the vector keeps the order in which the notices
        // arrive, whichever flip they end. The callback captures `this`, so the log has to stay at
        // one address while it observes; the fixture holds it as a plain member and does not move
        // it.
        for (const char *name : { NVGateOpeningFinishedNotification, NVGateClosingFinishedNotification })
            m_observations.push_back(platform::NotificationCenter::defaultCenter().addObserverForName(
                QString::fromLatin1(name), nullptr, [this](const platform::Notification &notice) {
                    notices.push_back({ notice.name, notice.sender });
                }));
    }

    std::vector<Notice> notices;

private:
    // Declared after `notices`, so it is destroyed first: the observations go before the vector
    // their callbacks append to.
    std::vector<platform::NotificationCenter::Observation> m_observations;
};

// Frameless, so the frame geometry equals the rectangle asked for, and filled with one colour, so
// a single pixel of a grabbed picture tells which window it shows. The window comes back hidden
// and owned by the caller.
std::unique_ptr<QWidget> makeWindow(const QRect &frame, const QColor &colour)
{
    auto window = std::make_unique<QWidget>(nullptr, Qt::Window | Qt::FramelessWindowHint);
    window->setAutoFillBackground(true);
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, colour);
    window->setPalette(palette);
    window->setGeometry(frame);
    return window;
}

class NVGateOpenAnimatorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        gate = makeWindow(QRect(100, 100, 360, 300), Qt::red);
        // The odd sides make the centring hit halves on both axes over the 360 by 300 gate. The
        // depot is left hidden, as the back window of an opening flip.
        depot = makeWindow(QRect(0, 0, 501, 401), Qt::blue);
        gate->show();
        // The check reads the member each time it is called, so a test can switch between drawn
        // and immediate flips on the same animator.
        animator.setCompositingCheck([this] { return composited; });
    }

    static QString opening() { return QString::fromLatin1(NVGateOpeningFinishedNotification); }
    static QString closing() { return QString::fromLatin1(NVGateClosingFinishedNotification); }

    bool composited = true;
    std::unique_ptr<QWidget> gate;
    std::unique_ptr<QWidget> depot;
    NoticeLog log;
    // Declared last, so it is destroyed first, while both windows, the log and the `composited`
    // flag read by its check still exist. Its destructor may touch the windows: dropped in
    // mid-flip, it brings the back window forward.
    NVGateOpenAnimator animator;
};

TEST(NVGateOpenAnimatorGeometry, BackWindowIsCentredOnTheFrontWithTheY_UpOriginRoundedUp)
{
    // Row two needs no rounding: 100 + 180 - 280 = 0 and 100 + 150 - 200 = 50. The last row has
    // halves on both axes and a front that starts left of the origin: x is -7 + 150.5 - 50 = 93.5
    // and goes up to 94, y is 3 + 100.5 - 50 = 53.5 and goes to 53.
    const struct
    {
        QRect front;
        QSize back;
        QRect expected;
    } cases[] = {
        { QRect(100, 100, 360, 300), QSize(360, 300), QRect(100, 100, 360, 300) },
        { QRect(100, 100, 360, 300), QSize(560, 400), QRect(0, 50, 560, 400) },
        // x: ceil(100 + 180 - 250.5) = 30; y rounds its half up in y-up terms, towards the top of the screen:
        // 100 + 150 - 200.5 = 49.5 gives 49.
        { QRect(100, 100, 360, 300), QSize(501, 401), QRect(30, 49, 501, 401) },
        { QRect(-7, 3, 301, 201), QSize(100, 100), QRect(94, 53, 100, 100) },
    };
    for (const auto &c : cases) {
        EXPECT_EQ(NVGateOpenAnimator::backWindowRect(c.front, c.back), c.expected)
            << c.front.x() << "," << c.back.width();
    }
}

TEST_F(NVGateOpenAnimatorTest, DrawnOpeningClosesTheFrontAtOnceAndShowsTheBackCentredAtTheEnd)
{
    // Worked out while the gate still stands at its starting place; for these two windows it is
    // 30, 49, 501 by 401.
    const QRect expected = NVGateOpenAnimator::backWindowRect(gate->frameGeometry(), depot->size());
    // The call only prepares the flip. No event loop turn happens before the first wait below, so
    // the checks up to there see the state just after the set-up.
    animator.animateOpenFrom(gate.get(), depot.get());

    // Set up: pictures of both windows over the screen, nothing moved yet on screen.
    QWidget *flipWindow = animator.animationWindow();
    ASSERT_NE(flipWindow, nullptr);
    EXPECT_TRUE(flipWindow->isVisible());
    EXPECT_TRUE(gate->isVisible());
    EXPECT_FALSE(depot->isVisible());
    EXPECT_TRUE(animator.isOpenAnimation());
    EXPECT_EQ(animator.finalWindowRect(), expected);
    // The layers are placed in the flip window's own coordinates, so desktop rectangles have to be
    // shifted by its origin before they are compared.
    const QPoint screenOrigin = flipWindow->geometry().topLeft();
    const QMargins margins = WindowAdditions::snapshotMargins();
    // Each picture is larger than its window by the snapshot margins, which leave room for the
    // shadow. Before the shift, the gate's 100, 100, 360 by 300 becomes 61, 65, 438 by 407, and
    // the depot's 30, 49, 501 by 401 becomes -9, 14, 579 by 508.
    EXPECT_EQ(
        animator.frontLayerFrame(), QRectF(gate->frameGeometry().translated(-screenOrigin).marginsAdded(margins)));
    EXPECT_EQ(animator.backShadowedRect(), QRectF(expected.translated(-screenOrigin).marginsAdded(margins)));

    // The first frame shows the gate's picture exactly where the gate is, its shadow below it.
    const QImage frame = flipWindow->grab().toImage();
    const QPoint gateCentre = gate->frameGeometry().center() - screenOrigin;
    EXPECT_EQ(QColor(frame.pixel(gateCentre)), QColor(Qt::red));
    // Twenty points under the gate's bottom edge is outside the window but inside the 72 point
    // lower margin, so what is drawn there is the shadow.
    EXPECT_GT(qAlpha(frame.pixel(gateCentre.x(), gate->frameGeometry().bottom() + 20 - screenOrigin.y())), 0);
    EXPECT_TRUE(log.notices.empty());

    // Next turn: the flip starts and the gate goes; the depot stays hidden until the end.
    ASSERT_TRUE(testsupport::waitFor([&] { return !gate->isVisible(); }));
    EXPECT_NE(animator.flipAnimation(), nullptr);
    EXPECT_FALSE(depot->isVisible());
    EXPECT_TRUE(log.notices.empty());

    ASSERT_TRUE(testsupport::waitFor([&] { return !log.notices.empty(); }));
    // Exactly one notice: hiding the gate and showing the depot at different moments must not each
    // post one.
    ASSERT_EQ(log.notices.size(), 1u);
    EXPECT_EQ(log.notices[0].name, opening());
    EXPECT_EQ(log.notices[0].sender, &animator);
    EXPECT_TRUE(depot->isVisible());
    EXPECT_EQ(depot->frameGeometry(), expected);
    EXPECT_FALSE(gate->isVisible());
    EXPECT_EQ(animator.animationWindow(), nullptr);
    EXPECT_FALSE(animator.isBusy());
}

TEST_F(NVGateOpenAnimatorTest, EachFlipPostsItsOwnNoticeDrawnOrSwappedAtOnce)
{
    // Both rounds use the same animator and windows, so they also show that a finished flip leaves
    // it ready for another in either mode.
    for (const bool drawn : { true, false }) {
        SCOPED_TRACE(drawn ? "drawn" : "at once");
        composited = drawn;
        log.notices.clear();
        depot->hide();
        // The closing flip centres the gate on the depot at 30, 49, 501 by 401: x is 30 + 250.5 -
        // 180 = 100.5, up to 101, and y is 49 + 200.5 - 150 = 99.5, down to 99. Without this move
        // the second round would start one point off.
        gate->move(100, 100);
        gate->show();

        animator.animateOpenFrom(gate.get(), depot.get());
        EXPECT_EQ(animator.animationWindow() != nullptr, drawn);
        EXPECT_TRUE(log.notices.empty()); // never inside the call
        ASSERT_TRUE(testsupport::waitFor([&] { return log.notices.size() == 1; }));
        EXPECT_EQ(log.notices[0].name, opening());
        EXPECT_EQ(log.notices[0].sender, &animator);
        EXPECT_TRUE(depot->isVisible());
        EXPECT_FALSE(gate->isVisible());
        // Read while the depot is still on screen, because the closing flip takes its front
        // window's frame as the place to centre the gate on.
        const QRect depotFrame = depot->frameGeometry();

        animator.animateCloseFrom(depot.get(), gate.get());
        EXPECT_FALSE(animator.isOpenAnimation());
        ASSERT_TRUE(testsupport::waitFor([&] { return log.notices.size() == 2; }));
        EXPECT_EQ(log.notices[1].name, closing());
        EXPECT_EQ(log.notices[1].sender, &animator);
        EXPECT_TRUE(gate->isVisible());
        EXPECT_FALSE(depot->isVisible());
        EXPECT_EQ(gate->frameGeometry(), NVGateOpenAnimator::backWindowRect(depotFrame, gate->size()));
        EXPECT_EQ(animator.animationWindow(), nullptr);
    }
}

TEST_F(NVGateOpenAnimatorTest, FlipAskedForDuringAnotherRunsAfterIt)
{
    for (const bool drawn : { true, false }) {
        SCOPED_TRACE(drawn ? "drawn" : "at once");
        composited = drawn;
        log.notices.clear();
        animator.animateOpenFrom(gate.get(), depot.get());
        animator.animateCloseFrom(depot.get(), gate.get());
        // The running flip is not counted, and the direction reported is still that of the running
        // one, not of the one waiting.
        EXPECT_EQ(animator.queuedFlipCount(), 1);
        EXPECT_TRUE(animator.isOpenAnimation());

        ASSERT_TRUE(testsupport::waitFor([&] { return !log.notices.empty(); }));
        EXPECT_EQ(log.notices[0].name, opening());
        if (drawn) {
            // The second flip is set up as the first ends; its first frame shows the depot where it is.
            ASSERT_NE(animator.animationWindow(), nullptr);
            // The depot has changed from back to front window between the two flips, so its blue
            // has to be at its own centre in the new flip window.
            const QImage frame = animator.animationWindow()->grab().toImage();
            const QPoint depotCentre = depot->frameGeometry().center() - animator.animationWindow()->pos();
            EXPECT_EQ(QColor(frame.pixel(depotCentre)), QColor(Qt::blue));
        }
        ASSERT_TRUE(testsupport::waitFor([&] { return log.notices.size() == 2; }));
        EXPECT_EQ(log.notices[1].name, closing());
        EXPECT_TRUE(gate->isVisible());
        EXPECT_FALSE(depot->isVisible());
        EXPECT_EQ(animator.animationWindow(), nullptr);
        EXPECT_FALSE(animator.isBusy());
        EXPECT_EQ(animator.queuedFlipCount(), 0);
    }
}

TEST_F(NVGateOpenAnimatorTest, FlipThatCannotRunEndsWithTheSwapDoneAndItsNotice)
{
    // Back window gone in the middle of a drawn flip.
    animator.animateOpenFrom(gate.get(), depot.get());
    // Waits for the animation itself, so that the depot is destroyed in a flip that is running and
    // not merely set up.
    ASSERT_TRUE(testsupport::waitFor([&] { return animator.flipAnimation() != nullptr; }));
    // The animator was given a plain pointer to this window and has to notice its end: the flip
    // still finishes with one opening notice and leaves no flip window behind.
    depot.reset();
    ASSERT_TRUE(testsupport::waitFor([&] { return log.notices.size() == 1; }));
    EXPECT_EQ(log.notices[0].name, opening());
    EXPECT_EQ(animator.animationWindow(), nullptr);
    EXPECT_FALSE(animator.isBusy());

    // Front window gone before the flip starts: the back window is shown at once.
    depot = makeWindow(QRect(0, 0, 501, 401), Qt::blue);
    auto front = makeWindow(QRect(50, 50, 200, 200), Qt::green);
    front->show();
    animator.animateOpenFrom(front.get(), depot.get());
    // No event loop turn has passed since the call, so the flip is prepared but has not started.
    // The log is not cleared between the three parts, hence the counts 1, 2 and 3.
    front.reset();
    ASSERT_TRUE(testsupport::waitFor([&] { return log.notices.size() == 2; }));
    EXPECT_TRUE(depot->isVisible());
    EXPECT_EQ(animator.animationWindow(), nullptr);

    // No back window at all.
    animator.animateCloseFrom(depot.get(), nullptr);
    ASSERT_TRUE(testsupport::waitFor([&] { return log.notices.size() == 3; }));
    EXPECT_EQ(log.notices[2].name, closing());
    EXPECT_FALSE(depot->isVisible());
}

TEST_F(NVGateOpenAnimatorTest, AnimatorGoneMidFlipLeavesTheBackWindowInFront)
{
    // A separate animator, so that the test can destroy it in mid-flip while the fixture's windows
    // live on.
    auto own = std::make_unique<NVGateOpenAnimator>();
    own->setCompositingCheck([] { return true; });
    own->animateOpenFrom(gate.get(), depot.get());
    ASSERT_TRUE(testsupport::waitFor([&] { return !gate->isVisible(); }));
    // The checks follow with no event loop turn between, so the destructor itself has to complete
    // the swap and may not leave it to a timer or a queued call.
    own.reset();
    EXPECT_TRUE(depot->isVisible());
    EXPECT_FALSE(gate->isVisible());
    // Catches a flip window left on screen: any visible top-level window other than the fixture's
    // two fails.
    for (QWidget *window : QApplication::topLevelWidgets())
        EXPECT_TRUE(window == gate.get() || window == depot.get() || !window->isVisible());
}

TEST(WindowSnapshot, FramesTheWindowWithMarginsAndItsShadowAtAnyScale)
{
    // The margins add 39 + 39 = 78 to the width and 35 + 72 = 107 to the height. A 200 by 100
    // window gives a 278 by 207 picture, which is 556 by 414 pixels at scale 2.
    const QMargins margins = WindowAdditions::snapshotMargins();
    EXPECT_EQ(margins, QMargins(39, 35, 39, 72));
    for (const bool shadow : { true, false }) {
        for (const qreal scale : { 1.0, 2.0 }) {
            SCOPED_TRACE(testing::Message() << (shadow ? "shadow" : "no shadow") << " at " << scale);
            auto window = makeWindow(QRect(10, 10, 200, 100), Qt::red);
            if (!shadow)
                window->setWindowFlag(Qt::NoDropShadowWindowHint);
            const QImage picture = WindowAdditions::windowSnapshot(window.get(), scale); // never shown

            EXPECT_EQ(picture.deviceIndependentSize(), QSizeF(200 + 78, 100 + 107));
            EXPECT_EQ(picture.size(), QSize(qRound(278 * scale), qRound(207 * scale)));
            // Takes points of the picture and turns them into pixels, so the same places are
            // probed at each scale: the window's centre, 139, 85, is pixel 278, 170 at scale 2.
            const auto at = [&](qreal x, qreal y) { return picture.pixel(qRound(x * scale), qRound(y * scale)); };
            EXPECT_EQ(QColor(at(39 + 100, 35 + 50)), QColor(Qt::red));
            EXPECT_EQ(QColor(at(39 + 1, 35 + 1)), QColor(Qt::red));
            // One point left of the window's edge: transparent exactly when the shadow is off.
            EXPECT_EQ(qAlpha(at(39 - 1, 35 + 50)) == 0, !shadow);
            const QRgb below = at(39 + 100, 35 + 100 + 30);
            if (shadow) {
                EXPECT_GT(qAlpha(below), 40); // black, about half opaque, under the window
                EXPECT_LT(qAlpha(below), 200);
                EXPECT_EQ(qRed(below), 0);
                EXPECT_LT(qAlpha(at(39 + 100, 1)), qAlpha(below)); // the shadow falls downwards
            } else {
                EXPECT_EQ(qAlpha(below), 0);
                EXPECT_EQ(qAlpha(at(1, 1)), 0);
            }
        }
    }
}

} // namespace
