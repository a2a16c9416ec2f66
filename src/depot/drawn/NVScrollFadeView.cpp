/*
 * Lays two gradient strips over a scroll area's viewport and derives their opacity from the
 * vertical scroll bar. Scroll bar signals lead to reflectScrolledClipView, which turns the
 * distance to either end of the range into an opacity; viewport resizes and moves lead to
 * layoutFades, which places the strips. The strips are children of the area, not of the viewport,
 * so scrolling the viewport's contents does not carry them along.
 */
#include "NVScrollFadeView.h"

#include "depot/controls/ControlPalette.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QScrollBar>

using namespace controlpalette;

NVScrollFadeView::NVScrollFadeView(bool isBottom, QWidget *parent)
    : QWidget(parent)
    , m_isBottom(isBottom)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
}

void NVScrollFadeView::setOpacity(qreal opacity)
{
    if (qFuzzyCompare(m_opacity, opacity))
        return;
    m_opacity = opacity;
    update();
}

qreal NVScrollFadeView::opacityForDistance(qreal distance)
{
    // Not capped here: 6 pixels give 0.4 and 30 give 2.0, which paintEvent bounds to 1.
    return distance > 0 ? distance / 15.0 : 0.0;
}

void NVScrollFadeView::paintEvent(QPaintEvent *)
{
    const qreal shown = qBound(0.0, m_opacity, 1.0);
    if (shown <= 0)
        return;
    const qreal c = m_isBottom ? 0.22 : 0.25;
    const QColor dark = deviceRGB(c, c, c + 0.03, 1.0);
    const QRectF bounds(rect());
    // The opaque end lies at the list's edge.
    QLinearGradient gradient(
        m_isBottom ? bounds.bottomLeft() : bounds.topLeft(), m_isBottom ? bounds.topLeft() : bounds.bottomLeft());
    gradient.setColorAt(0, dark);
    gradient.setColorAt(1, withAlpha(dark, 0));
    QPainter painter(this);
    painter.setOpacity(shown);
    painter.fillRect(bounds, gradient);
}

// The area is the parent of this object and of both fades, so it deletes them all.
NVItemsScrollView::NVItemsScrollView(QAbstractScrollArea *area)
    : QObject(area)
    , m_viewport(area->viewport())
    , m_scrollBar(area->verticalScrollBar())
    , m_top(new NVScrollFadeView(false, area))
    , m_bottom(new NVScrollFadeView(true, area))
{
    if (auto *view = qobject_cast<QAbstractItemView *>(area))
        view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    QScrollBar *bar = m_scrollBar;
    connect(bar, &QScrollBar::valueChanged, this, &NVItemsScrollView::reflectScrolledClipView);
    // The range changes when content or viewport grows or shrinks, which alters the distance to
    // the end even if the value stays.
    connect(bar, &QScrollBar::rangeChanged, this, &NVItemsScrollView::reflectScrolledClipView);
    m_viewport->installEventFilter(this);
    layoutFades();
    // The signals report later changes only, so the starting position is read once here.
    reflectScrolledClipView();
}

void NVItemsScrollView::reflectScrolledClipView()
{
    const QScrollBar *bar = m_scrollBar;
    if (!bar || !m_top || !m_bottom)
        return;
    m_top->setOpacity(NVScrollFadeView::opacityForDistance(bar->value() - bar->minimum()));
    m_bottom->setOpacity(NVScrollFadeView::opacityForDistance(bar->maximum() - bar->value()));
}

bool NVItemsScrollView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_viewport && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        layoutFades();
    // The event is only observed: the base answers false, and the viewport still handles it.
    return QObject::eventFilter(watched, event);
}

void NVItemsScrollView::layoutFades()
{
    if (!m_viewport || !m_top || !m_bottom)
        return;
    const QRect viewport = m_viewport->geometry();
    m_top->setGeometry(viewport.left(), viewport.top(), viewport.width(), kFadeHeight);
    // QRect::bottom() is top + height - 1, hence the + 1: a viewport at top 0 and 100 high has
    // bottom 99, and the strip covers rows 90 to 99.
    m_bottom->setGeometry(viewport.left(), viewport.bottom() + 1 - kFadeHeight, viewport.width(), kFadeHeight);
    m_top->raise();
    m_bottom->raise();
}

namespace NVNiceScrollerScrollView {

QString styleSheet()
{
    return QStringLiteral(
        "QScrollBar:vertical { background: transparent; width: 8px; margin: 2px 1px 2px 0; }"
        "QScrollBar:horizontal { background: transparent; height: 8px; margin: 0 2px 1px 2px; }"
        "QScrollBar::handle { background: rgba(18, 18, 22, 170); border: 1px solid rgba(255, 255, 255, 28);"
        " border-radius: 3px; }"
        "QScrollBar::handle:vertical { min-height: 24px; }"
        "QScrollBar::handle:horizontal { min-width: 24px; }"
        "QScrollBar::handle:hover { background: rgba(10, 10, 14, 220); }"
        "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; background: none; }"
        "QScrollBar::add-page, QScrollBar::sub-page { background: none; }");
}

void applyTo(QAbstractScrollArea *area)
{
    // Set on the bars rather than the area, whose style sheet would also reach its other children.
    area->verticalScrollBar()->setStyleSheet(styleSheet());
    area->horizontalScrollBar()->setStyleSheet(styleSheet());
}

} // namespace NVNiceScrollerScrollView
