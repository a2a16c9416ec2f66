#pragma once

#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QWidget>

// The tutorial window's background: a left press anywhere drags the window, except inside the two
// pass-through rectangles, where the press keeps its normal handling (the pages' controls lie there). While
// dragging, the window's top never rises above the top of the primary screen. Nothing happens in full screen.
//
// Presses on widgets that take the mouse themselves (the web view over the background) are followed through
// dragWindowFromPressesIn().
//
// It also paints the window's panel. The pages draw no background of their own: a web view with a transparent
// background is composed above every other widget of its window, so a panel drawn by the pages would cover
// the set-up view and the close control.
class QBSmartMovableView : public QWidget
{
    Q_OBJECT

public:
    explicit QBSmartMovableView(QWidget *parent = nullptr);

    // In window coordinates, y-up (origin at the window's bottom-left corner).
    QRectF mousePassArea1() const { return m_mousePassArea1; }
    void setMousePassArea1(const QRectF &area) { m_mousePassArea1 = area; }
    QRectF mousePassArea2() const { return m_mousePassArea2; }
    void setMousePassArea2(const QRectF &area) { m_mousePassArea2 = area; }

    // Presses on `widget` and on its descendants, present and future, drag the window as presses on this view
    // do; inside the pass-through rectangles they go to the widget as usual.
    void dragWindowFromPressesIn(QWidget *widget);

    bool isDragging() const { return m_dragging; }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void watch(QObject *object);
    // True when the press starts a drag; false when it keeps its normal handling.
    bool beginDrag(QWidget *receiver, QMouseEvent *event);
    void followMouse(const QPointF &globalPosition);
    bool isInPassArea(QWidget *receiver, const QPointF &position) const;

    QRectF m_mousePassArea1;
    QRectF m_mousePassArea2;
    bool m_dragging = false;
    QPointF m_offset; // mouse minus window origin at the press, y-up
};
