// The program: one instance per desktop session. A later start hands its arguments to the running one and
// ends before any window; the first start sets the desktop up for itself and runs the application delegate.
#include "hiding/NVPreferences.h"
#include "platform/core/AppIdentity.h"
#include "platform/core/FileSystemRepresentation.h"
#include "platform/dispatch/ProcessShutdown.h"
#include "platform/system/DesktopIntegration.h"
#include "platform/system/SingleInstance.h"
#include "platform/system/StartupWarmUp.h"
#include "platform/system/TerminationSignals.h"
#include "shell/StartupTerminal.h"
#include "shell/delegate/NVAppDelegate.h"
#include "shell/tutorial/QBTutorialDeferredWebView.h"

#include <QApplication>
#include <QDir>
#include <QScopeGuard>
#include <QStandardPaths>

#include <cstdio>

#include <sys/resource.h>

int main(int argc, char *argv[])
{
    // The items radar may hold a descriptor for each visible item (up to a quarter of the limit): the soft limit
    // goes up to the hard one. Nothing here waits with select(), which would need descriptors below 1024.
    if (struct rlimit files; ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        (void)::setrlimit(RLIMIT_NOFILE, &files);
    }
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

    // Qt has taken its own options out of argv; what is left are addresses and files. They are read byte for
    // byte (arguments() would turn a name that is not UTF-8 into replacement characters and lose its file).
    QStringList given;
    for (int i = 1; i < argc; ++i)
        given << platform::stringWithFileSystemRepresentation(argv[i]);
    const NVAppDelegate::LaunchArguments launch = NVAppDelegate::sortArguments(given, QDir::currentPath());

    // The bus carries UTF-8 text only: a path that is not UTF-8 travels as a file URL of its bytes.
    QStringList handedOver = launch.urls;
    for (const QString &path : launch.paths) {
        const QByteArray bytes = platform::fileSystemRepresentation(path);
        handedOver << (QString::fromUtf8(bytes).toUtf8() == bytes
                ? path
                : QStringLiteral("file://") + QString::fromLatin1(bytes.toPercentEncoding("/")));
    }

    platform::SingleInstanceDBus instance;
    switch (instance.claim(handedOver)) {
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
    // A log-out, `kill` or Ctrl+C ends the process as a quit does, from the event loop, from here on.
    platform::TerminationSignals &terminationSignals = platform::TerminationSignals::sharedInstance();
    QObject::connect(&terminationSignals, &platform::TerminationSignals::received, &delegate,
        &NVAppDelegate::quitFromSignal);
    if (!terminationSignals.install())
        std::fprintf(stderr, "Nivello could not take over the termination signals; they end it at once.\n");
    delegate.listenForOtherStarts(instance);
    delegate.applicationWillFinishLaunching(launch.urls);
    delegate.applicationDidFinishLaunching(app.arguments());
    if (!launch.paths.isEmpty())
        delegate.openFiles(launch.paths);
    return platform::shutdownProcess(app.exec());
}
