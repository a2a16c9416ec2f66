#pragma once

#include <QObject>

#include <cstdint>

class QSocketNotifier;
struct xcb_connection_t;

namespace platform {

// Mouse buttons pressed and released anywhere on the desktop, in any program, seen without taking them: a window
// that must not grab the pointer (so that a press elsewhere can start a drag towards it) still learns of a click
// outside it. X11 only, through raw XInput 2.2 events on a connection of its own, which arrive also while another
// program holds the pointer (a drag). Wheel steps are not presses. Main thread.
class GlobalPressMonitor : public QObject
{
    Q_OBJECT

public:
    explicit GlobalPressMonitor(QObject *parent = nullptr);
    ~GlobalPressMonitor() override;

    // False where presses elsewhere cannot be seen (not X11, or an X server without XInput 2.2).
    bool isActive() const { return m_notifier != nullptr; }

    // Forgets the presses and releases made until now without reporting them (those of the click that opened a
    // window, which the program has already handled through its own connection).
    void discardPending();

signals:
    void pressed();
    void released();

private:
    void readEvents(bool report = true);
    void stop();

    xcb_connection_t *m_connection = nullptr;
    QSocketNotifier *m_notifier = nullptr;
    std::uint8_t m_opcode = 0;
};

} // namespace platform
