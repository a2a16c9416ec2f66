/*
 * Draws the gate's rounded background and lets the user drag the window by it. A left press first
 * offers the move to the window system; only when that is declined do the move and release
 * handlers track the pointer through m_dragging and m_dragOffset. Real position changes are
 * announced through moved().
 */
#include "NVGateWindow.h"

#include "depot/controls/ControlPalette.h"

#include <QMouseEvent>
#include <QMoveEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWindow>

using namespace controlpalette;

namespace {

constexpr qreal kCornerRadius = 12;

} // namespace

NVGateWindow::NVGateWindow(QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint)
{
    setAttribute(Qt::WA_TranslucentBackground);
}

void NVGateWindow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inward, the one-pixel edge fills whole pixels and isn't cut off at the border.
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath outline;
    outline.addRoundedRect(bounds, kCornerRadius, kCornerRadius);
    QLinearGradient fill(bounds.topLeft(), bounds.bottomLeft());
    fill.setColorAt(0, deviceWhite(0.16, 0.94));
    fill.setColorAt(1, deviceWhite(0.07, 0.94));
    painter.fillPath(outline, fill);
    painter.strokePath(outline, QPen(deviceWhite(1.0, 0.14), 1));
    if (m_dropTargeted) {
        QPainterPath inner;
        // A pen of 3 centred 1.5 inside covers exactly the outer 3 pixels; the radius shrinks by 1
        // because this path lies 1 further in than the outline.
        inner.addRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), kCornerRadius - 1, kCornerRadius - 1);
        painter.strokePath(inner, QPen(accentColor(), 3));
    }
}

void NVGateWindow::setDropTargeted(bool targeted)
{
    if (m_dropTargeted == targeted)
        return;
    m_dropTargeted = targeted;
    update();
}

void NVGateWindow::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    if (event->pos() != event->oldPos())
        emit moved();
}

void NVGateWindow::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // The window manager moves the window where it can; elsewhere the window follows the pointer itself.
    if (QWindow *handle = windowHandle(); handle && handle->startSystemMove())
        return;
    m_dragging = true;
    // Grabbed at (520, 310) with the frame at (500, 300), the offset is (20, 10); a pointer at
    // (600, 400) then moves the frame to (580, 390).
    m_dragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
}

void NVGateWindow::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_dragging) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    move(event->globalPosition().toPoint() - m_dragOffset);
}

void NVGateWindow::mouseReleaseEvent(QMouseEvent *event)
{
    // Releasing another button leaves a drag running.
    if (event->button() == Qt::LeftButton)
        m_dragging = false;
    QWidget::mouseReleaseEvent(event);
}
