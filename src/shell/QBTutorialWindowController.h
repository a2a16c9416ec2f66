#pragma once

#include <QObject>

class QWidget;

// The first-run tutorial: web pages of our own with the native set-up view that creates the primary vault
// as their last step. In tutorial-only mode (opened from the Help menu) the pages come without set-up.
class QBTutorialWindowController : public QObject
{
    Q_OBJECT

public:
    explicit QBTutorialWindowController(QObject *parent = nullptr);
    ~QBTutorialWindowController() override;

    QWidget *window();
    void showWindow();
    bool isInTutorialOnlyMode() const;
    void setIsInTutorialOnlyMode(bool tutorialOnly);
};
