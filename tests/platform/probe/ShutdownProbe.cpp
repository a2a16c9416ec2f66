// A process shaped like the application's: main() leaves store saves queued on background threads and ends
// through the process shutdown. Usage: shutdown_probe <store path> [<ms>]: with a number, the saves are queued
// from an event loop that runs that long and ends as the application's does, `shutdownProcess(app.exec(), …)`,
// with a wait of one second.
#include "ShutdownProbeStore.h"

#include "platform/dispatch/ProcessShutdown.h"

#include <QCoreApplication>
#include <QTimer>

#include <chrono>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2 && argc != 3)
        return 2;
    const auto top = shutdownprobe::openStore(QString::fromLocal8Bit(argv[1]));
    if (!top)
        return 3;
    if (argc == 2) {
        shutdownprobe::queueWriteThroughSaves(top);
        return platform::shutdownProcess(0);
    }
    const int loop = QString::fromLocal8Bit(argv[2]).toInt();
    QTimer::singleShot(loop / 2, [&top] { shutdownprobe::queueWriteThroughSaves(top); });
    QTimer::singleShot(loop, &app, &QCoreApplication::quit);
    return platform::shutdownProcess(app.exec(), std::chrono::seconds(1));
}
