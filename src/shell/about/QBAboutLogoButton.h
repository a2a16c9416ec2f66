#pragma once

#include <QAbstractButton>

// The About window's logo: drawn, not an image file, so it stays sharp at any device pixel ratio. A pointing
// hand over the whole button; no standard pressed look, only the logo at 0.8 opacity while pressed.
class QBAboutLogoButton : public QAbstractButton
{
    Q_OBJECT

public:
    explicit QBAboutLogoButton(QWidget *parent = nullptr);

    QSize sizeHint() const override;
    // The opacity the logo is drawn with now.
    qreal logoOpacity() const { return isDown() ? 0.8 : 1.0; }
    // Draws the logo into `rect`.
    static void drawLogo(QPainter &painter, const QRectF &rect);

protected:
    void paintEvent(QPaintEvent *event) override;
};
