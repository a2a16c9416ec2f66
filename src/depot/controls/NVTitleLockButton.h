#pragma once

#include "NVStrokedButton.h"

// The lock button of the depot window's title bar: the stroked frame with its image at the left and its title
// beside it, both dimmed in an inactive window.
class NVTitleLockButton : public NVStrokedButton
{
    Q_OBJECT

public:
    using NVStrokedButton::NVStrokedButton;

protected:
    void paintEvent(QPaintEvent *event) override;
    // The image is drawn at the left by paintEvent, never centred.
    void drawIconWithOpacity(QPainter &painter, qreal opacity) override;
};
