#pragma once

#include "NVResponderFeedbackButton.h"

#include <QColor>

// The set-up page's button that creates the primary vault: a white translucent rounded frame, stroked
// heavier while it holds the keyboard focus and filled brighter while pressed.
class NVCreateVaultButton : public NVResponderFeedbackButton
{
    Q_OBJECT

public:
    explicit NVCreateVaultButton(QWidget *parent = nullptr);
    explicit NVCreateVaultButton(const QString &text, QWidget *parent = nullptr);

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
