/*
 * Draws a rounded frame first and lets QLineEdit paint its text over it. The base's own background
 * was made transparent in the constructor, as it would otherwise cover the frame.
 */
#include "NVHintTextField.h"

#include "ControlPalette.h"
#include "FieldFrame.h"

#include <QPainter>

using namespace controlpalette;

NVHintTextField::NVHintTextField(QWidget *parent)
    : QLineEdit(parent)
    , m_fillColor(deviceWhite(1.0, 0.07))
    , m_activeStrokeColor(accentColor())
{
    prepareFramedField(*this);
}

void NVHintTextField::setFillColor(const QColor &color)
{
    m_fillColor = color;
    update();
}

void NVHintTextField::setActiveStrokeColor(const QColor &color)
{
    m_activeStrokeColor = color;
    update();
}

void NVHintTextField::focusInEvent(QFocusEvent *event)
{
    QLineEdit::focusInEvent(event);
    // Focus changes the stroke between 1 and 4 wide, so the whole frame must be repainted.
    update();
}

void NVHintTextField::focusOutEvent(QFocusEvent *event)
{
    QLineEdit::focusOutEvent(event);
    update();
}

void NVHintTextField::paintEvent(QPaintEvent *event)
{
    {
        // The inner scope ends this painter before QLineEdit opens its own; a widget takes one
        // active painter at a time.
        QPainter painter(this);
        paintFieldFrame(painter, QRectF(rect()), m_fillColor, m_activeStrokeColor, hasFocus() ? 4 : 1);
    }
    QLineEdit::paintEvent(event);
}
