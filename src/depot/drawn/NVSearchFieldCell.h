#pragma once

#include <QColor>
#include <QRectF>

class QPainter;

// The look of the window's search fields on their dark backgrounds: a rounded box, filled while the field has
// focus or holds text, a light stroke that becomes a thick accent stroke with focus, and the search picture
// at the left.
class NVSearchFieldCell
{
public:
    struct State
    {
        bool focused = false;
        bool hasText = false;
        bool windowActive = true;
    };

    // What the cell draws in a state.
    struct Look
    {
        bool filled;
        QColor stroke;
        qreal lineWidth;
        qreal radius;
        bool activeIcon;
    };

    NVSearchFieldCell();

    Look look(const State &state) const;

    // Draws the box and the search picture; the field draws its text over it.
    void drawWithFrame(QPainter &painter, const QRectF &bounds, const State &state) const;

    QColor strokeColor() const { return m_strokeColor; }
    QColor fillColor() const { return m_fillColor; }
    QColor activeStrokeColor() const { return m_activeStrokeColor; }

    // Where the search picture sits, from the field's top-left corner.
    static QRectF iconRect() { return QRectF(5, 3, 15, 16); }

private:
    QColor m_strokeColor;
    QColor m_fillColor;
    QColor m_activeStrokeColor;
};
