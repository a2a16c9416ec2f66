#pragma once

#include <QLinearGradient>
#include <QWidget>

// The depot window's background: a dark gradient with a darker left column, 185 wide, under the source list.
// A window narrower than 350 has no column.
class NVBackgroundView : public QWidget
{
    Q_OBJECT

public:
    static constexpr qreal kNVLeftTableWidth = 185.0;
    static constexpr int kNarrowWindowLimit = 350;

    explicit NVBackgroundView(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QLinearGradient m_bgGradient;
    QLinearGradient m_leftBGGradient;
};
