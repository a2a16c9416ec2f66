#pragma once

#include <QPushButton>

// The About window's link buttons: a pill with a translucent grey gradient (darker while pressed), a white
// edge, and the title in white with a dark shadow below it. An empty title draws only the pill.
class QBAboutPanelButton : public QPushButton
{
    Q_OBJECT

public:
    explicit QBAboutPanelButton(const QString &title, QWidget *parent = nullptr);

    QSize sizeHint() const override;
    // The gradient's two colours (top, bottom) in the current state.
    QPair<QColor, QColor> gradientColours() const;

protected:
    void paintEvent(QPaintEvent *event) override;
};
