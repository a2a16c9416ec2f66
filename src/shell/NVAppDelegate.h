#pragma once

#include <QObject>
#include <QStringList>
#include <QUrl>

#include <memory>

class NVGateWindowController;
class QBTutorialWindowController;
class NVPasswordChangeController;
class NVGateOpenAnimator;

// The spine of the application: starts it, chooses its first window, switches between the ordinary state
// (windows and a task-bar entry) and the tray-only state, and owns the window controllers. One instance,
// made by main() and reached by every window through sharedDelegate(). Main thread only.
class NVAppDelegate : public QObject
{
    Q_OBJECT

public:
    NVAppDelegate();
    ~NVAppDelegate() override;

    // The delegate main() made; null before and after.
    static NVAppDelegate *sharedDelegate();

    // The launch sequence; `arguments` are the program's arguments.
    void applicationDidFinishLaunching(const QStringList &arguments);

    // 0: ordinary application with windows; 1: tray only.
    unsigned appRunningState() const;
    void setAppRunningState(unsigned state);

    void showGateWindow();
    void addStatusBarIconIfEnabled();
    void statusBarModeChanged(bool enabled);
    void showNivelloWindow();
    bool applicationIsRunningModal() const;

    NVGateWindowController *gateWindowController() const;
    QBTutorialWindowController *tutorialWindowController() const;
    NVPasswordChangeController *passwordChangeController() const;
    NVGateOpenAnimator *gateOpenAnimator();
};
