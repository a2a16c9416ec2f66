#include "platform/system/SessionEvents.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusReply>

#include <atomic>
#include <cstdlib>
#include <unistd.h>

namespace platform {

namespace {

const QString kLogin1Service = QStringLiteral("org.freedesktop.login1");
const QString kLogin1Path = QStringLiteral("/org/freedesktop/login1");
const QString kLogin1Manager = QStringLiteral("org.freedesktop.login1.Manager");
const QString kLogin1Session = QStringLiteral("org.freedesktop.login1.Session");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
// A missing logind answers at once; a hung one must not hold up start-up for long.
constexpr int kCallTimeoutMs = 2000;

std::atomic<SessionEvents *> installedForTesting { nullptr };

// The session this process belongs to: the one named by XDG_SESSION_ID, else the one logind finds by
// our process ID.
QString findSessionPath(const QDBusConnection &bus)
{
    QDBusInterface manager(kLogin1Service, kLogin1Path, kLogin1Manager, bus);
    if (!manager.isValid())
        return QString();
    manager.setTimeout(kCallTimeoutMs);
    const QByteArray id = qgetenv("XDG_SESSION_ID");
    QDBusReply<QDBusObjectPath> reply = id.isEmpty()
        ? manager.call(QStringLiteral("GetSessionByPID"), quint32(::getpid()))
        : manager.call(QStringLiteral("GetSession"), QString::fromLocal8Bit(id));
    return reply.isValid() ? reply.value().path() : QString();
}

} // namespace

SessionEvents &SessionEvents::sharedInstance()
{
    if (SessionEvents *events = installedForTesting.load())
        return *events;
    static SessionEventsDBus *shared = [] {
        auto *events = new SessionEventsDBus(QCoreApplication::instance());
        return events;
    }();
    return *shared;
}

void SessionEvents::setSharedInstanceForTesting(SessionEvents *events)
{
    installedForTesting = events;
}

SessionEventsDBus::SessionEventsDBus(QObject *parent)
    : SessionEvents(parent)
{
    QDBusConnection system = QDBusConnection::systemBus();
    if (system.isConnected()) {
        system.connect(kLogin1Service, kLogin1Path, kLogin1Manager, QStringLiteral("PrepareForSleep"), this,
            SLOT(prepareForSleep(bool)));
        system.connect(kLogin1Service, kLogin1Path, kLogin1Manager, QStringLiteral("PrepareForShutdown"), this,
            SLOT(prepareForShutdown(bool)));
        m_sessionPath = findSessionPath(system);
        if (!m_sessionPath.isEmpty()) {
            system.connect(
                kLogin1Service, m_sessionPath, kLogin1Session, QStringLiteral("Lock"), this, SLOT(sessionLocked()));
            system.connect(kLogin1Service, m_sessionPath, kProperties, QStringLiteral("PropertiesChanged"), this,
                SLOT(sessionPropertiesChanged(QString, QVariantMap, QStringList)));
        }
    }
    QDBusConnection session = QDBusConnection::sessionBus();
    if (session.isConnected()) {
        // Any sender and path: the screen savers live at different paths on different desktops.
        for (const QString &interface :
            { QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("org.gnome.ScreenSaver") })
            session.connect(QString(), QString(), interface, QStringLiteral("ActiveChanged"), this,
                SLOT(screenSaverActiveChanged(bool)));
    }
}

void SessionEventsDBus::prepareForSleep(bool start)
{
    if (start)
        emit willSleep();
}

void SessionEventsDBus::prepareForShutdown(bool start)
{
    if (start)
        emit willPowerOff();
}

void SessionEventsDBus::sessionLocked()
{
    emit screenDidLock();
}

void SessionEventsDBus::sessionPropertiesChanged(
    const QString &interface, const QVariantMap &changed, const QStringList &)
{
    if (interface != kLogin1Session)
        return;
    const auto active = changed.constFind(QStringLiteral("Active"));
    if (active != changed.cend() && !active->toBool())
        emit sessionDidResignActive();
}

void SessionEventsDBus::screenSaverActiveChanged(bool active)
{
    if (active)
        emit screenDidLock();
}

} // namespace platform
