#include "platform/system/SingleInstance.h"

#include "platform/core/AppIdentity.h"

#include <QCryptographicHash>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDeadlineTimer>
#include <QFile>
#include <QMetaObject>
#include <QPointer>
#include <QStandardPaths>
#include <QThread>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform {

namespace {

// A running instance answers at once (it only queues the arguments); one that does not answer within this
// time is hung, and starting beside it would put two processes on the same vaults.
constexpr int kHandOverTimeoutMs = 10000;
// Another start may own the name and end between our request and our call; we then request it again.
constexpr int kClaimAttempts = 3;
// A later start looks this often for the name of the lock's holder, which comes once its first window is up.
constexpr int kHandOverPollMs = 10;

bool nameHasNoOwner(const QString &errorName)
{
    return errorName == QDBusError::errorString(QDBusError::ServiceUnknown)
        || errorName == QStringLiteral("org.freedesktop.DBus.Error.NameHasNoOwner");
}

} // namespace

// The object on the bus. Its one scriptable slot is the method; a call with other arguments than one string
// array never reaches it (the bus library answers UnknownMethod).
class HandOverReceiver : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.zorvane.Nivello2.Instance")

public:
    explicit HandOverReceiver(SingleInstanceDBus *owner)
        : m_owner(owner)
    { }

public slots:
    Q_SCRIPTABLE void HandOver(const QStringList &arguments)
    {
        if (!SingleInstance::isAcceptableHandOver(arguments)) {
            sendErrorReply(QString::fromLatin1(SingleInstanceDBus::kRefusedError),
                QStringLiteral("The arguments are too many, too long or empty."));
            return;
        }
        // Queued: the caller has its answer before the application acts on the arguments, which may open a
        // window or an alert with a loop of its own.
        QPointer<SingleInstanceDBus> owner = m_owner;
        QMetaObject::invokeMethod(
            m_owner,
            [owner, arguments] {
                if (owner)
                    owner->receive(arguments);
            },
            Qt::QueuedConnection);
    }

private:
    SingleInstanceDBus *m_owner;
};

bool SingleInstance::isAcceptableHandOver(const QStringList &arguments)
{
    if (arguments.size() > kMaximumArguments)
        return false;
    qsizetype total = 0;
    for (const QString &argument : arguments) {
        if (argument.isEmpty())
            return false;
        // An argument longer than the byte limit in UTF-16 units is too long in UTF-8 as well.
        if (argument.size() > kMaximumArgumentBytes)
            return false;
        const qsizetype bytes = argument.toUtf8().size();
        if (bytes > kMaximumArgumentBytes)
            return false;
        total += bytes;
        if (total > kMaximumHandOverBytes)
            return false;
    }
    return true;
}

SingleInstanceDBus::SingleInstanceDBus(QObject *parent)
    : SingleInstanceDBus(QDBusConnection::sessionBus(), defaultServiceName(), parent)
{ }

SingleInstanceDBus::SingleInstanceDBus(const QString &lockPath, QObject *parent)
    : SingleInstance(parent)
    , m_serviceName(defaultServiceName())
    , m_lockPath(lockPath)
{ }

SingleInstanceDBus::SingleInstanceDBus(const QDBusConnection &bus, const QString &serviceName, QObject *parent)
    : SingleInstanceDBus(bus, serviceName, QString(), parent)
{ }

SingleInstanceDBus::SingleInstanceDBus(
    const QDBusConnection &bus, const QString &serviceName, const QString &lockPath, QObject *parent)
    : SingleInstance(parent)
    , m_bus(bus)
    , m_serviceName(serviceName)
    , m_lockPath(lockPath)
{ }

SingleInstanceDBus::~SingleInstanceDBus()
{
    dropReceiver();
    // The name goes before the lock: a later start that then takes the lock finds the name free for itself.
    if (m_registered && m_bus && m_bus->isConnected())
        (void)m_bus->unregisterService(m_serviceName); // the bus frees the name when we disconnect anyway
    if (m_lockFd >= 0)
        ::close(m_lockFd);
}

QString SingleInstanceDBus::defaultServiceName()
{
    return QString::fromLatin1(kApplicationIdentifier);
}

QString SingleInstanceDBus::defaultLockPath()
{
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty())
        return QString();
    // One instance per session bus, as with the name alone: another session of the same user has its own.
    const QByteArray tag
        = QCryptographicHash::hash(qgetenv("DBUS_SESSION_BUS_ADDRESS"), QCryptographicHash::Sha256).toHex().left(16);
    return runtime + QLatin1Char('/') + QString::fromLatin1(kApplicationIdentifier) + QStringLiteral(".instance-")
        + QString::fromLatin1(tag) + QStringLiteral(".lock");
}

QDBusConnection &SingleInstanceDBus::bus()
{
    if (!m_bus)
        m_bus = QDBusConnection::sessionBus();
    return *m_bus;
}

SingleInstance::Claim SingleInstanceDBus::claim(const QStringList &arguments)
{
    m_errorString.clear();
    return m_lockPath.isEmpty() ? claimOnTheBus(arguments) : claimWithTheLock(arguments);
}

