#pragma once

#include "depot/controls/KTHoveredButton.h"

#include <QBasicTimer>
#include <QWidget>

// A small round button lying over the right end of the gate's password field, its title (one glyph) drawn in
// the accent colour, brighter under the pointer. It never takes the keyboard focus from the field.
class NVGateFieldButton : public KTHoveredButton
{
    Q_OBJECT

public:
    explicit NVGateFieldButton(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

// The spinning wheel that stands in for the unlock button while the vaults load. Shown only while it spins.
class NVGateProgressIndicator : public QWidget
{
    Q_OBJECT

public:
    explicit NVGateProgressIndicator(QWidget *parent = nullptr);

    void startAnimation();
    void stopAnimation();
    bool isAnimating() const { return m_timer.isActive(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

private:
    QBasicTimer m_timer;
    int m_step = 0; // the brightest of the spokes
};
