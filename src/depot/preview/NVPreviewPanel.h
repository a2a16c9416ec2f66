#pragma once

#include <QKeyEvent>
#include <QWidget>

// The preview's floating window: a frameless tool window above the depot window, moved by dragging its
// background; it takes the keyboard when shown. Key presses it does not handle and its closing go to the
// handlers its controller sets.
class NVPreviewPanel : public QWidget
{
    Q_OBJECT

public:
    explicit NVPreviewPanel(QWidget *parent = nullptr);

signals:
    void keyPressed(QKeyEvent *event);
    void willClose();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    QPoint m_dragOffset;
};

// Draws the panel's dark translucent rounded background.
class NVPreviewContainerView : public QWidget
{
    Q_OBJECT

public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *event) override;
};
