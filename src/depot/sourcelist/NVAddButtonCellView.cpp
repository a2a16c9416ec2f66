/*
 * Drives the add button's width from the hover state. Qt's enter, leave, move, resize and show
 * events can each lead to mouseEntered or mouseExited, and m_hovered guards those calls so that a
 * transition runs once. Entering hands expandAddButton to the scheduler, while leaving sets the
 * plus width directly. Width changes go through setAddButtonWidth, which also stores the width for
 * later layouts.
 */
#include "NVAddButtonCellView.h"

#include "NVAddGroupCell.h"

#include <QCursor>
#include <QEnterEvent>
#include <QTimer>

NVAddButtonCellView::NVAddButtonCellView(QWidget *parent)
    : QWidget(parent)
    , m_addButton(new NVAddGroupCell(this))
    , m_addButtonWidth(NVAddGroupCell::kPlusWidth)
    , m_scheduler([](int delay, QObject *context, std::function<void()> task) {
        QTimer::singleShot(delay, context, std::move(task));
    })
{
    setObjectName(QStringLiteral("addButtonCellView"));
    m_addButton->setObjectName(QStringLiteral("addButton"));
    m_addButton->setCursor(Qt::PointingHandCursor);
    connect(m_addButton, &QAbstractButton::clicked, this, &NVAddButtonCellView::addClicked);
    setAddButtonWidth(m_addButtonWidth);
}

void NVAddButtonCellView::setButtonIndent(int indent)
{
    m_indent = indent;
    setAddButtonWidth(m_addButtonWidth);
}

void NVAddButtonCellView::setScheduler(Scheduler scheduler)
{
    // Must hold a callable: mouseEntered calls it unchecked, and an empty std::function throws.
    m_scheduler = std::move(scheduler);
}

void NVAddButtonCellView::updateTrackingAreas()
{
    // A cell in an inactive window counts as not hovered here, matching the condition in
    // enterEvent.
    const bool inside = isVisible() && isActiveWindow() && rect().contains(mapFromGlobal(QCursor::pos()));
    if (inside && !m_hovered)
        mouseEntered();
    else if (!inside && m_hovered)
        mouseExited();
}

void NVAddButtonCellView::mouseEntered()
{
    m_hovered = true;
    m_scheduler(kExpansionDelay, this, [this] { expandAddButton(); });
}

void NVAddButtonCellView::mouseExited()
{
    m_hovered = false;
    setAddButtonWidth(NVAddGroupCell::kPlusWidth);
}

void NVAddButtonCellView::expandAddButton()
{
    if (!m_hovered)
        return;
    setAddButtonWidth(m_addButton->sizeHint().width());
}

void NVAddButtonCellView::setAddButtonWidth(int width)
{
    m_addButtonWidth = width;
    // Centres the button vertically: a cell 30 high gives (30 - 20) / 2 = 5 as its top.
    m_addButton->setGeometry(
        m_indent, (height() - NVAddGroupCell::kHeight) / 2, m_addButtonWidth, NVAddGroupCell::kHeight);
}

void NVAddButtonCellView::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    if (!m_hovered && isActiveWindow())
        mouseEntered();
}

void NVAddButtonCellView::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    if (m_hovered)
        mouseExited();
}

void NVAddButtonCellView::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    updateTrackingAreas();
}

void NVAddButtonCellView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The centring depends on the height, so it is redone with the stored width, which leaves an
    // expanded button expanded.
    setAddButtonWidth(m_addButtonWidth);
    updateTrackingAreas();
}

void NVAddButtonCellView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    updateTrackingAreas();
}
