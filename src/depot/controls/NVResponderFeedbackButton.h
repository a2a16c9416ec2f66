#pragma once

#include <QPushButton>

// A button that records whether it holds the keyboard focus, for subclasses that draw the focus themselves.
class NVResponderFeedbackButton : public QPushButton
{
    Q_OBJECT

public:
    explicit NVResponderFeedbackButton(QWidget *parent = nullptr);
    explicit NVResponderFeedbackButton(const QString &text, QWidget *parent = nullptr);

    bool isFirstResponder() const { return m_isFirstResponder; }
    void setIsFirstResponder(bool value);

protected:
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    bool m_isFirstResponder = false;
};
