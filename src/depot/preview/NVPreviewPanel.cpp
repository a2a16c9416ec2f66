/*
 * Handles the panel's input itself: it turns unhandled keys and closing into signals, and drags
 * the frameless window by an offset stored at the press.
 */
#include "NVPreviewPanel.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

NVPreviewPanel::NVPreviewPanel(QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    // Without this the corners outside the container's rounded shape would be painted opaque.
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::StrongFocus);
}

void NVPreviewPanel::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Space) {
        close();
        return;
    }
    emit keyPressed(event);
}

void NVPreviewPanel::closeEvent(QCloseEvent *event)
{
    // Sent before the base class runs, so receivers are called while the panel is still visible.
    emit willClose();
    QWidget::closeEvent(event);
}

void NVPreviewPanel::mousePressEvent(QMouseEvent *event)
{
    // A press at (500, 300) with the frame at (450, 280) stores (50, 20); moving to (510, 300)
    // then puts the frame at (460, 280).
    m_dragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
}

void NVPreviewPanel::mouseMoveEvent(QMouseEvent *event)
{
    if (event->buttons() & Qt::LeftButton)
        move(event->globalPosition().toPoint() - m_dragOffset);
}

void NVPreviewContainerView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 7, 7);
    painter.fillPath(shape, QColor::fromRgbF(26 / 255.0f, 26 / 255.0f, 32 / 255.0f, 0.85f));
}
