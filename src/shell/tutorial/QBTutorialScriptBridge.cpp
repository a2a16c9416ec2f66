/*
 * Passes the pages' calls on to the window controller through a guarded pointer, so that a call
 * without a controller does nothing or answers 0. The two sign-up calls go to QBEmailSubscriber
 * instead and need no controller.
 */
#include "shell/tutorial/QBTutorialScriptBridge.h"

#include "shell/signup/QBEmailSubscriber.h"
#include "shell/tutorial/QBTutorialWindowController.h"

QBTutorialScriptBridge::QBTutorialScriptBridge(QBTutorialWindowController *controller)
    : QObject(controller)
    , m_controller(controller)
{ }

int QBTutorialScriptBridge::numberOfSteps() const
{
    return m_controller ? m_controller->numberOfSteps() : 0;
}

void QBTutorialScriptBridge::selectPage_(int page)
{
    if (m_controller)
        m_controller->selectPage(page);
}

void QBTutorialScriptBridge::launch()
{
    if (m_controller)
        m_controller->launch();
}

bool QBTutorialScriptBridge::offersSignUp() const
{
    return QBEmailSubscriber::isSignUpOffered();
}

bool QBTutorialScriptBridge::subscribeEmail(const QString &address)
{
    return QBEmailSubscriber::sharedInstance().subscribeEmail(address);
}
