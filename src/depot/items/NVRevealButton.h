#pragma once

#include <QPushButton>

// The image button of an item row: drawn as a plain button while enabled, and as its dimmed image alone while
// disabled.
class NVRevealButton : public QPushButton
{
    Q_OBJECT

public:
    using QPushButton::QPushButton;

    // The look of an item row's reveal button: flat, no focus, the drawn arrow in a ring as its image.
    void setupAsRevealButton();
    // The arrow in a ring, drawn at whatever size and scale it is asked for.
    static QIcon revealIcon();

protected:
    void paintEvent(QPaintEvent *event) override;
};
