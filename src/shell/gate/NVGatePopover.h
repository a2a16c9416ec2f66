#pragma once

#include <QPointer>
#include <QRectF>
#include <QWidget>

// A small bubble with an arrow, above a view of the gate (the password field), holding a content view that
// belongs to the gate: the content is lent to the bubble while it shows and given back, hidden, to the widget
// it came from when the bubble goes. The bubble never keeps the keyboard focus (a window system that activates
// it anyway is made to activate the positioning view's window again), so typing goes on in the field. It closes at a
// press anywhere in the positioning view's window, and when that window hides; it follows the window when it moves.
class NVGatePopover : public QWidget
{
    Q_OBJECT

public:
    // The arrow's height and the room around the content, in points.
    static constexpr int kArrowHeight = 10;
    static constexpr int kPadding = 10;

    NVGatePopover(QWidget *content, QWidget *positioningView);
    ~NVGatePopover() override;

    QWidget *contentView() const { return m_content; }

    // Shows the bubble with its arrow tip on the top edge of `rect` (in the positioning view's coordinates),
    // horizontally centred on it.
    void showRelativeToRect(const QRectF &rect);

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void reposition();

    QPointer<QWidget> m_content;
    QPointer<QWidget> m_contentHome;
    QPointer<QWidget> m_positioningView;
    QRectF m_anchor;
};
