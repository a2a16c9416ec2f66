/*
 * Mirrors keyboard focus into a flag that subclasses read when painting. The focus events set it
 * after the base class has handled them.
 */
#include "NVResponderFeedbackButton.h"

#include <QFocusEvent>

NVResponderFeedbackButton::NVResponderFeedbackButton(QWidget *parent)
    : QPushButton(parent)
{ }

NVResponderFeedbackButton::NVResponderFeedbackButton(const QString &text, QWidget *parent)
    : QPushButton(text, parent)
{ }

// Changes only the flag and the look; the keyboard focus itself does not move.
void NVResponderFeedbackButton::setIsFirstResponder(bool value)
{
    if (m_isFirstResponder == value)
        return;
    m_isFirstResponder = value;
    update();
}

void NVResponderFeedbackButton::focusInEvent(QFocusEvent *event)
{
    QPushButton::focusInEvent(event);
    setIsFirstResponder(true);
}

void NVResponderFeedbackButton::focusOutEvent(QFocusEvent *event)
{
    QPushButton::focusOutEvent(event);
    setIsFirstResponder(false);
}
