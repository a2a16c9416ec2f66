#pragma once

#include <QPushButton>

// The image button of an item row: drawn as a plain button while enabled, and as its dimmed image alone while
// disabled.
class NVRevealButton : public QPushButton
{
    Q_OBJECT

public:
    using QPushButton::QPushButton;

protected:
    void paintEvent(QPaintEvent *event) override;
};
