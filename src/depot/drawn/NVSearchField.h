#pragma once

#include "NVSearchFieldCell.h"

#include <QLineEdit>

// A search field drawn by NVSearchFieldCell, with light text and a light grey caret on the dark background.
class NVSearchField : public QLineEdit
{
    Q_OBJECT

public:
    explicit NVSearchField(QWidget *parent = nullptr);

    const NVSearchFieldCell &cell() const { return m_cell; }
    NVSearchFieldCell::State cellState() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

    // The room the text leaves on the right, for a button drawn there.
    void setRightMargin(int margin);

private:
    NVSearchFieldCell m_cell;
};
