#pragma once

#include <QImage>
#include <QWidget>

// An image view by which its window can be dragged: a press on it starts the window's move
// (QWindow::startSystemMove, on X11 and Wayland alike). The image is drawn centred, scaled down to fit with its
// proportions kept. An image dropped on the view replaces the one shown.
class KTDraggableImageView : public QWidget
{
    Q_OBJECT

public:
    explicit KTDraggableImageView(QWidget *parent = nullptr);

    QImage image() const { return m_image; }
    void setImage(const QImage &image);

    // A drag that starts on the image moves the window.
    bool mouseDownCanMoveWindow() const { return true; }

    QSize sizeHint() const override;

protected:
    // Whether the image is drawn with smooth scaling.
    virtual bool drawsSmoothly() const { return false; }

    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    QImage m_image;
};

// A draggable image view that takes no drops at all, whatever is dragged onto it, and draws its image with
// smooth scaling.
class KTUndroppableImageView : public KTDraggableImageView
{
    Q_OBJECT

public:
    explicit KTUndroppableImageView(QWidget *parent = nullptr);

protected:
    bool drawsSmoothly() const override { return true; }
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
};
