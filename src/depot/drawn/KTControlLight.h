#pragma once

#include "DrawnArt.h"

#include <QAbstractButton>
#include <QPointer>

// One of the window's close, minimise and zoom lights. It shows the hover of its whole row, a pressed look
// while held, dims in an inactive window and fades when disabled; it never takes the keyboard focus. A click
// acts on the target window (the window the light sits in unless one is set); the close light calls the
// target's performClose() slot where it has one (the user's close), else close().
class KTControlLight : public QAbstractButton
{
    Q_OBJECT

public:
    explicit KTControlLight(drawnart::LightKind kind, QWidget *parent = nullptr);

    drawnart::LightKind kind() const { return m_kind; }

    bool hovered() const { return m_hovered; }
    void setHovered(bool hovered);
    bool active() const { return m_active; }
    void setActive(bool active);

    QWidget *target() const;
    void setTarget(QWidget *target);

    // What the light shows now: the sprite cell and the opacity it is drawn at.
    struct Look
    {
        drawnart::LightCell cell;
        qreal opacity;
    };
    Look look() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void performAction();

    drawnart::LightKind m_kind;
    bool m_hovered = false;
    bool m_active = false;
    QPointer<QWidget> m_target;
};
