#pragma once

#include <QPoint>
#include <QWidget>

// The gate's window: frameless, drawn dark and translucent with a faint light edge, and moved by dragging its
// background. Tells its controller of every change of its place. While files are dragged over it, its edge is
// drawn in the accent colour.
class NVGateWindow : public QWidget
{
    Q_OBJECT

public:
    explicit NVGateWindow(QWidget *parent = nullptr);

    bool isDropTargeted() const { return m_dropTargeted; }
    void setDropTargeted(bool targeted);

signals:
    // The window's place changed. The first placement reported when the window is shown (a move to where
    // it already is) does not count.
    void moved();

protected:
    void paintEvent(QPaintEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    bool m_dragging = false;
    bool m_dropTargeted = false;
    QPoint m_dragOffset; // pointer position relative to the frame's origin while dragged by hand
};
