/*
 * Draws a percent fill and glides it between values. A new percentage goes to m_glide, whose ticks
 * write m_shownProgress and ask for a repaint; paint() reads that shown value, not the one last
 * set. The other setters store a flag or the opacity and schedule a repaint without a glide.
 * fillWidth() turns the shown percentage into whole units, which paint() uses as a clip over a
 * full-size bar.
 */
#include "NVProgressLayer.h"

#include "depot/controls/ControlPalette.h"

#include <QEasingCurve>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

using controlpalette::deviceRGB;
using controlpalette::deviceWhite;

namespace {

// The ease-out timing curve of layer animations: a cubic Bézier through (0.0, 0.0), (0.58, 1.0).
QEasingCurve easeOut()
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.0, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
    return curve;
}

void drawBar(QPainter &painter, const QRectF &rect, const QColor &top, const QColor &bottom)
{
    QLinearGradient gradient(rect.topLeft(), rect.bottomLeft());
    gradient.setColorAt(0, top);
    gradient.setColorAt(1, bottom);
    const qreal radius = std::min(rect.height(), rect.width()) / 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawRoundedRect(rect, radius, radius);
}

} // namespace

NVProgressLayer::NVProgressLayer(QWidget *parent)
    : QWidget(parent)
{
    // Presses over the bar go to the widget beneath, so the switch still gets clicks and drags
    // that begin on its track.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_glide.setDuration(kGlideDuration);
    m_glide.setEasingCurve(easeOut());
    connect(&m_glide, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_shownProgress = value.toDouble();
        update();
    });
}

void NVProgressLayer::setIsInActivity(bool isInActivity)
{
    m_isInActivity = isInActivity;
    update();
}

void NVProgressLayer::setIsInMenuApp(bool isInMenuApp)
{
    m_isInMenuApp = isInMenuApp;
    update();
}

void NVProgressLayer::setCurrentProgress(double progress, bool animated)
{
    m_currentProgress = progress;
    // A new value set during a glide starts from the value on screen.
    m_glide.stop();
    if (!animated) {
        m_shownProgress = progress;
        update();
        return;
    }
    m_glide.setStartValue(m_shownProgress);
    m_glide.setEndValue(progress);
    m_glide.start();
}

void NVProgressLayer::setOpacity(qreal opacity)
{
    m_opacity = opacity;
    update();
}

int NVProgressLayer::fillWidth(double progress, double innerWidth)
{
    const float share = float(progress) * float(innerWidth) / 100.0f;
    // Rounding up makes the first trace of progress visible: with an inner width of 37, 1 percent
    // is 0.37 and gives 1, and 33 percent is 12.21 and gives 13. The clamp covers values outside 0
    // to 100, so 150 percent gives 37 and a negative value 0.
    return std::clamp(int(std::ceil(share)), 0, std::max(0, int(std::floor(innerWidth))));
}

void NVProgressLayer::paint(QPainter &painter, const QRectF &rect) const
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(painter.opacity() * m_opacity);
    if (m_isInActivity) // "ActivityBarGrey"
        drawBar(painter, rect, deviceWhite(0.12, 0.9), deviceWhite(0.22, 0.9));
    const QRectF inner = rect.adjusted(1, 1, -1, -1);
    const int width = fillWidth(m_shownProgress, inner.width());
    // The bar is drawn at full size behind this clip, so its gradient and rounded left end keep
    // their shape at small values; a width of 0 clips everything away.
    painter.setClipRect(QRectF(inner.x(), inner.y(), width, inner.height()));
    if (m_isInActivity) // "ActivityProgressGrey"
        drawBar(painter, inner, deviceWhite(0.78), deviceWhite(0.58));
    else if (m_isInMenuApp) // "SwitcherProgressGreyMenu"
        drawBar(painter, inner, deviceRGB(0.98, 0.84, 0.52), deviceRGB(0.86, 0.66, 0.30));
    else // "SwitcherProgressGrey"
        drawBar(painter, inner, deviceWhite(0.86), deviceWhite(0.64));
    painter.restore();
}

void NVProgressLayer::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paint(painter, rect());
}
