#pragma once

#include <QPushButton>

// The "Show" / "Hide" text button of a source-list header row. It takes no width until the row holding it is
// under the pointer, so the word appears only then.
class NVShowHideButton : public QPushButton
{
    Q_OBJECT

public:
    explicit NVShowHideButton(QWidget *parent = nullptr);
    explicit NVShowHideButton(const QString &text, QWidget *parent = nullptr);

    bool mouseOvered() const { return m_mouseOvered; }
    // Called by the row when the pointer enters or leaves it.
    void setMouseOvered(bool mouseOvered);
    void setTitle(const QString &title);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QFont titleFont() const;

    bool m_mouseOvered = false;
};
