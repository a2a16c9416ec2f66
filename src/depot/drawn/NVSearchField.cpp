#include "NVSearchField.h"

#include "depot/controls/ControlPalette.h"

#include <QEvent>
#include <QPainter>

using namespace controlpalette;

NVSearchField::NVSearchField(QWidget *parent)
    : QLineEdit(parent)
{
    setFrame(false);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    QPalette colours = palette();
    colours.setColor(QPalette::Base, Qt::transparent);
    // Light grey text, and with it the caret, which is drawn in the text colour.
    colours.setColor(QPalette::Text, deviceRGB(0.78, 0.78, 0.78, 1.0));
    colours.setColor(QPalette::PlaceholderText, deviceWhite(1.0, 0.45));
    colours.setColor(QPalette::Highlight, deviceRGB(0.51, 0.79, 0.99));
    colours.setColor(QPalette::HighlightedText, deviceWhite(0.1));
    setPalette(colours);
    setTextMargins(22, 0, 6, 0);
    connect(this, &QLineEdit::textChanged, this, qOverload<>(&QWidget::update));
}

NVSearchFieldCell::State NVSearchField::cellState() const
{
    // A field keeps its focus look in an inactive window, only dimmer: it is still its window's focus.
    const bool focused = hasFocus() || (window()->focusWidget() == this && !isActiveWindow());
    return NVSearchFieldCell::State { focused, !text().isEmpty(), isActiveWindow() };
}

QSize NVSearchField::sizeHint() const
{
    return QSize(180, 22);
}

void NVSearchField::setRightMargin(int margin)
{
    const QMargins margins = textMargins();
    setTextMargins(margins.left(), margins.top(), margin, margins.bottom());
}

void NVSearchField::paintEvent(QPaintEvent *event)
{
    {
        QPainter painter(this);
        m_cell.drawWithFrame(painter, QRectF(rect()), cellState());
    }
    QLineEdit::paintEvent(event);
}

void NVSearchField::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::ActivationChange)
        update();
    QLineEdit::changeEvent(event);
}
