#include "NVDropFeedbackView.h"

#include "depot/controls/ControlPalette.h"
#include "depot/window/DepotLayout.h"
#include "foundation/YFlip.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

NVDropFeedbackView::NVDropFeedbackView(QWidget *parent)
    : QWidget(parent)
{
    // Drags and clicks reach the widgets below: the frame is only drawn over them.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    if (parent) {
        setGeometry(parent->rect());
        parent->installEventFilter(this);
        raise();
        show(); // also when the parent is on screen already
    }
}

void NVDropFeedbackView::setDraggingInsideItems(bool inside)
{
    if (inside && m_draggingInsideApp)
        m_draggingInsideApp = false;
    m_draggingInsideItems = inside;
    update();
}

void NVDropFeedbackView::setDraggingInsideApp(bool inside)
{
    if (inside && m_draggingInsideItems)
        m_draggingInsideItems = false;
    m_draggingInsideApp = inside;
    update();
}

void NVDropFeedbackView::removeDraggingHighlights()
{
    m_draggingInsideItems = false;
    m_draggingInsideApp = false;
    update();
}

void NVDropFeedbackView::setItemLists(const QList<QWidget *> &lists)
{
    m_itemLists.clear();
    for (QWidget *list : lists)
        m_itemLists.append(list);
    update();
}

QRectF NVDropFeedbackView::highlightRect() const
{
    if (!isSomethingDragging())
        return {};
    if (m_draggingInsideItems && parentWidget()) {
        for (const QPointer<QWidget> &list : m_itemLists) {
            if (!list || !list->isVisibleTo(parentWidget()))
                continue;
            // The list's own rectangle, the stroke (2 wide) drawn just inside its edge.
            const QRect place(list->mapTo(parentWidget(), QPoint(0, 0)), list->size());
            return QRectF(mapFromParent(place.topLeft()), place.size()).adjusted(1, 1, -1, -1);
        }
    }
    // Written y-up from the bottom-left corner: the whole frame inset by 2; the item area starts right of the
    // left column and leaves 50 points free at the bottom.
    const qreal width = this->width();
    const qreal height = this->height();
    QRectF frame(2, 2, width - 4, height - 4);
    if (m_draggingInsideItems) {
        const qreal left = kNVLeftTableWidth;
        frame = QRectF(left + 3, 52, width - 4 - (left + 2), height - 4 - 50);
    }
    return YFlip::within(rect()).map(frame);
}

bool NVDropFeedbackView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget()) {
        if (event->type() == QEvent::Resize)
            setGeometry(parentWidget()->rect());
        else if (event->type() == QEvent::ChildAdded)
            raise(); // stays above widgets added to the parent later
    }
    return QWidget::eventFilter(watched, event);
}

void NVDropFeedbackView::paintEvent(QPaintEvent *)
{
    const QRectF frame = highlightRect();
    if (frame.isEmpty())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(controlpalette::deviceRGB(0.84, 0.75, 0.47, 1.0), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(frame, 4, 4);
}
