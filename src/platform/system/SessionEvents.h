#pragma once

#include <QObject>
#include <QString>

namespace platform {

// The moments at which the desktop session says the application must lock: the computer is about to sleep
// or power off, the user switched to another session, the screen was locked. The rest of the program sees
// these four signals only, delivered on the main thread; where they come from is the implementation's
// business (D-Bus on a Linux desktop, a fake in tests).
class SessionEvents : public QObject
{
    Q_OBJECT

public:
    // The process's listener: the D-Bus one, made on first use on the main thread, unless a test installed
    // another.
    static SessionEvents &sharedInstance();
    // Installs `events` (not owned) as the shared listener; null returns to the D-Bus one.
    static void setSharedInstanceForTesting(SessionEvents *events);

signals:
    void willSleep();
    void willPowerOff();
    // This session stopped being the active one (a switch to another user's session).
    void sessionDidResignActive();
    void screenDidLock();

protected:
    explicit SessionEvents(QObject *parent = nullptr)
        : QObject(parent)
    { }
};

// Listens on the system bus to logind (PrepareForSleep and PrepareForShutdown of the manager; the Lock
// signal and the Active property of this process's session) and on the session bus to the freedesktop and
// GNOME screen savers (ActiveChanged). A bus or service that is missing simply sends nothing.
class SessionEventsDBus final : public SessionEvents
{
    Q_OBJECT

public:
    explicit SessionEventsDBus(QObject *parent = nullptr);

    // The logind object path of this process's session; empty when logind does not know it.
    QString sessionPath() const { return m_sessionPath; }

private slots:
    void prepareForSleep(bool start);
    void prepareForShutdown(bool start);
    void sessionLocked();
    void sessionPropertiesChanged(const QString &interface, const QVariantMap &changed, const QStringList &invalidated);
    void screenSaverActiveChanged(bool active);

private:
    QString m_sessionPath;
};

// Scripted events for tests.
class SessionEventsFake final : public SessionEvents
{
    Q_OBJECT

public:
    using SessionEvents::SessionEvents;
    void sendWillSleep() { emit willSleep(); }
    void sendWillPowerOff() { emit willPowerOff(); }
    void sendSessionDidResignActive() { emit sessionDidResignActive(); }
    void sendScreenDidLock() { emit screenDidLock(); }
};

} // namespace platform
