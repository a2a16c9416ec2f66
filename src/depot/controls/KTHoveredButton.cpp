/*
 * Keeps two facts apart: where the pointer is, and whether the hover shows, which also needs an
 * active window. Enter, leave and activation events update them, and changes to the shown hover go
 * through setMouseInside, which repaints only on a real change.
 */
#include "KTHoveredButton.h"

#include <QEnterEvent>
#include <QEvent>

KTHoveredButton::KTHoveredButton(QWidget *parent)
    : QPushButton(parent)
{ }

KTHoveredButton::KTHoveredButton(const QString &text, QWidget *parent)
    : QPushButton(text, parent)
{ }

// Clearing the flag here leaves m_pointerOver alone, so the next activation of the window can
// light the button again.
void KTHoveredButton::setMouseInside(bool mouseInside)
{
    if (m_mouseInside == mouseInside)
        return;
    m_mouseInside = mouseInside;
    update();
}

void KTHoveredButton::enterEvent(QEnterEvent *event)
{
    QPushButton::enterEvent(event);
    // Recorded in an inactive window too, since activation brings no new enter event.
    m_pointerOver = true;
    if (isActiveWindow())
        setMouseInside(true);
}

void KTHoveredButton::leaveEvent(QEvent *event)
{
    QPushButton::leaveEvent(event);
    m_pointerOver = false;
    setMouseInside(false);
}

bool KTHoveredButton::event(QEvent *event)
{
    const bool handled = QPushButton::event(event);
    // Every widget of a window hears of the window's activation through these two events.
    if (event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate)
        setMouseInside(isActiveWindow() && m_pointerOver);
    return handled;
}
