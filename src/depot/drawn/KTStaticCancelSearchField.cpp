/*
 * Adds a self-drawn cancel button to a search field. The button is no child widget: paintEvent()
 * draws it over the field, and the mouse handlers test the pointer against the same
 * cancelButtonRect(). A press inside starts tracking, moves switch the highlight, and a release
 * inside calls cancelOperation(), which Escape reaches too.
 */
#include "KTStaticCancelSearchField.h"

#include "DrawnArt.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

KTStaticCancelSearchField::KTStaticCancelSearchField(QWidget *parent)
    : NVSearchField(parent)
{
    setRightMargin(22);
    // The button comes and goes with the text, so each change repaints the whole field.
    connect(this, &QLineEdit::textChanged, this, [this] { update(); });
}

void KTStaticCancelSearchField::setFixedCancelButton(bool fixed)
{
    m_fixedCancelButton = fixed;
    update(cancelButtonRect().toAlignedRect());
}

void KTStaticCancelSearchField::cancelOperation()
{
    if (!text().isEmpty()) {
        clear();
        // Sent after clear(), so a receiver that reads the text finds it empty.
        emit searchAction();
        return;
    }
    emit cancelledWhileEmpty();
}

QRectF KTStaticCancelSearchField::cancelButtonRect() const
{
    const qreal side = 14;
    // In a field of 135 by 22 the button covers 14 by 14 from (116, 4), leaving 5 free at the
    // right.
    return QRectF(width() - side - 5, (height() - side) / 2, side, side);
}

bool KTStaticCancelSearchField::isMouseEventInCancelRect(const QPointF &position) const
{
    return cancelButtonRect().contains(position);
}

void KTStaticCancelSearchField::paintEvent(QPaintEvent *event)
{
    NVSearchField::paintEvent(event);
    if (text().isEmpty() && !m_fixedCancelButton)
        return;
    QPainter painter(this);
    drawnart::paintCancelButton(painter, cancelButtonRect(), m_cancelHighlighted);
}

void KTStaticCancelSearchField::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        cancelOperation();
        event->accept();
        return;
    }
    NVSearchField::keyPressEvent(event);
}

// The cancel button is tracked here: it is pressed while the pointer stays inside it, and cancels only when
// released inside.
void KTStaticCancelSearchField::mousePressEvent(QMouseEvent *event)
{
    const bool visible = m_fixedCancelButton || !text().isEmpty();
    // An undrawn button takes no clicks, so a click can cancel an empty field only when the button
    // is fixed.
    if (event->button() != Qt::LeftButton || !visible || !isMouseEventInCancelRect(event->position())) {
        NVSearchField::mousePressEvent(event);
        return;
    }
    m_tracking = true;
    m_cancelHighlighted = true;
    update();
    event->accept();
}

void KTStaticCancelSearchField::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_tracking) {
        NVSearchField::mouseMoveEvent(event);
        return;
    }
    const bool inside = isMouseEventInCancelRect(event->position());
    if (inside != m_cancelHighlighted) {
        m_cancelHighlighted = inside;
        update();
    }
    event->accept();
}

void KTStaticCancelSearchField::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_tracking) {
        NVSearchField::mouseReleaseEvent(event);
        return;
    }
    m_tracking = false;
    const bool inside = isMouseEventInCancelRect(event->position());
    m_cancelHighlighted = false;
    update();
    event->accept();
    // Cancelling comes last, once tracking and highlight are reset, because its signals may make
    // the surrounding control hide this field.
    if (inside)
        cancelOperation();
}
