#pragma once

#include <QWidget>

// The white rounded sheet behind a note's text.
class NVNotesBackgroundView : public QWidget
{
    Q_OBJECT

public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *event) override;
};
