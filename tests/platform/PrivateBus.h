/*
 * Starts a session dbus-daemon as a child process, reads the address it prints on standard output,
 * and kills it when the struct is destroyed.
 */
#pragma once

#include <QProcess>
#include <QString>

#include <memory>

namespace platformtest {

// A private bus: a dbus-daemon of our own, ended with its owner.
struct PrivateBus
{
    std::unique_ptr<QProcess> daemon;
    QString address;

    bool start()
    {
        daemon = std::make_unique<QProcess>();
        daemon->start(QStringLiteral("dbus-daemon"),
            { QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address") });
        if (!daemon->waitForStarted(5000))
            return false;
        // Waits at most 50 rounds of 100 ms for a complete line, so that a partly written address
        // is not read.
        for (int i = 0; i < 50 && !daemon->canReadLine(); ++i)
            daemon->waitForReadyRead(100);
        address = QString::fromLocal8Bit(daemon->readLine()).trimmed();
        return !address.isEmpty();
    }
    ~PrivateBus()
    {
        if (daemon) {
            daemon->kill();
            daemon->waitForFinished(2000);
        }
    }
};

} // namespace platformtest
