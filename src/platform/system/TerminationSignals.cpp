#include "platform/system/TerminationSignals.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>

#include <sys/socket.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr int kSignals[] = { SIGTERM, SIGINT, SIGHUP };

// The write end, read by the handler: an atomic int is lock-free, so reading it there is safe.
std::atomic<int> g_writeEnd { -1 };
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void writeSignalNumber(int signalNumber)
{
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // Non-blocking: with the pair full (signals nobody reads any more) the signal is dropped, never waited on.
    if (const int end = g_writeEnd.load(); end >= 0)
        (void)::send(end, &byte, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
    errno = savedErrno;
}

} // namespace

TerminationSignals &TerminationSignals::sharedInstance()
{
    // Never destroyed: a signal may come while the statics of the process are being destroyed.
    static TerminationSignals *instance = new TerminationSignals;
    return *instance;
}

TerminationSignals::~TerminationSignals() = default;

bool TerminationSignals::install()
{
    if (m_notifier)
        return true;
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) != 0)
        return false;
    m_readEnd = ends[0];
    g_writeEnd.store(ends[1]);
    m_notifier = std::make_unique<QSocketNotifier>(m_readEnd, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &TerminationSignals::readSignals);

    struct sigaction action = {};
    action.sa_handler = &writeSignalNumber;
    sigemptyset(&action.sa_mask);
    // Calls the signal interrupts go on by themselves.
    action.sa_flags = SA_RESTART;
    for (const int signalNumber : kSignals)
        (void)::sigaction(signalNumber, &action, nullptr);
    return true;
}

void TerminationSignals::uninstallForTesting()
{
    for (const int signalNumber : kSignals)
        (void)::signal(signalNumber, SIG_DFL);
    m_notifier.reset();
    if (const int end = g_writeEnd.exchange(-1); end >= 0)
        ::close(end);
    if (m_readEnd >= 0)
        ::close(m_readEnd);
    m_readEnd = -1;
}

void TerminationSignals::readSignals()
{
    unsigned char bytes[16];
    for (;;) {
        const ssize_t n = ::recv(m_readEnd, bytes, sizeof bytes, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        for (ssize_t i = 0; i < n; ++i)
            emit received(bytes[i]);
    }
}

} // namespace platform
