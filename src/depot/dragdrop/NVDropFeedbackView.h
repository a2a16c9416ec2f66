#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

class QPainter;

// The drop highlight of the depot window: a rounded frame drawn over the window's contents while a drag of
// files hovers, either around the item area (a mounted vault takes the files) or around the whole window (none
// does; the intake will find or make one). At most one of the two is lit. It covers its parent, follows its
// size, and lets every mouse and drag event through to the widgets below.
//
// The item area is the item list on screen (see setItemLists()), wherever the window's layout puts it; without
// one it is the part of the window right of the left column and above a bottom bar of 50 points.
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

    // The lists whose place the item-area frame takes: the first one shown inside the view's parent.
    void setItemLists(const QList<QWidget *> &lists);

    // The lit frame's rectangle in the view's coordinates; empty when nothing is lit.
    QRectF highlightRect() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QList<QPointer<QWidget>> m_itemLists;
    bool m_draggingInsideItems = false;
    bool m_draggingInsideApp = false;
};
