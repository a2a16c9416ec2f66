#pragma once

#include "KTHoveredButton.h"

#include <QTimer>

// An image-only button of the depot window's title bar: brightest while pressed, brighter under the pointer.
// A click often moves something over the button without the pointer leaving it, so the hover is dropped
// three seconds after each click.
class KTRightTitleBarButton : public KTHoveredButton
{
    Q_OBJECT

public:
    explicit KTRightTitleBarButton(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QTimer m_hoverExpiry;
};
