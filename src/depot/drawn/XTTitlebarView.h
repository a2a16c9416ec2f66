#pragma once

#include <QWidget>

// The depot window's dark title bar, 44 high across the window's top: a darker part over the 185-wide left
// column, closed by a dark and a light line, and rounded upper corners. A window up to 350 wide draws it
// without the column. The window may be dragged by it.
class XTTitlebarView : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kTitleBarHeight = 44;

    explicit XTTitlebarView(QWidget *parent = nullptr);

    // Whether the window is wide enough for the left column.
    bool isWide() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
};
