/*
 * Paints one round window button and turns its click into closing, minimising or zooming a window.
 * The look setters store a flag and ask for a repaint; paintEvent() then works out cell and
 * opacity afresh through look(). Hover comes in from outside by setHovered(), as no enter or leave
 * event is handled here. The inherited clicked signal leads to performAction(), which asks
 * target() for the window at that moment.
 */
#include "KTControlLight.h"

#include <QEvent>
#include <QPainter>

using drawnart::LightCell;
using drawnart::LightKind;

KTControlLight::KTControlLight(LightKind kind, QWidget *parent)
    : QAbstractButton(parent)
    , m_kind(kind)
{
    setFocusPolicy(Qt::NoFocus);
    resize(14, 14);
    connect(this, &QAbstractButton::clicked, this, &KTControlLight::performAction);
}

void KTControlLight::setHovered(bool hovered)
{
    if (m_hovered == hovered)
        return;
    m_hovered = hovered;
    update();
}

void KTControlLight::setActive(bool active)
{
    if (m_active == active)
        return;
    m_active = active;
    update();
}

QWidget *KTControlLight::target() const
{
    // A QPointer reads as null once its widget is destroyed, so a light whose target is gone falls
    // back to its own window.
    return m_target ? m_target.data() : window();
}

void KTControlLight::setTarget(QWidget *target)
{
    m_target = target;
}

KTControlLight::Look KTControlLight::look() const
{
    Look look { LightCell::Normal, 1.0 };
    if (isEnabled()) {
        if (isDown())
            look.cell = LightCell::Pressed;
        else if (m_hovered)
            look.cell = LightCell::Hovered;
    } else {
        look.opacity = 0.3;
    }
    // The factors multiply: a disabled light without hover in an inactive window is drawn at 0.3 *
    // 0.65 = 0.195. Hover lifts this dimming but not the 0.3 of a disabled light.
    if (!isActiveWindow() && !m_hovered)
        look.opacity *= 0.65;
    return look;
}

QSize KTControlLight::sizeHint() const
{
    return QSize(14, 14);
}

void KTControlLight::paintEvent(QPaintEvent *)
{
    const Look current = look();
    QPainter painter(this);
    painter.setOpacity(current.opacity);
    drawnart::paintLight(painter, QRectF(rect()), m_kind, current.cell);
}

void KTControlLight::changeEvent(QEvent *event)
{
    // The opacity follows the window's activation.
    if (event->type() == QEvent::ActivationChange)
        update();
    QAbstractButton::changeEvent(event);
}

void KTControlLight::performAction()
{
    QWidget *window = target();
    if (!window)
        return;
    switch (m_kind) {
    case LightKind::Close:
        // The user's close: a window that tells it from its own closes offers performClose(), as the depot
        // window does for its close rule.
        if (window->metaObject()->indexOfSlot("performClose()") >= 0)
            QMetaObject::invokeMethod(window, "performClose", Qt::DirectConnection);
        else
            window->close();
        break;
    case LightKind::Minimize:
        window->showMinimized();
        break;
    case LightKind::Zoom:
        if (window->isMaximized())
            window->showNormal();
        else
            window->showMaximized();
        break;
    }
}
