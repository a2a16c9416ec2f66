#pragma once

#include <QPushButton>

// A button that knows whether the pointer is over it. The hover registers only while the button's window is
// the active window: entering an inactive window leaves the button un-hovered, and a window that loses
// activation drops the hover (no leave would reach it otherwise). A window that becomes active with the
// pointer resting on the button lights it at once.
class KTHoveredButton : public QPushButton
{
    Q_OBJECT

public:
    explicit KTHoveredButton(QWidget *parent = nullptr);
    explicit KTHoveredButton(const QString &text, QWidget *parent = nullptr);

    bool mouseInside() const { return m_mouseInside; }
    // Owners may clear the flag, e.g. when the panel holding the button closes.
    void setMouseInside(bool mouseInside);

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    bool event(QEvent *event) override;

private:
    bool m_pointerOver = false; // follows the pointer whatever the window's activation
    bool m_mouseInside = false;
};
