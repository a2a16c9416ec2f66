#pragma once

#include <QBasicTimer>
#include <QColor>
#include <QLineEdit>
#include <QString>

// The master-password field: a password line edit in a rounded box stroked in the accent colour, which marks
// a refused password with a thick red stroke until its window clears the mark. The text keeps a margin free
// at the right end, where a small button may lie over the field. While it holds the focus its insertion
// point blinks in the accent colour.
class NVPasswordTextField : public QLineEdit
{
    Q_OBJECT

public:
    explicit NVPasswordTextField(QWidget *parent = nullptr);

    bool passwordIsWrong() const { return m_passwordIsWrong; }
    // Set by the window after each attempt (true when the typed password was empty or refused) and cleared by
    // it once the text changes; losing the focus keeps the mark.
    void setPasswordIsWrong(bool wrong);

    // The right margin written as text; a text that is no number gives 0. Without it the margin is 20.
    QString rightPaddingString() const { return m_rightPaddingString; }
    void setRightPaddingString(const QString &padding);
    qreal rightPadding() const { return m_rightPadding; }
    void setRightPadding(qreal padding);
    // The margin in force.
    qreal rightMargin() const;

    QColor fillColor() const { return m_fillColor; }
    void setFillColor(const QColor &color);
    QColor activeStrokeColor() const { return m_activeStrokeColor; }
    void setActiveStrokeColor(const QColor &color);
    QColor wrongStrokeColor() const { return m_wrongStrokeColor; }
    void setWrongStrokeColor(const QColor &color);

protected:
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

private:
    void applyMargin();
    void restartCaret();
    void paintCaret(QPainter &painter);

    bool m_passwordIsWrong = false;
    QString m_rightPaddingString;
    qreal m_rightPadding = 0;
    QColor m_fillColor;
    QColor m_activeStrokeColor;
    QColor m_wrongStrokeColor;
    QBasicTimer m_caretBlink;
    bool m_caretShown = false;
};
