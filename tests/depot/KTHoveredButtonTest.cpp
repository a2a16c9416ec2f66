/*
 * Drives a KTHoveredButton with synthetic enter and leave events and window activation, and checks
 * when it counts as hovered. Both inputs matter: the pointer lights the button only in an active
 * window, and a window becoming active lights a button that the pointer already rests on.
 */
#include "ControlTesting.h"

#include "depot/controls/KTHoveredButton.h"

#include <QEnterEvent>

using namespace controltesting;

namespace {

// The event goes straight to the widget, so the real pointer's position plays no part.
void pointerEnters(QWidget *widget)
{
    QEnterEvent event(QPointF(4, 4), QPointF(4, 4), QPointF(4, 4));
    QApplication::sendEvent(widget, &event);
}

void pointerLeaves(QWidget *widget)
{
    QEvent event(QEvent::Leave);
    QApplication::sendEvent(widget, &event);
}

struct HoveredFixture : ::testing::Test
{
    // Declared before the host, because members are initialised in order and the host is built
    // with this pointer.
    KTHoveredButton *button = new KTHoveredButton(QStringLiteral("Go"));
    Host host { button, QSize(80, 24) };
};

TEST_F(HoveredFixture, PointerEnteringAndLeavingInActiveWindowTogglesMouseInside)
{
    host.setActive(true);
    EXPECT_FALSE(button->mouseInside());
    pointerEnters(button);
    EXPECT_TRUE(button->mouseInside());
    pointerLeaves(button);
    EXPECT_FALSE(button->mouseInside());
}

TEST_F(HoveredFixture, PointerOverButtonInInactiveWindowStaysUnhovered)
{
    host.setActive(false);
    pointerEnters(button);
    EXPECT_FALSE(button->mouseInside());
}

TEST_F(HoveredFixture, WindowBecomingActiveUnderRestingPointerLightsButton)
{
    host.setActive(false);
    pointerEnters(button);
    host.setActive(true);
    EXPECT_TRUE(button->mouseInside());
}

TEST_F(HoveredFixture, WindowLosingActivationDropsHoverAndPointerLeavingOutsideKeepsItDropped)
{
    host.setActive(true);
    pointerEnters(button);
    host.setActive(false);
    EXPECT_FALSE(button->mouseInside());
    // The leave arrives while the window is inactive and must still be remembered, or the next
    // activation would light the button again.
    pointerLeaves(button);
    host.setActive(true);
    EXPECT_FALSE(button->mouseInside());
}

TEST_F(HoveredFixture, OwnerClearingHoverHoldsUntilPointerEntersAgain)
{
    host.setActive(true);
    pointerEnters(button);
    button->setMouseInside(false);
    EXPECT_FALSE(button->mouseInside());
    pointerLeaves(button);
    pointerEnters(button);
    EXPECT_TRUE(button->mouseInside());
}

} // namespace
