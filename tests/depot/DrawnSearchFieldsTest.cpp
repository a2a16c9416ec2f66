/*
 * Checks the drawing of a search field and the behaviour of a search button that expands into a
 * field and collapses again. The look is tested twice, first as plain values from
 * NVSearchFieldCell and then as pixels of a rendered NVSearchField. The expanding control is
 * tested through the Expandable fixture, which places it at a known spot in a window so that its
 * geometry can be compared exactly. Tests that animate call settle() before they look at the final
 * size, while those that expand without animation look at once.
 */
#include "ControlTesting.h"

#include "depot/controls/ControlPalette.h"
#include "depot/drawn/KTExpandableSearchField.h"
#include "depot/drawn/KTStaticCancelSearchField.h"
#include "depot/drawn/NVSearchField.h"

#include <QAbstractButton>
#include <QSignalSpy>
#include <QTest>

using namespace controltesting;
using namespace controlpalette;

namespace {

TEST(NVSearchFieldCell, LooksFollowFocusTextAndTheWindow)
{
    struct Case
    {
        bool focused, hasText, windowActive;
        bool filled;
        bool accent;
        qreal alpha, width, radius;
        bool activeIcon;
    };
    // The field is filled when it has focus or text. Focus alone picks the accent colour, width 4
    // and radius 11. The alpha is 0.48 in an inactive window, else 1.0 with focus and 0.6 without;
    // the active icon needs both focus and an active window.
    const Case cases[] = {
        { true, false, true, true, true, 1.0, 4, 11, true },
        { false, false, true, false, false, 0.6, 1, 13, false },
        { false, true, true, true, false, 0.6, 1, 13, false },
        { true, true, false, true, true, 0.48, 4, 11, false },
        { false, false, false, false, false, 0.48, 1, 13, false },
    };
    const NVSearchFieldCell cell;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.focused << c.hasText << c.windowActive);
        const NVSearchFieldCell::Look look = cell.look({ c.focused, c.hasText, c.windowActive });
        EXPECT_EQ(look.filled, c.filled);
        // Both colours are brought to alpha 1, so this compares the colour alone; the alpha has
        // its own check with a tolerance on the next line.
        EXPECT_EQ(withAlpha(look.stroke, 1), withAlpha(c.accent ? accentColor() : deviceWhite(1.0), 1));
        EXPECT_NEAR(look.stroke.alphaF(), c.alpha, 0.01);
        EXPECT_EQ(look.lineWidth, c.width);
        EXPECT_EQ(look.radius, c.radius);
        EXPECT_EQ(look.activeIcon, c.activeIcon);
    }
}

TEST(NVSearchField, TypingFillsTheFieldAndClearingItEmptiesIt)
{
    auto *field = new NVSearchField();
    Host host(field, QSize(180, 22));
    host.setActive(true);
    field->clearFocus(); // the active window gave its only field the focus
    const QPoint inside(150, 11); // right of any text
    const QColor fill = deviceRGB(0.36, 0.36, 0.40);
    EXPECT_TRUE(near(render(*field), inside, background()));
    field->setText(QStringLiteral("tax"));
    EXPECT_TRUE(near(render(*field), inside, fill));
    field->clear();
    EXPECT_TRUE(near(render(*field), inside, background()));
    field->setFocus();
    // Lets the focus change take effect before the field is rendered.
    QApplication::processEvents();
    ASSERT_TRUE(field->hasFocus());
    const QImage focused = render(*field);
    EXPECT_TRUE(near(focused, inside, fill));
    EXPECT_TRUE(near(focused, QPoint(90, 0), accentColor(), 12)); // the thick accent stroke at the top edge

    // Its window inactive, the field that keeps the window's focus shows the accent stroke dimmed.
    host.setActive(false);
    // The state still says focused in an inactive window, so the expected edge is the accent at
    // 0.48 over the fill, not the thin unfocused stroke.
    EXPECT_TRUE(field->cellState().focused);
    EXPECT_TRUE(near(render(*field), QPoint(90, 0), over(fill, accentColor(), 0.48), 4));
}

TEST(NVSearchField, TheCaretIsLightGrey)
{
    NVSearchField field;
    EXPECT_EQ(field.palette().color(QPalette::Text), deviceRGB(0.78, 0.78, 0.78));
}

// Holds the control at (300, 10) in a shown window of 500 by 60. The window owns the control, so a
// test may delete the control early and the window then forgets it.
struct Expandable
{
    Expandable()
    {
        control = new KTExpandableSearchField(&window);
        control->move(300, 10);
        window.resize(500, 60);
        window.show();
        QApplication::processEvents();
    }
    bool settle()
    {
        // Runs the event loop until the animation is over; the tests assert the result, since a
        // geometry read halfway would mean nothing.
        return testsupport::waitFor([&] { return !control->animationInProgress(); });
    }
    QWidget window;
    KTExpandableSearchField *control;
};

TEST(KTExpandableSearchField, ExpandsToTheWidthItWasGivenAndMovesLeft)
{
    Expandable e;
    e.control->setExpandedWidth(QStringLiteral("200"));
    EXPECT_EQ(e.control->size(), QSize(35, 28));
    e.control->searchButton()->click();
    ASSERT_TRUE(e.settle());
    EXPECT_TRUE(e.control->searchIsActive());
    // The width grows from 35 to 200, by 165, but the control moves left by 172, to x 128. Its
    // right edge therefore goes from 335 to 328.
    EXPECT_EQ(e.control->geometry(), QRect(300 - 172, 10, 200, 28));
    EXPECT_TRUE(e.control->searchField()->isVisible());
    EXPECT_FALSE(e.control->searchButton()->isVisible());
    // The focus arrives some time after the expansion. A platform may refuse to activate the
    // window, and then no focus can be expected, so an inactive window passes as well.
    EXPECT_TRUE(
        testsupport::waitFor([&] { return e.control->searchField()->hasFocus() || !e.window.isActiveWindow(); }));
}

