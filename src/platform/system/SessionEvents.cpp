#include "platform/system/SessionEvents.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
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
// A plain method call: an interface object would introspect logind and leave its description cached in the
// bus connection for the life of the process.
QString findSessionPath(const QDBusConnection &bus)
{
    const QByteArray id = qgetenv("XDG_SESSION_ID");
    QDBusMessage call = QDBusMessage::createMethodCall(kLogin1Service, kLogin1Path, kLogin1Manager,
        id.isEmpty() ? QStringLiteral("GetSessionByPID") : QStringLiteral("GetSession"));
    if (id.isEmpty())
        call << quint32(::getpid());
    else
        call << QString::fromLocal8Bit(id);
    const QDBusReply<QDBusObjectPath> reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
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
    const auto subscribe = [this](QDBusConnection bus, const QString &service, const QString &path,
                               const QString &interface, const QString &name, const char *slot) {
        (void)bus.connect(service, path, interface, name, this, slot); // a missing service simply sends nothing
    };
    QDBusConnection system = QDBusConnection::systemBus();
    if (system.isConnected()) {
        subscribe(system, kLogin1Service, kLogin1Path, kLogin1Manager, QStringLiteral("PrepareForSleep"),
            SLOT(prepareForSleep(bool)));
        subscribe(system, kLogin1Service, kLogin1Path, kLogin1Manager, QStringLiteral("PrepareForShutdown"),
            SLOT(prepareForShutdown(bool)));
        m_sessionPath = findSessionPath(system);
        if (!m_sessionPath.isEmpty()) {
            subscribe(system, kLogin1Service, m_sessionPath, kLogin1Session, QStringLiteral("Lock"),
                SLOT(sessionLocked()));
            subscribe(system, kLogin1Service, m_sessionPath, kProperties, QStringLiteral("PropertiesChanged"),
                SLOT(sessionPropertiesChanged(QString, QVariantMap, QStringList)));
        }
    }
    QDBusConnection session = QDBusConnection::sessionBus();
    if (session.isConnected()) {
        // Any sender and path: the screen savers live at different paths on different desktops.
        for (const QString &interface :
            { QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("org.gnome.ScreenSaver") })
            subscribe(session, QString(), QString(), interface, QStringLiteral("ActiveChanged"),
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
