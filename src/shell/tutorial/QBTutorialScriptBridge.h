#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QBTutorialWindowController;

// The object the tutorial's pages see as "controller". Its slots are all that the pages may call; the first
// three forward to the window controller, which may already be gone when a call from the page arrives.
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
    // Whether the last page asks for an e-mail address: only where this build can send a sign-up.
    bool offersSignUp() const;
    // The address the user typed on the last page, for the publisher's news; false when it is no plausible
    // address or no sign-up is offered (nothing is sent then).
    bool subscribeEmail(const QString &address);

private:
    QPointer<QBTutorialWindowController> m_controller;
};
