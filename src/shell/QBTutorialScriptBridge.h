#pragma once

#include <QObject>
#include <QPointer>

class QBTutorialWindowController;

// The object the tutorial's pages see as "controller". Its three slots are all that the pages may call; each
// forwards to the window controller, which may already be gone when a call from the page arrives.
class QBTutorialScriptBridge : public QObject
{
    Q_OBJECT

public:
    explicit QBTutorialScriptBridge(QBTutorialWindowController *controller);

public slots:
    // 6 (five pages and the set-up step), or 5 in tutorial-only mode.
    int numberOfSteps() const;
    // The pages' pager moved to `page` (0-based).
    void selectPage_(int page);
    // The user finished the tutorial.
    void launch();

private:
    QPointer<QBTutorialWindowController> m_controller;
};
