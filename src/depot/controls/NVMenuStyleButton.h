#pragma once

#include "KTHoveredButton.h"

#include <QColor>
#include <QLinearGradient>

// The menu-bar panel's button under the item list, lit like a menu item while the pointer is over it.
class NVMenuStyleButton : public KTHoveredButton
{
    Q_OBJECT

public:
    explicit NVMenuStyleButton(QWidget *parent = nullptr);
    explicit NVMenuStyleButton(const QString &text, QWidget *parent = nullptr);

    QColor strokeColour() const { return m_strokeColour; }
    void setStrokeColour(const QColor &colour);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_strokeColour;
    QColor m_gradientStart;
    QColor m_gradientEnd;
};
