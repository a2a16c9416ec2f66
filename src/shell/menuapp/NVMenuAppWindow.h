#pragma once

#include <QWidget>

#include <functional>

// The tray panel's window: borderless, white, its corners away from the tray rounded. Escape with no field
// being edited closes it; Escape in a field asks the controller (which empties the field first). On X11 it is
// a pop-up, whose pointer grab closes it on a click anywhere else; on Wayland, where a client can neither place
// nor grab, a frameless tool window that the controller closes when the application loses focus.
class NVMenuAppWindow : public QWidget
{
    Q_OBJECT

public:
    explicit NVMenuAppWindow(QWidget *parent = nullptr);

    // The window kind for the platform in use: true for the pop-up (every platform but Wayland).
    static bool usesPopup();

    // Escape while a field is being edited.
    void setCancelHandler(std::function<void()> handler) { m_cancel = std::move(handler); }
    // The corners to round: the bottom ones when the panel hangs under its icon, the top ones above it.
    void setHangsDown(bool down);
    bool hangsDown() const { return m_hangsDown; }

    // The body's outline in the window's coordinates: square towards the tray, rounded (radius 5) away from it.
    static QPainterPath bodyPath(const QRectF &bounds, bool hangsDown);

signals:
    // The window has closed (any path: Escape, a click elsewhere, the controller).
    void closed();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void updateMask();

    std::function<void()> m_cancel;
    bool m_hangsDown = true;
};
