/*
 * Shows how many items of a group are visible, either as text such as "3/12" or as a plain dot.
 * The count setters rebuild the string through composeString() and then call changed(), which
 * refreshes layout and painting. Two notifications switch between text and dot while the control
 * lives; the stored preference sets only the starting mode. Mouse events are passed on, so the
 * control never acts on a click itself.
 */
#include "NVHiddenCounterControl.h"

#include "DrawnArt.h"
#include "depot/controls/ControlPalette.h"
#include "hiding/NVPreferences.h"
#include "platform/observation/NotificationCenter.h"
#include "platform/system/UserDefaults.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QtMath>

using namespace controlpalette;

namespace {

QFont counterFont()
{
    return systemFont(13);
}

QColor lightGray()
{
    return deviceWhite(2.0 / 3.0);
}

} // namespace

NVHiddenCounterControl::NVHiddenCounterControl(QWidget *parent)
    : QWidget(parent)
    , m_shouldShowCount(
          platform::UserDefaults::standardUserDefaults().boolForKey(QString::fromLatin1(kNVPrefsShowCounterNearGroup)))
{
    setFocusPolicy(Qt::NoFocus);
    auto &center = platform::NotificationCenter::defaultCenter();
    center.addObserver(this, QString::fromLatin1(NVShowCounterNearGroup), nullptr,
        [this](const platform::Notification &) { shouldShowCountNearGroup(); });
    center.addObserver(this, QString::fromLatin1(NVShowIndicatorNearGroup), nullptr,
        [this](const platform::Notification &) { shouldNotShowCountNearGroup(); });
    // sizeHint() and paintEvent() read the composed string, so it has to exist before either count
    // is set.
    composeString();
}

NVHiddenCounterControl::~NVHiddenCounterControl()
{
    // The observer callbacks capture this object, so they must be gone before it is.
    platform::NotificationCenter::defaultCenter().removeObserver(this);
}

void NVHiddenCounterControl::setVisibleCount(quint64 count)
{
    m_visibleCount = count;
    composeString();
    changed();
}

void NVHiddenCounterControl::setTotalCount(quint64 count)
{
    m_totalCount = count;
    composeString();
    changed();
}

void NVHiddenCounterControl::setShouldShowCount(bool shouldShowCount)
{
    // The string depends on the counts alone, so a change of mode needs no composing.
    m_shouldShowCount = shouldShowCount;
    changed();
}

void NVHiddenCounterControl::shouldShowCountNearGroup()
{
    setShouldShowCount(true);
}

void NVHiddenCounterControl::shouldNotShowCountNearGroup()
{
    setShouldShowCount(false);
}

void NVHiddenCounterControl::composeString()
{
    const QString visiblePart = m_visibleCount != 0 ? QString::number(m_visibleCount) + QLatin1Char('/') : QString();
    m_realString = visiblePart + QString::number(m_totalCount);
    // Counts the digits before the slash: 3 of 12 gives "3/12" and length 1, 15 of 20 gives
    // "15/20" and length 2. With nothing visible the string is just the total and the length is 0.
    m_accentLength = visiblePart.isEmpty() ? 0 : int(visiblePart.size()) - 1;
}

void NVHiddenCounterControl::changed()
{
    // The width depends on mode and counts, so the layout has to ask for the size again as well as
    // repaint.
    updateGeometry();
    update();
}

QSize NVHiddenCounterControl::sizeHint() const
{
    const int height = qCeil(QFontMetricsF(counterFont()).height()) + 2;
    if (m_shouldShowCount)
        return QSize(qCeil(QFontMetricsF(counterFont()).horizontalAdvance(m_realString)), height);
    // Without a visible item the dot mode takes no width at all; the 10 matches the dot drawn in
    // paintEvent().
    return QSize(m_visibleCount != 0 ? 10 : 0, height);
}

QSize NVHiddenCounterControl::minimumSizeHint() const
{
    // Equal to the size hint, so that a layout respecting it does not cut off digits.
    return sizeHint();
}

void NVHiddenCounterControl::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (m_shouldShowCount) {
        // A total of zero leaves the control blank, whatever the visible count is.
        if (m_totalCount == 0)
            return;
        painter.setFont(counterFont());
        const QFontMetricsF metrics(counterFont());
        const QString accent = m_realString.left(m_accentLength);
        // Text is placed by its baseline, so the ascent is added to put its top 1 below the
        // widget's edge.
        const QPointF baseline(0, 1 + metrics.ascent());
        painter.setPen(accentColor());
        painter.drawText(baseline, accent);
        painter.setPen(lightGray());
        // Starts where the accented digits end. The slash belongs to this grey part, as the accent
        // length leaves it out.
        painter.drawText(baseline + QPointF(metrics.horizontalAdvance(accent), 0), m_realString.mid(m_accentLength));
        return;
    }
    if (m_visibleCount == 0)
        return;
    drawnart::paintUnhiddenIndicator(painter, QRectF(0, 5, 10, 10));
}

// A click acts on the row under the counter, as a click beside it would.
void NVHiddenCounterControl::mousePressEvent(QMouseEvent *event)
{
    // An ignored mouse event travels on to the parent widget.
    event->ignore();
}

void NVHiddenCounterControl::mouseReleaseEvent(QMouseEvent *event)
{
    event->ignore();
}

void NVHiddenCounterControl::mouseDoubleClickEvent(QMouseEvent *event)
{
    event->ignore();
}