int SingleInstanceDBus::tryLock()
{
    if (m_lockFd < 0) {
        // Never removed: a lock file taken away while held would let a second start lock a new one.
        m_lockFd = ::open(QFile::encodeName(m_lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (m_lockFd < 0) {
            m_errorString
                = QStringLiteral("cannot open the lock file: ") + QString::fromLocal8Bit(std::strerror(errno));
            return -1;
        }
    }
    int result;
    do {
        result = ::flock(m_lockFd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result == 0)
        return 1;
    if (errno == EWOULDBLOCK)
        return 0;
    m_errorString = QStringLiteral("cannot lock the lock file: ") + QString::fromLocal8Bit(std::strerror(errno));
    ::close(m_lockFd);
    m_lockFd = -1;
    return -1;
}

SingleInstance::Claim SingleInstanceDBus::claimWithTheLock(const QStringList &arguments)
{
    const QDeadlineTimer deadline(m_handOverWaitMs);
    for (;;) {
        const int locked = tryLock();
        if (locked < 0) {
            // A file that cannot be used (a read-only or foreign runtime folder): the bus alone decides.
            m_lockPath.clear();
            return claimOnTheBus(arguments);
        }
        if (locked > 0) {
            m_holdsLock = true;
            return Claim::Primary;
        }

        // Another start holds the lock: it is the instance, reachable once its name is on the bus.
        if (!isAcceptableHandOver(arguments)) {
            m_errorString = QStringLiteral("the arguments are too many, too long or empty");
            return Claim::Failed;
        }
        if (!bus().isConnected()) {
            m_errorString = QStringLiteral("it cannot be reached without a session bus");
            return Claim::Failed;
        }
        bool nobodyThere = false;
        if (handOver(arguments, nobodyThere))
            return Claim::HandedOver;
        if (!nobodyThere)
            return Claim::Failed;
        if (deadline.hasExpired()) {
            m_errorString = QStringLiteral("it did not take the request in time");
            return Claim::Failed;
        }
        QThread::msleep(kHandOverPollMs);
    }
}

bool SingleInstanceDBus::handOver(const QStringList &arguments, bool &nobodyThere)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        m_serviceName, QString::fromLatin1(kObjectPath), QString::fromLatin1(kInterface), QString::fromLatin1(kMethod));
    call << arguments;
    // With an event loop of its own, so that a caller on the instance's own thread (a test) cannot hang.
    const QDBusMessage answer = bus().call(call, QDBus::BlockWithGui, kHandOverTimeoutMs);
    if (answer.type() == QDBusMessage::ReplyMessage)
        return true;
    const QString error = answer.errorName();
    m_errorString = answer.errorMessage().isEmpty() ? error : answer.errorMessage();
    nobodyThere = nameHasNoOwner(error);
    return false;
}

bool SingleInstanceDBus::putReceiverOnTheBus()
{
    if (m_receiver)
        return true;
    m_receiver = new HandOverReceiver(this);
    if (!bus().registerObject(QString::fromLatin1(kObjectPath), m_receiver, QDBusConnection::ExportScriptableSlots)) {
        delete m_receiver;
        m_receiver = nullptr;
        return false;
    }
    return true;
}

SingleInstance::Claim SingleInstanceDBus::claimOnTheBus(const QStringList &arguments)
{
    if (!bus().isConnected() || !bus().interface())
        return Claim::OnlyInstance;

    // The object first, so a start that finds the name owned can always reach the method.
    (void)putReceiverOnTheBus();

    for (int attempt = 0; attempt < kClaimAttempts; ++attempt) {
        const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = bus().interface()->registerService(
            m_serviceName, QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
        if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered) {
            if (!m_receiver) {
                // Owning the name without the method would swallow every later start.
                (void)bus().unregisterService(m_serviceName); // nothing more to do when that fails
                m_errorString = QStringLiteral("cannot put the instance's object on the session bus");
                return Claim::OnlyInstance;
            }
            m_registered = true;
            return Claim::Primary;
        }
        if (!reply.isValid()) {
            // The bus would not say who owns the name (a policy, say): nobody can be handed over to.
            m_errorString = reply.error().message();
            dropReceiver();
            return Claim::OnlyInstance;
        }

        if (!isAcceptableHandOver(arguments)) {
            m_errorString = QStringLiteral("the arguments are too many, too long or empty");
            break;
        }
        bool nobodyThere = false;
        if (handOver(arguments, nobodyThere))
            return Claim::HandedOver;
        if (!nobodyThere)
            break;
    }

    dropReceiver();
    return Claim::Failed;
}

bool SingleInstanceDBus::publish()
{
    if (!m_holdsLock || m_registered)
        return true;
    m_errorString.clear();
    if (!bus().isConnected() || !bus().interface()) {
        m_errorString = QStringLiteral("there is no session bus");
        return false;
    }
    if (!putReceiverOnTheBus()) {
        m_errorString = QStringLiteral("cannot put the instance's object on the session bus");
        return false;
    }
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = bus().interface()->registerService(
        m_serviceName, QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
    if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered) {
        m_registered = true;
        return true;
    }
    m_errorString
        = reply.isValid() ? QStringLiteral("another process owns the name ") + m_serviceName : reply.error().message();
    dropReceiver();
    return false;
}

void SingleInstanceDBus::dropReceiver()
{
    if (!m_receiver)
        return;
    bus().unregisterObject(QString::fromLatin1(kObjectPath));
    delete m_receiver;
    m_receiver = nullptr;
}

void SingleInstanceDBus::receive(const QStringList &arguments)
{
    emit argumentsHandedOver(arguments);
}

} // namespace platform

#include "SingleInstance.moc"