TEST(KTExpandableSearchField, AControlGoneBeforeItsDelayedFocusIsLeftAlone)
{
    auto e = std::make_unique<Expandable>();
    e->control->activateSearchFieldAnimated(false);
    // Deleted after the expansion has scheduled the focus but before the event loop has run, so
    // the delayed step comes due with the control already gone.
    delete e->control;
    testsupport::spinEventLoop(std::chrono::milliseconds(300)); // past the focus the expansion scheduled
    EXPECT_EQ(e->window.findChild<KTStaticCancelSearchField *>(), nullptr);
}

TEST(KTExpandableSearchField, ASecondClickDuringTheAnimationIsIgnored)
{
    Expandable e;
    e.control->activateSearchField();
    // Comes while the first expansion is still running. It must neither start another nor turn the
    // first one back, so the control ends expanded at 135, the width it takes when none was set.
    e.control->activateSearchField();
    ASSERT_TRUE(e.settle());
    EXPECT_TRUE(e.control->searchIsActive());
    EXPECT_EQ(e.control->width(), 135);
}

TEST(KTExpandableSearchField, EscapeClearsTheTextThenCollapses)
{
    Expandable e;
    e.control->activateSearchFieldAnimated(false);
    KTStaticCancelSearchField *field = e.control->searchField();
    QSignalSpy searched(field, &KTStaticCancelSearchField::searchAction);
    field->setText(QStringLiteral("photos"));
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_TRUE(field->text().isEmpty());
    // One signal in all: clearing with Escape sends it, while setText() before it did not. The
    // second Escape finds the field empty, collapses the control and leaves the count at 1.
    EXPECT_EQ(searched.count(), 1);
    EXPECT_TRUE(e.control->searchIsActive());
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_FALSE(e.control->searchIsActive());
    ASSERT_TRUE(e.settle());
    EXPECT_EQ(e.control->geometry(), QRect(300, 10, 35, 28));
    EXPECT_EQ(searched.count(), 1);
}

TEST(KTExpandableSearchField, CollapsingIfNeededIsImmediateAndHarmlessWhenCollapsed)
{
    Expandable e;
    // The control has never been expanded here, so the call must leave its state and geometry as
    // they were.
    e.control->collapseSearchFieldIfNeeded();
    EXPECT_FALSE(e.control->searchIsActive());
    EXPECT_EQ(e.control->geometry(), QRect(300, 10, 35, 28));
    e.control->activateSearchFieldAnimated(false);
    EXPECT_EQ(e.control->width(), 135);
    e.control->collapseSearchFieldIfNeeded();
    // Read without settle(), because this way of collapsing has to be finished when the call
    // returns.
    EXPECT_FALSE(e.control->animationInProgress());
    EXPECT_FALSE(e.control->searchIsActive());
    EXPECT_EQ(e.control->geometry(), QRect(300, 10, 35, 28));
    EXPECT_FALSE(e.control->searchField()->isVisible());
}

TEST(KTExpandableSearchField, InALayoutOnlyTheWidthChanges)
{
    Expandable e;
    QList<int> widths;
    // With this callback set, the control reports its new width and leaves its position to the
    // layout. Without it, expanding would also move the control to the left.
    e.control->setOnAutoLayout([&](int width) { widths.append(width); });
    e.control->activateSearchFieldAnimated(false);
    // Comparing the whole list also shows that the callback ran exactly once.
    EXPECT_EQ(widths, QList<int> { 135 });
    EXPECT_EQ(e.control->pos(), QPoint(300, 10));
}

TEST(KTStaticCancelSearchField, ACancelPressDraggedOutAndReleasedDoesNothing)
{
    Expandable e;
    e.control->activateSearchFieldAnimated(false);
    KTStaticCancelSearchField *field = e.control->searchField();
    const QPoint cancel = field->cancelButtonRect().center().toPoint();
    QTest::mousePress(field, Qt::LeftButton, {}, cancel);
    EXPECT_TRUE(field->isCancelHighlighted());
    QMouseEvent out(QEvent::MouseMove, QPointF(20, 11), field->mapToGlobal(QPointF(20, 11)), Qt::NoButton,
        Qt::LeftButton, Qt::NoModifier);
    // The move carries the held left button, so the field takes it as a drag; leaving the button's
    // area must take the highlight away.
    QApplication::sendEvent(field, &out);
    EXPECT_FALSE(field->isCancelHighlighted());
    QTest::mouseRelease(field, Qt::LeftButton, {}, QPoint(20, 11));
    EXPECT_TRUE(e.control->searchIsActive());

    // Pressed and released inside, the fixed button of the empty field collapses the control.
    QTest::mouseClick(field, Qt::LeftButton, {}, cancel);
    EXPECT_FALSE(e.control->searchIsActive());
}

TEST(KTStaticCancelSearchField, TheFixedCancelButtonShowsOnAnEmptyField)
{
    auto *field = new KTStaticCancelSearchField();
    Host host(field, QSize(160, 22));
    field->clearFocus();
    const QRect button = field->cancelButtonRect().toAlignedRect();
    // The empty field without focus has no fill, so the area of the button is pure background
    // until the fixed button is switched on.
    EXPECT_EQ(inkIn(render(*field), button, background()), 0);
    field->setFixedCancelButton(true);
    EXPECT_GT(inkIn(render(*field), button, background()), 20);
}

} // namespace
