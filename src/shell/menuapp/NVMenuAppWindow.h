#pragma once

#include <QWidget>

#include <functional>
#include <optional>

// The tray panel's window: borderless, white, its corners away from the tray rounded. Escape with no field
// being edited closes it; Escape in a field asks the controller (which empties the field first). Three kinds:
// - a grabbing pop-up (X11 when presses in other programs cannot be seen), whose pointer grab closes it at a click
//   anywhere else;
// - on X11 otherwise, a frameless window above the others and outside the window manager's care, holding the
//   keyboard but not the pointer: a press in another program reaches it and may start a drag of files towards the
//   panel (a pop-up would be closed by that press, and by the application losing the focus to it); the controller
//   closes it after a click elsewhere;
// - on Wayland, where a client can neither place nor grab, a frameless tool window that the controller closes when
//   the application loses focus.
class NVMenuAppWindow : public QWidget
{
    Q_OBJECT

public:
    // `grabbing`: the pop-up kind where the platform has one (not on Wayland).
    explicit NVMenuAppWindow(bool grabbing, QWidget *parent = nullptr);

    // Whether the platform can place and grab (every platform but Wayland).
    static bool usesPopup();
    // Tests only: the answer of usesPopup() for the windows made from now on, whatever the platform; none puts
    // back the platform's.
    static void setUsesPopupForTesting(std::optional<bool> uses);
    bool isPopup() const { return windowType() == Qt::Popup; }

    // Escape while a field is being edited.
    void setCancelHandler(std::function<void()> handler) { m_cancel = std::move(handler); }
    // The corners to round: the bottom ones when the panel hangs under its icon, the top ones above it.
    void setHangsDown(bool down);
    bool hangsDown() const { return m_hangsDown; }

    // The body's outline in the window's coordinates: square towards the tray, rounded (radius 5) away from it.
    static QPainterPath bodyPath(const QRectF &bounds, bool hangsDown);

    // A drag of files is over the panel: its outline is drawn in the hover blue.
    void setDropTargeted(bool targeted);
    bool isDropTargeted() const { return m_dropTargeted; }
    // The keyboard for the panel's fields while it is open (the X11 kind that holds no pointer), or for other
    // programs again (one may need it for a drag it starts). Nothing for the other kinds.
    void grabKeyboard();
    void releaseKeyboardGrab();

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
    bool holdsOnlyTheKeyboard() const;

    std::function<void()> m_cancel;
    bool m_hangsDown = true;
    bool m_dropTargeted = false;
};
