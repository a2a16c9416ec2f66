// The module's one entry point, looked up by name by QBTutorialDeferredWebView.
#include "shell/tutorial/QBTutorialPagesView.h"
#include "tutorialview/QBTutorialWebView.h"

extern "C" __attribute__((visibility("default"))) QBTutorialPagesView *nivelloMakeTutorialWebView(QWidget *parent)
{
    return new QBTutorialWebView(parent);
}
