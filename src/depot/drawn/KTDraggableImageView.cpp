/*
 * Shows one image, lets a left press on it move the window, and takes a new image by drag and
 * drop. A drop runs through dragEnterEvent(), which accepts only image data, to dropEvent() and
 * setImage(), which refreshes both layout and painting. The subclass switches the drop path off
 * and asks for smooth scaling through drawsSmoothly().
 */
#include "KTDraggableImageView.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

KTDraggableImageView::KTDraggableImageView(QWidget *parent)
    : QWidget(parent)
{
    setAcceptDrops(true);
}

void KTDraggableImageView::setImage(const QImage &image)
{
    m_image = image;
    updateGeometry();
    update();
}

QSize KTDraggableImageView::sizeHint() const
{
    return m_image.isNull() ? QSize(0, 0) : m_image.deviceIndependentSize().toSize();
}

void KTDraggableImageView::paintEvent(QPaintEvent *)
{
    if (m_image.isNull())
        return;
    QSizeF size = m_image.deviceIndependentSize();
    // Only shrinks, never enlarges: a 200 by 100 image in a 100 by 100 view becomes 100 by 50 and
    // is drawn at (0, 25).
    if (size.width() > width() || size.height() > height())
        size.scale(QSizeF(this->size()), Qt::KeepAspectRatio);
    const QRectF target(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size);
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, drawsSmoothly());
    painter.drawImage(target, m_image);
}

void KTDraggableImageView::mousePressEvent(QMouseEvent *event)
{
    QWindow *window = this->window()->windowHandle();
    // The window handle is null until the native window exists; such a press takes the default
    // path.
    if (event->button() != Qt::LeftButton || !mouseDownCanMoveWindow() || !window) {
        QWidget::mousePressEvent(event);
        return;
    }
    window->startSystemMove();
    event->accept();
}

void KTDraggableImageView::dragEnterEvent(QDragEnterEvent *event)
{
    if (event->mimeData()->hasImage())
        event->acceptProposedAction();
}

void KTDraggableImageView::dropEvent(QDropEvent *event)
{
    const QImage dropped = qvariant_cast<QImage>(event->mimeData()->imageData());
    // Data that does not convert to an image leaves the current one in place.
    if (dropped.isNull())
        return;
    setImage(dropped);
    event->acceptProposedAction();
}

KTUndroppableImageView::KTUndroppableImageView(QWidget *parent)
    : KTDraggableImageView(parent)
{
    // Must follow the base constructor, which turns drops on.
    setAcceptDrops(false);
}

void KTUndroppableImageView::dragEnterEvent(QDragEnterEvent *event)
{
    event->ignore();
}

void KTUndroppableImageView::dragMoveEvent(QDragMoveEvent *event)
{
    event->ignore();
}

void KTUndroppableImageView::dropEvent(QDropEvent *event)
{
    event->ignore();
}
