/*
 * Sets up the borderless, translucent tutorial window and paints its close button, whose enter and
 * leave handlers keep the hover flag that paintEvent turns into a brightness.
 */
#include "shell/tutorial/QBTutorialWindow.h"

#include <QPainter>

QBTutorialWindow::QBTutorialWindow(QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating, false);
    setMouseTracking(true);
}

QRect QBTutorialWindow::positionSheet(const QRect &proposed) const
{
    // Only the place changes, not the size: a dialog proposed at y 100 opens at y 115.
    return proposed.translated(0, kSheetOffset);
}

QBTutorialCloseButton::QBTutorialCloseButton(QWidget *parent)
    : QAbstractButton(parent)
{
    setCursor(Qt::ArrowCursor);
    setFocusPolicy(Qt::NoFocus);
}

void QBTutorialCloseButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal alpha = isDown() ? 1.0 : (m_hovered ? 0.85 : 0.55);
    QColor white = QColor::fromRgbF(1, 1, 1, float(alpha));
    // Inset so that the pen's stroke stays inside the widget. At 22 by 22 the ring is 19 wide, and
    // each arm of the cross reaches 3.8 from the centre.
    const QRectF ring = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    painter.setPen(QPen(white, 1.0));
    painter.drawEllipse(ring);
    const QPointF centre = ring.center();
    const qreal arm = ring.width() * 0.2;
    painter.setPen(QPen(white, 1.5, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(centre + QPointF(-arm, -arm), centre + QPointF(arm, arm));
    painter.drawLine(centre + QPointF(-arm, arm), centre + QPointF(arm, -arm));
}

void QBTutorialCloseButton::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void QBTutorialCloseButton::leaveEvent(QEvent *event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}
