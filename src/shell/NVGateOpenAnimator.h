#pragma once

#include <QObject>

class QWidget;

// The card flip between the gate (or the tutorial) and the depot window. Posts
// "NVGateOpeningFinishedNotification" or "NVGateClosingFinishedNotification" with itself as sender.
class NVGateOpenAnimator : public QObject
{
    Q_OBJECT

public:
    explicit NVGateOpenAnimator(QObject *parent = nullptr);
    ~NVGateOpenAnimator() override;

    void animateOpenFrom(QWidget *front, QWidget *back);
    void animateCloseFrom(QWidget *front, QWidget *back);
};
