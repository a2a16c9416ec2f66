#include "platform/system/SingleInstance.h"

#include "platform/core/AppIdentity.h"

#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusReply>
#include <QMetaObject>
#include <QPointer>

namespace platform {

namespace {

// A running instance answers at once (it only queues the arguments); one that does not answer within this
// time is hung, and starting beside it would put two processes on the same vaults.
constexpr int kHandOverTimeoutMs = 10000;
// Another start may own the name and end between our request and our call; we then request it again.
constexpr int kClaimAttempts = 3;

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

SingleInstanceDBus::SingleInstanceDBus(const QDBusConnection &bus, const QString &serviceName, QObject *parent)
    : SingleInstance(parent)
    , m_bus(bus)
    , m_serviceName(serviceName)
{ }

SingleInstanceDBus::~SingleInstanceDBus()
{
    dropReceiver();
    if (m_registered && m_bus.isConnected())
        (void)m_bus.unregisterService(m_serviceName); // the bus frees the name when we disconnect anyway
}

QString SingleInstanceDBus::defaultServiceName()
{
    return QString::fromLatin1(kApplicationIdentifier);
}

SingleInstance::Claim SingleInstanceDBus::claim(const QStringList &arguments)
{
    m_errorString.clear();
    if (!m_bus.isConnected() || !m_bus.interface())
        return Claim::OnlyInstance;

    // The object first, so a start that finds the name owned can always reach the method.
    if (!m_receiver) {
        m_receiver = new HandOverReceiver(this);
        if (!m_bus.registerObject(
                QString::fromLatin1(kObjectPath), m_receiver, QDBusConnection::ExportScriptableSlots)) {
            delete m_receiver;
            m_receiver = nullptr;
        }
    }

    for (int attempt = 0; attempt < kClaimAttempts; ++attempt) {
        const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = m_bus.interface()->registerService(
            m_serviceName, QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
        if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered) {
            if (!m_receiver) {
                // Owning the name without the method would swallow every later start.
                (void)m_bus.unregisterService(m_serviceName); // nothing more to do when that fails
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
        QDBusMessage call = QDBusMessage::createMethodCall(m_serviceName, QString::fromLatin1(kObjectPath),
            QString::fromLatin1(kInterface), QString::fromLatin1(kMethod));
        call << arguments;
        // With an event loop of its own, so that a caller on the instance's own thread (a test) cannot hang.
        const QDBusMessage answer = m_bus.call(call, QDBus::BlockWithGui, kHandOverTimeoutMs);
        if (answer.type() == QDBusMessage::ReplyMessage)
            return Claim::HandedOver;
        const QString error = answer.errorName();
        m_errorString = answer.errorMessage().isEmpty() ? error : answer.errorMessage();
        if (error != QDBusError::errorString(QDBusError::ServiceUnknown)
            && error != QStringLiteral("org.freedesktop.DBus.Error.NameHasNoOwner"))
            break;
    }

    dropReceiver();
    return Claim::Failed;
}

void SingleInstanceDBus::dropReceiver()
{
    if (!m_receiver)
        return;
    m_bus.unregisterObject(QString::fromLatin1(kObjectPath));
    delete m_receiver;
    m_receiver = nullptr;
}

void SingleInstanceDBus::receive(const QStringList &arguments)
{
    emit argumentsHandedOver(arguments);
}

} // namespace platform

#include "SingleInstance.moc"
