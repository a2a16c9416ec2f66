#pragma once

#include <QWidget>

class QPainter;

// The drop highlight of the depot window: a rounded frame drawn over the window's contents while a drag of
// files hovers, either around the item area (a mounted vault takes the files) or around the whole window (none
// does; the intake will find or make one). At most one of the two is lit. It covers its parent, follows its
// size, and lets every mouse and drag event through to the widgets below.
class NVDropFeedbackView : public QWidget
{
    Q_OBJECT

public:
    explicit NVDropFeedbackView(QWidget *parent);

    bool draggingInsideItems() const { return m_draggingInsideItems; }
    bool draggingInsideApp() const { return m_draggingInsideApp; }
    // Lighting one frame switches the other off.
    void setDraggingInsideItems(bool inside);
    void setDraggingInsideApp(bool inside);
    bool isSomethingDragging() const { return m_draggingInsideItems || m_draggingInsideApp; }
    void removeDraggingHighlights();

    // The lit frame's rectangle in the view's coordinates; empty when nothing is lit.
    QRectF highlightRect() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_draggingInsideItems = false;
    bool m_draggingInsideApp = false;
};
