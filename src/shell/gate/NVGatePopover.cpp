/*
 * Floats a bubble over the positioning view and borrows its content widget for as long as the
 * bubble lives. The constructor reparents the content and sizes the bubble around it,
 * showRelativeToRect stores the anchor and places the bubble, and the destructor hands the content
 * back. An event filter on the whole application drives the rest, calling close() or reposition()
 * as the owner window changes.
 */
#include "NVGatePopover.h"

#include "depot/controls/ControlPalette.h"

#include <QApplication>
#include <QEvent>
#include <QLayout>
#include <QPainter>
#include <QPainterPath>

using namespace controlpalette;

NVGatePopover::NVGatePopover(QWidget *content, QWidget *positioningView)
    : QWidget(positioningView ? positioningView->window() : nullptr,
        Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint)
    , m_content(content)
    , m_contentHome(content ? content->parentWidget() : nullptr)
    , m_positioningView(positioningView)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    // Each close() in eventFilter therefore leads to the destructor, which returns the content.
    setAttribute(Qt::WA_DeleteOnClose);
    setFocusPolicy(Qt::NoFocus);
    if (m_content) {
        // A content view with a layout grows to fit its text at its own width.
        if (QLayout *layout = m_content->layout(); layout && layout->hasHeightForWidth())
            m_content->resize(
                m_content->width(), qMax(m_content->height(), layout->totalHeightForWidth(m_content->width())));
        const QSize contentSize = m_content->size();
        m_content->setParent(this);
        m_content->move(kPadding, kPadding);
        // setParent hides a widget, so it has to be shown again explicitly.
        m_content->show();
        // Content of 200 × 60 gives a bubble of 220 × 90: padding on both sides, plus the arrow
        // below.
        setFixedSize(contentSize.width() + 2 * kPadding, contentSize.height() + 2 * kPadding + kArrowHeight);
    }
    qApp->installEventFilter(this);
}

NVGatePopover::~NVGatePopover()
{
    qApp->removeEventFilter(this);
    // The content must leave before the QWidget destructor runs, which would delete it as a child.
    if (m_content) {
        m_content->hide();
        m_content->setParent(m_contentHome);
    }
}

void NVGatePopover::showRelativeToRect(const QRectF &rect)
{
    m_anchor = rect;
    reposition();
    show();
}

void NVGatePopover::reposition()
{
    if (!m_positioningView)
        return;
    const QPointF tip = m_positioningView->mapToGlobal(QPointF(m_anchor.center().x(), m_anchor.top()));
    // The bottom edge middle lands on the tip: at 220 × 90, a tip at (500, 300) puts the corner at
    // (390, 210).
    move(qRound(tip.x() - width() / 2.0), qRound(tip.y()) - height());
}

bool NVGatePopover::eventFilter(QObject *watched, QEvent *event)
{
    QWidget *owner = m_positioningView ? m_positioningView->window() : nullptr;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        // The bubble is a window of its own, so presses inside it don't match the owner.
        if (auto *widget = qobject_cast<QWidget *>(watched); widget && owner && widget->window() == owner)
            close();
        break;
    case QEvent::Hide:
    case QEvent::Close:
        if (watched == owner)
            close();
        break;
    case QEvent::Move:
        if (watched == owner)
            reposition();
        break;
    case QEvent::WindowActivate:
        // Where the window system activates it anyway, the keyboard goes back to the field's window.
        if (watched == this && owner)
            owner->activateWindow();
        break;
    default:
        break;
    }
    // Nothing is swallowed: a press that closes the bubble still reaches its widget.
    return false;
}

void NVGatePopover::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(0, 0, width(), height() - kArrowHeight).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath bubble;
    bubble.addRoundedRect(box, 8, 8);
    QPainterPath arrow;
    const qreal middle = width() / 2.0;
    // The arrow's base overlaps the box by a point, so that united() yields one outline without a
    // line between them.
    arrow.moveTo(middle - kArrowHeight, box.bottom() - 1);
    arrow.lineTo(middle, height() - 0.5);
    arrow.lineTo(middle + kArrowHeight, box.bottom() - 1);
    arrow.closeSubpath();
    bubble = bubble.united(arrow);
    painter.fillPath(bubble, deviceWhite(0.12, 0.97));
    painter.strokePath(bubble, QPen(withAlpha(accentColor(), 0.45), 1));
}
