#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;

namespace platform {

// The signals by which the process is asked from outside to end: SIGTERM (a log-out, `kill`), SIGINT (Ctrl+C on
// the terminal it was started from) and SIGHUP (that terminal went away). By default each ends the process where
// it stands. Once install() has run, a signal only writes its number to a socket pair (all a signal handler may
// safely do); the main thread's event loop reads it there and tells received(), so that the program can end
// itself in order. The signals stay taken over until the process ends: one that comes while the process is
// already ending is read by nobody and changes nothing.
class TerminationSignals final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TerminationSignals)

public:
    static TerminationSignals &sharedInstance();
    ~TerminationSignals() override;

    // Takes the three signals over. Main thread, once the application object exists; false (and the signals
    // left as they were) when the socket pair cannot be made.
    [[nodiscard]] bool install();
    // Gives the signals back their default action. For tests.
    void uninstallForTesting();

signals:
    // One of the signals came; on the main thread, once per signal.
    void received(int signalNumber);

private:
    TerminationSignals() = default;
    void readSignals();

    int m_readEnd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace platform
