/*
 * Drags the top-level window by the mouse and paints the panel behind its contents. Presses arrive
 * through this view's own handlers or through the event filter set on other widgets; both ways
 * lead to beginDrag(), which records the mouse's distance from the window's origin, and
 * followMouse() then subtracts that distance at each move. The two ways share one drag state,
 * which the release of the left button ends.
 */
#include "shell/tutorial/QBSmartMovableView.h"

#include "foundation/YFlip.h"

#include <QChildEvent>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

namespace {

// Global coordinates, y-up, as the drag rule is stated: flipped within the primary screen, so its bottom edge
// is its origin.
YFlip globalFlip()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    return YFlip::within(screen ? QRectF(screen->geometry()) : QRectF());
}

// The window's origin (bottom-left corner) in y-up global coordinates.
QPointF windowOrigin(const QWidget *window, const YFlip &flip)
{
    // Top plus height is the true lower edge; QRect::bottom() would be one pixel less. With top
    // 100 and height 400 the edge is 500, which on a screen 1080 high becomes 580 in y-up.
    const QRect frame = window->geometry();
    return flip.map(QPointF(frame.left(), frame.top() + frame.height()));
}

} // namespace

QBSmartMovableView::QBSmartMovableView(QWidget *parent)
    : QWidget(parent)
{ }

void QBSmartMovableView::paintEvent(QPaintEvent *)
{
    // A dark rounded panel, nearly opaque, with a faint inner edge.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Inset by half a pixel so that the one-pixel outline falls on whole pixels and is not cut off
    // at the widget's edge.
    const QRectF panel = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(panel, 10, 10);
    QLinearGradient fill(panel.topLeft(), panel.bottomLeft());
    fill.setColorAt(0, QColor(46, 48, 54, 247));
    fill.setColorAt(1, QColor(26, 27, 31, 247));
    painter.fillPath(path, fill);
    painter.setPen(QPen(QColor(255, 255, 255, 20), 1.0));
    painter.drawPath(path);
}

void QBSmartMovableView::dragWindowFromPressesIn(QWidget *widget)
{
    watch(widget);
}

void QBSmartMovableView::watch(QObject *object)
{
    if (!object->isWidgetType())
        return;
    // Watching an object twice does no harm: Qt keeps a filter object only once per watched
    // object.
    object->installEventFilter(this);
    for (QObject *child : object->children())
        watch(child);
}

bool QBSmartMovableView::isInPassArea(QWidget *receiver, const QPointF &position) const
{
    const QWidget *top = window();
    // mapTo() needs `receiver` to be inside this view's window. An area never set is empty and
    // holds back no press.
    const QPointF inWindow = receiver->mapTo(top, position);
    const YFlip flip = YFlip::within(QRectF(top->rect()));
    return flip.map(m_mousePassArea1).contains(inWindow) || flip.map(m_mousePassArea2).contains(inWindow);
}

bool QBSmartMovableView::beginDrag(QWidget *receiver, QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || isInPassArea(receiver, event->position()))
        return false;
    const YFlip flip = globalFlip();
    m_offset = flip.map(event->globalPosition()) - windowOrigin(window(), flip);
    m_dragging = true;
    return true;
}

void QBSmartMovableView::followMouse(const QPointF &globalPosition)
{
    QWidget *top = window();
    const YFlip flip = globalFlip();
    QPointF origin = flip.map(globalPosition) - m_offset;
    // The top of this view, placed at the window's origin, stays below the top of the primary screen.
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        // In y-up the screen's top is y + height. On a screen 1080 high, a view 400 high limits
        // the origin to 680; the other directions are not limited.
        const QRectF frame = flip.map(QRectF(screen->geometry()));
        origin.setY(std::min(origin.y(), frame.y() + frame.height() - height()));
    }
    const QPointF topLeft = flip.map(origin) - QPointF(0, top->height());
    top->move(topLeft.toPoint());
}

void QBSmartMovableView::mousePressEvent(QMouseEvent *event)
{
    if (window()->isFullScreen())
        return;
    if (!beginDrag(this, event))
        QWidget::mousePressEvent(event);
}

void QBSmartMovableView::mouseMoveEvent(QMouseEvent *event)
{
    if (m_dragging)
        followMouse(event->globalPosition());
    else
        QWidget::mouseMoveEvent(event);
}

void QBSmartMovableView::mouseReleaseEvent(QMouseEvent *event)
{
    // Releasing another button during a drag does not end it.
    if (m_dragging && event->button() == Qt::LeftButton)
        m_dragging = false;
    else
        QWidget::mouseReleaseEvent(event);
}

bool QBSmartMovableView::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::ChildAdded:
        // A child can be announced before its constructor has finished; watch() uses only what
        // QObject already provides by then.
        watch(static_cast<QChildEvent *>(event)->child());
        break;
    case QEvent::MouseButtonPress:
    // The second press of a quick pair arrives as a double click and must start a drag too.
    case QEvent::MouseButtonDblClick:
        if (!window()->isFullScreen() && watched->isWidgetType())
            return beginDrag(static_cast<QWidget *>(watched), static_cast<QMouseEvent *>(event));
        break;
    case QEvent::MouseMove:
        if (m_dragging) {
            followMouse(static_cast<QMouseEvent *>(event)->globalPosition());
            return true;
        }
        break;
    case QEvent::MouseButtonRelease:
        // The widget never got the press that began the drag, so its release is kept from it as
        // well.
        if (m_dragging && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
            m_dragging = false;
            return true;
        }
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}
