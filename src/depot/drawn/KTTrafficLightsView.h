#pragma once

#include <QWidget>

class KTControlLight;

// The row of the close, minimise and zoom lights (54 by 14). Pointing at the row lights all three; a click
// drops that hover look 0.2 s later, whether or not the pointer has left.
class KTTrafficLightsView : public QWidget
{
    Q_OBJECT

public:
    explicit KTTrafficLightsView(QWidget *parent = nullptr);

    bool drawsActive() const { return m_drawsActive; }
    void setDrawsActive(bool drawsActive);

    KTControlLight *closeButton() const { return m_closeButton; }
    KTControlLight *minimizeButton() const { return m_minimizeButton; }
    KTControlLight *zoomButton() const { return m_zoomButton; }

    // The window the three lights act on.
    void setTarget(QWidget *target);

    void mouseEntered();
    void mouseExited();

    QSize sizeHint() const override;

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void setHovered(bool hovered);

    bool m_drawsActive = false;
    KTControlLight *m_closeButton;
    KTControlLight *m_minimizeButton;
    KTControlLight *m_zoomButton;
};
