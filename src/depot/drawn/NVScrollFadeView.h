#pragma once

#include <QPointer>
#include <QWidget>

class QAbstractScrollArea;
class QScrollBar;

// The shadow at the top or bottom edge of a list: dark at the edge, fading towards the list's middle. Its
// opacity tells how much content lies beyond that edge. It lets every click through to the list.
class NVScrollFadeView : public QWidget
{
    Q_OBJECT

public:
    explicit NVScrollFadeView(bool isBottom, QWidget *parent = nullptr);

    bool isBottom() const { return m_isBottom; }
    // Opacities above 1 show as 1.
    qreal opacity() const { return m_opacity; }
    void setOpacity(qreal opacity);

    // The shadow opacity for `distance` pixels of content beyond an edge: fully dark from 15 on.
    static qreal opacityForDistance(qreal distance);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_isBottom;
    qreal m_opacity = 0;
};

// Puts a top and a bottom fade over the viewport of a scroll area and keeps their opacity in step with the
// scrolling. Item views are switched to scrolling by pixel so that distances are pixels.
class NVItemsScrollView : public QObject
{
    Q_OBJECT

public:
    static constexpr int kFadeHeight = 10;

    explicit NVItemsScrollView(QAbstractScrollArea *area);

    NVScrollFadeView *topFadeView() const { return m_top; }
    NVScrollFadeView *bottomFadeView() const { return m_bottom; }

    void reflectScrolledClipView();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void layoutFades();

    // Kept apart from the area: its viewport reports events while the area is being destroyed.
    QPointer<QWidget> m_viewport;
    QPointer<QScrollBar> m_scrollBar;
    QPointer<NVScrollFadeView> m_top;
    QPointer<NVScrollFadeView> m_bottom;
};

// Thin overlay-style scrollers with a dark knob, for any scroll area of the window.
namespace NVNiceScrollerScrollView {
void applyTo(QAbstractScrollArea *area);
QString styleSheet();
} // namespace NVNiceScrollerScrollView
