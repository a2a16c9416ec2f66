/*
 * Lays out three lights in a row and keeps their state in step. Enter and leave events of the row,
 * not of a single light, drive setHovered(), which passes one value to all three. Moving from the
 * row onto a light sends the row no leave event in Qt, so the hover look holds. The lights act on
 * their target themselves; the row only listens to their clicks to end the hover.
 */
#include "KTTrafficLightsView.h"

#include "KTControlLight.h"

#include <QTimer>

using drawnart::LightKind;

KTTrafficLightsView::KTTrafficLightsView(QWidget *parent)
    : QWidget(parent)
    , m_closeButton(new KTControlLight(LightKind::Close, this))
    , m_minimizeButton(new KTControlLight(LightKind::Minimize, this))
    , m_zoomButton(new KTControlLight(LightKind::Zoom, this))
{
    setFocusPolicy(Qt::NoFocus);
    resize(sizeHint());
    int x = 0;
    for (KTControlLight *light : { m_closeButton, m_minimizeButton, m_zoomButton }) {
        // The lights start at x 0, 20 and 40, so the last ends at 54, the width sizeHint() gives.
        light->setGeometry(x, 0, 14, 14);
        x += 20;
        // After a click the row drops its hover look shortly, as the pointer may never leave (a zoom moves
        // the row away from under it).
        connect(light, &QAbstractButton::clicked, this,
            [this] { QTimer::singleShot(200, this, [this] { mouseExited(); }); });
    }
}

void KTTrafficLightsView::setDrawsActive(bool drawsActive)
{
    m_drawsActive = drawsActive;
    for (KTControlLight *light : { m_closeButton, m_minimizeButton, m_zoomButton })
        light->setActive(drawsActive);
    update();
}

void KTTrafficLightsView::setTarget(QWidget *target)
{
    // With a null target each light acts on the window it sits in.
    for (KTControlLight *light : { m_closeButton, m_minimizeButton, m_zoomButton })
        light->setTarget(target);
}

void KTTrafficLightsView::mouseEntered()
{
    setHovered(true);
}

void KTTrafficLightsView::mouseExited()
{
    setHovered(false);
}

QSize KTTrafficLightsView::sizeHint() const
{
    return QSize(54, 14);
}

void KTTrafficLightsView::enterEvent(QEnterEvent *event)
{
    mouseEntered();
    QWidget::enterEvent(event);
}

void KTTrafficLightsView::leaveEvent(QEvent *event)
{
    mouseExited();
    QWidget::leaveEvent(event);
}

void KTTrafficLightsView::setHovered(bool hovered)
{
    for (KTControlLight *light : { m_closeButton, m_minimizeButton, m_zoomButton })
        light->setHovered(hovered);
    update();
}
