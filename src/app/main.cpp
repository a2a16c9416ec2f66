// The program: one instance per desktop session. A later start hands its arguments to the running one and
// ends before any window; the first start sets the desktop up for itself and runs the application delegate.
#include "hiding/NVPreferences.h"
#include "platform/core/AppIdentity.h"
#include "platform/dispatch/ProcessShutdown.h"
#include "platform/system/DesktopIntegration.h"
#include "platform/system/SingleInstance.h"
#include "platform/system/StartupWarmUp.h"
#include "shell/NVAppDelegate.h"
#include "shell/QBTutorialDeferredWebView.h"
#include "shell/StartupTerminal.h"

#include <QApplication>
#include <QDir>
#include <QScopeGuard>
#include <QStandardPaths>

#include <cstdio>

int main(int argc, char *argv[])
{
    // While the process has one thread. Nothing of the web engine is loaded here, and no OpenGL context is made
    // at start (no Qt::AA_ShareOpenGLContexts): the tutorial loads both when it is shown.
    QBTutorialDeferredWebView::prepareProcess();
    QApplication app(argc, argv);
    platform::applyApplicationIdentity();
    QCoreApplication::setApplicationVersion(QStringLiteral(NIVELLO_VERSION));
    QGuiApplication::setDesktopFileName(QString::fromLatin1(platform::kApplicationIdentifier));
    // The fonts and texts of the first window load on a thread of their own meanwhile; joined at the latest here.
    platform::startupwarmup::begin();
    const auto warmUpJoined = qScopeGuard(&platform::startupwarmup::finish);

    // Qt has taken its own options out of the arguments; what is left are addresses and files.
    const NVAppDelegate::LaunchArguments launch
        = NVAppDelegate::sortArguments(app.arguments().mid(1), QDir::currentPath());

    platform::SingleInstanceDBus instance;
    switch (instance.claim(launch.urls + launch.paths)) {
    case platform::SingleInstance::Claim::HandedOver:
        return platform::shutdownProcess(0);
    case platform::SingleInstance::Claim::Failed:
        std::fprintf(stderr, "Nivello is running already but did not take the request: %s\n",
            qPrintable(instance.errorString()));
        return platform::shutdownProcess(1);
    case platform::SingleInstance::Claim::Primary:
    case platform::SingleInstance::Claim::OnlyInstance:
        break;
    }

    // The file managers' actions only while the preferences want them.
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    platform::DesktopIntegration::refreshDesktopDatabases(
        NVPreferences::sharedInstance().installDesktopFiles(QCoreApplication::applicationFilePath()), dataHome);

    // The log files take the standard streams over as the delegate starts; a failure that ends the start is
    // still told on the terminal.
    startupterminal::keep();
    // A failed start ends the process with 1, from the event loop (which may not run yet when the failure comes).
    startupterminal::setFatalFailureEnd([] {
        QMetaObject::invokeMethod(
            qApp, [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    });
    NVAppDelegate delegate;
    delegate.listenForOtherStarts(instance);
    delegate.applicationWillFinishLaunching(launch.urls);
    delegate.applicationDidFinishLaunching(app.arguments());
    if (!launch.paths.isEmpty())
        delegate.openFiles(launch.paths);
    return platform::shutdownProcess(app.exec());
}
