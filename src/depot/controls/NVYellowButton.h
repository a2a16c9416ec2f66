#pragma once

#include "KTHoveredButton.h"

#include <QColor>

// A rounded frame and a centred, shadowed title in the accent colour; a translucent fill while pressed and a
// heavier stroke while it holds the keyboard focus. The pointer repaints it but changes nothing in its look.
class NVYellowButton : public KTHoveredButton
{
    Q_OBJECT

public:
    explicit NVYellowButton(QWidget *parent = nullptr);
    explicit NVYellowButton(const QString &text, QWidget *parent = nullptr);

    QColor strokeColor() const { return m_strokeColor; }
    void setStrokeColor(const QColor &color);
    QColor fillColor() const { return m_fillColor; }
    void setFillColor(const QColor &color);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_strokeColor;
    QColor m_fillColor;
};
