#pragma once

#include <QAbstractButton>

// The add button of a source list's add-group row: a plus sign 14 wide, then the bold title "Add Group" in
// faint white, both fainter while pressed. It draws no bezel; its owner's width clips the title.
class NVAddGroupCell : public QAbstractButton
{
    Q_OBJECT

public:
    static constexpr int kPlusWidth = 14;
    static constexpr int kHeight = 20;

    explicit NVAddGroupCell(QWidget *parent = nullptr);

    QSize sizeHint() const override;

    // The picture of the collapsed add button ("AddGroupButtonCollapsed"): a plus sign in white at alpha 0.3,
    // drawn into `rect` (14 by 20 in the button).
    static void paintPlusImage(QPainter &painter, const QRectF &rect);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QFont titleFont() const;
};
