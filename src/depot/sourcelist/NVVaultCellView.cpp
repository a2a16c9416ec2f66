/*
 * Shows the show/hide button as hovered only while the pointer is over the cell and the window is
 * active. Enter and leave events record where the pointer is, and window activation changes
 * combine that record with the window's state. Clicks on the button are passed on as the cell's
 * own signal.
 */
#include "NVVaultCellView.h"

#include "depot/controls/ControlPalette.h"
#include "depot/sourcelist/NVShowHideButton.h"

#include <QEnterEvent>
#include <QHBoxLayout>

NVVaultCellView::NVVaultCellView(QWidget *parent)
    : QWidget(parent)
    , m_showHideButton(new NVShowHideButton(this))
{
    setObjectName(QStringLiteral("vaultCellView"));
    m_showHideButton->setObjectName(QStringLiteral("showHideButton"));
    // A click on the button leaves the keyboard focus where it was.
    m_showHideButton->setFocusPolicy(Qt::NoFocus);
    m_showHideButton->setFont(controlpalette::systemFont(11));
    m_showHideButton->setCursor(Qt::PointingHandCursor);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 6, 0);
    layout->setSpacing(0);
    // The stretch takes the free width, which keeps the button at the right edge, 6 in from it.
    layout->addStretch();
    layout->addWidget(m_showHideButton, 0, Qt::AlignVCenter);
    connect(m_showHideButton, &QAbstractButton::clicked, this, &NVVaultCellView::showHideClicked);
}

void NVVaultCellView::mouseEntered()
{
    m_showHideButton->setMouseOvered(true);
}

void NVVaultCellView::mouseExited()
{
    m_showHideButton->setMouseOvered(false);
}

void NVVaultCellView::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    // Recorded even in an inactive window, because activating the window later brings no new enter
    // event for a pointer that is already inside.
    m_pointerOver = true;
    if (isActiveWindow())
        mouseEntered();
}

void NVVaultCellView::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    m_pointerOver = false;
    mouseExited();
}

bool NVVaultCellView::event(QEvent *event)
{
    const bool handled = QWidget::event(event);
    // Hovering counts only in the active window.
    if (event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate) {
        if (isActiveWindow() && m_pointerOver)
            mouseEntered();
        else
            mouseExited();
    }
    return handled;
}
