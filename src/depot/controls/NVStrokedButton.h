#pragma once

#include "KTHoveredButton.h"

#include <QColor>
#include <QPainterPath>

class QPainter;

// A dark, translucent rounded frame with a light stroke; the fill brightens under the pointer and when
// pressed, and everything dims in an inactive window. Two buttons with one square side each form a pair:
// the left half (square right edge) draws the divider between them.
//
// Buttons draw in widget coordinates (y-down) as the looks are described for them; no flip is involved.
class NVStrokedButton : public KTHoveredButton
{
    Q_OBJECT

public:
    explicit NVStrokedButton(QWidget *parent = nullptr);
    explicit NVStrokedButton(const QString &text, QWidget *parent = nullptr);

    bool leftEdgeNotRounded() const { return m_leftEdgeNotRounded; }
    void setLeftEdgeNotRounded(bool value);
    bool rightEdgeNotRounded() const { return m_rightEdgeNotRounded; }
    void setRightEdgeNotRounded(bool value);

    QColor fillColor() const { return m_fillColor; }
    void setFillColor(const QColor &color);
    QColor strokeColor() const { return m_strokeColor; }
    void setStrokeColor(const QColor &color);

    // The frame outline of the last drawing (or of the last updateFramePath()).
    QPainterPath drawingPath() const { return m_drawingPath; }
    // Rebuilds the outline from the current size and repaints.
    void updateFramePath();

    QSize sizeHint() const override;

protected:
    // Sets fillColor and strokeColor to the standard look; runs during construction.
    void setUpColors();

    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;

    // Draws the button's icon centred at `opacity`; subclasses draw it elsewhere or not at all.
    virtual void drawIconWithOpacity(QPainter &painter, qreal opacity);

private:
    QPainterPath framePath() const;

    bool m_leftEdgeNotRounded = false;
    bool m_rightEdgeNotRounded = false;
    QColor m_fillColor;
    QColor m_strokeColor;
    QPainterPath m_drawingPath;
};
