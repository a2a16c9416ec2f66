// A process shaped like the application's: main() leaves store saves queued on background threads and ends
// through the process shutdown. Usage: shutdown_probe <store path>.
#include "ShutdownProbeStore.h"

#include "platform/dispatch/ProcessShutdown.h"

#include <QCoreApplication>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 2;
    const auto top = shutdownprobe::openStore(QString::fromLocal8Bit(argv[1]));
    if (!top)
        return 3;
    shutdownprobe::queueWriteThroughSaves(top);
    return platform::shutdownProcess(0);
}
