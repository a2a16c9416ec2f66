/*
 * Paints the gate's round button according to hover and press, and a wheel of twelve spokes. A
 * timer drives the wheel: each tick advances the step and asks for a repaint, and the paint code
 * derives every spoke's opacity from that step.
 */
#include "NVGateControls.h"

#include "depot/controls/ControlPalette.h"

#include <QPainter>
#include <QPainterPath>
#include <QTimerEvent>

#include <cmath>
#include <numbers>

using namespace controlpalette;

namespace {

constexpr int kSpokes = 12;
constexpr int kSpokeInterval = 80; // milliseconds per step of the wheel

} // namespace

NVGateFieldButton::NVGateFieldButton(QWidget *parent)
    : KTHoveredButton(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
}

void NVGateFieldButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal opacity = isDown() ? 1.0 : (mouseInside() ? 0.9 : 0.6);
    // Leaves a pixel on each side for the outline: a 24 by 20 button gets a circle of 18 at (3,
    // 1).
    const qreal side = qMin(width(), height()) - 2;
    const QRectF circle(QPointF(width() - side, height() - side) / 2, QSizeF(side, side));
    painter.setPen(QPen(withAlpha(accentColor(), opacity), 1.2));
    if (isDown())
        painter.setBrush(withAlpha(accentColor(), 0.2));
    painter.drawEllipse(circle);
    painter.setFont(systemFont(side * 0.6));
    painter.drawText(circle, Qt::AlignCenter | Qt::TextSingleLine, text());
}

NVGateProgressIndicator::NVGateProgressIndicator(QWidget *parent)
    : QWidget(parent)
{
    // Clicks go through to whatever lies beneath the wheel.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
}

void NVGateProgressIndicator::startAnimation()
{
    // A running timer is left alone, so repeated calls do not put off the next step.
    if (!m_timer.isActive())
        m_timer.start(kSpokeInterval, this);
    show();
}

void NVGateProgressIndicator::stopAnimation()
{
    m_timer.stop();
    hide();
}

void NVGateProgressIndicator::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_timer.timerId()) {
        QWidget::timerEvent(event);
        return;
    }
    // Twelve steps of 80 ms make a full turn in 960 ms.
    m_step = (m_step + 1) % kSpokes;
    update();
}

void NVGateProgressIndicator::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal radius = qMin(width(), height()) / 2.0;
    painter.translate(width() / 2.0, height() / 2.0);
    for (int spoke = 0; spoke < kSpokes; ++spoke) {
        // The spoke just passed is the brightest; the ones behind it fade.
        const int age = (m_step - spoke + kSpokes) % kSpokes;
        // Opacity falls from 1.0 at age 0 to 0.25 at age 11. At step 3, spoke 3 has age 0, spoke 2
        // age 1 and spoke 4 age 11.
        painter.setPen(QPen(
            withAlpha(accentColor(), 1.0 - 0.75 * age / (kSpokes - 1)), radius * 0.18, Qt::SolidLine, Qt::RoundCap));
        const qreal angle = 2 * std::numbers::pi * spoke / kSpokes;
        // Spoke 0 points up, because y grows downwards, and the numbers go clockwise: spoke 3
        // points right.
        const QPointF direction(std::sin(angle), -std::cos(angle));
        painter.drawLine(direction * radius * 0.45, direction * radius * 0.85);
    }
}
