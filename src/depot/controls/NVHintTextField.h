#pragma once

#include <QColor>
#include <QLineEdit>

// A plain text field (the password hint, say) in the same rounded box as the password field, without the
// wrong-password mark and without a right margin.
class NVHintTextField : public QLineEdit
{
    Q_OBJECT

public:
    explicit NVHintTextField(QWidget *parent = nullptr);

    QColor fillColor() const { return m_fillColor; }
    void setFillColor(const QColor &color);
    QColor activeStrokeColor() const { return m_activeStrokeColor; }
    void setActiveStrokeColor(const QColor &color);

protected:
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    QColor m_fillColor;
    QColor m_activeStrokeColor;
};
