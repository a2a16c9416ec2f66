#pragma once

#include "NVSearchField.h"

// The search field of KTExpandableSearchField. Its cancel button can stay visible while the field is empty;
// cancelling an empty field collapses the expandable control around it.
class KTStaticCancelSearchField : public NVSearchField
{
    Q_OBJECT

public:
    explicit KTStaticCancelSearchField(QWidget *parent = nullptr);

    bool isCancelButtonFixed() const { return m_fixedCancelButton; }
    void setFixedCancelButton(bool fixed);

    // Escape and the cancel button: a field with text is emptied and its search sent; an empty field asks the
    // control around it to collapse.
    void cancelOperation();

    QRectF cancelButtonRect() const;
    bool isMouseEventInCancelRect(const QPointF &position) const;
    bool isCancelHighlighted() const { return m_cancelHighlighted; }

signals:
    // The field's action: the search text changed by cancelling.
    void searchAction();
    // An empty field was cancelled.
    void cancelledWhileEmpty();

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    bool m_fixedCancelButton = false;
    bool m_tracking = false;
    bool m_cancelHighlighted = false;
};
