#pragma once

#include <QAbstractButton>
#include <QRect>
#include <QWidget>

// The tutorial's window: borderless and transparent (the pages and the set-up view draw everything), told of
// mouse moves without a pressed button, and able to take the keyboard focus although it has no title bar.
class QBTutorialWindow : public QWidget
{
    Q_OBJECT

public:
    // How much lower than proposed a dialog attached to the window opens: clear of the pages' top edge.
    static constexpr int kSheetOffset = 15;

    explicit QBTutorialWindow(QWidget *parent = nullptr);

    // Where a dialog attached to the window goes when the platform proposes `proposed` (global, y-down).
    QRect positionSheet(const QRect &proposed) const;
};

// The window's close control: a thin cross in a ring, brighter under the pointer.
class QBTutorialCloseButton : public QAbstractButton
{
    Q_OBJECT

public:
    explicit QBTutorialCloseButton(QWidget *parent = nullptr);

    QSize sizeHint() const override { return QSize(22, 22); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    bool m_hovered = false;
};
