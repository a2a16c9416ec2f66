/*
 * Registers hot keys with KDE's kglobalaccel through blocking D-Bus calls and turns its press
 * signal into `activated`. registerHotKey() converts the combination to a Qt key integer,
 * announces the action, asks for the key and accepts it only if the reply contains it. m_keys then
 * holds the key by id, and releasing, the taken check and incoming presses all go by that table.
 * The press signal is subscribed to after a successful registration, when the service is asked for
 * the component's path.
 */
#include "platform/hotkeys/KGlobalAccelHotKeys.h"

#include "platform/hotkeys/HotKeyNames.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>

namespace {

const QString kService = QStringLiteral("org.kde.kglobalaccel");
const QString kPath = QStringLiteral("/kglobalaccel");
const QString kInterface = QStringLiteral("org.kde.KGlobalAccel");
const QString kComponentInterface = QStringLiteral("org.kde.kglobalaccel.Component");
// setShortcut flags: the keys are the present ones, and no stored assignment replaces them.
constexpr uint kSetPresent = 2;
constexpr uint kNoAutoloading = 4;

} // namespace

namespace platform {

KGlobalAccelHotKeys::KGlobalAccelHotKeys(const QDBusConnection &bus, QObject *parent)
    : GlobalHotKeys(parent)
    , m_bus(bus)
{ }

KGlobalAccelHotKeys::~KGlobalAccelHotKeys() = default;

bool KGlobalAccelHotKeys::isAvailable(const QDBusConnection &bus)
{
    // Tests for a running owner of the name; a service that is installed but not started counts as
    // absent. The checks before it keep a missing bus from being dereferenced.
    return bus.isConnected() && bus.interface() && bus.interface()->isServiceRegistered(kService).value();
}

QStringList KGlobalAccelHotKeys::actionId(const QString &id, const QString &description) const
{
    // Component unique name, action unique name, component friendly name, action friendly name.
    return { QLatin1String(kComponent), id, QStringLiteral("Nivello"), description };
}

void KGlobalAccelHotKeys::listenToComponent()
{
    // A known path means the subscription was already requested. While it is empty, each
    // successful registration tries the lookup again.
    if (!m_componentPath.isEmpty())
        return;
    QDBusMessage get = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("getComponent"));
    get << QLatin1String(kComponent);
    const QDBusMessage reply = m_bus.call(get, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return;
    m_componentPath = reply.arguments().constFirst().value<QDBusObjectPath>().path();
    if (m_componentPath.isEmpty())
        return;
    // The slot is looked up by this text at run time, so a change to the parameters of
    // shortcutPressed() has to be repeated here.
    m_bus.connect(kService, m_componentPath, kComponentInterface, QStringLiteral("globalShortcutPressed"), this,
        SLOT(shortcutPressed(QString, QString, qlonglong)));
}

std::optional<Error> KGlobalAccelHotKeys::registerHotKey(
    const QString &id, const QString &description, HotKeyCombo combo)
{
    // Comes before the checks so that a refused new combination does not leave the old one active
    // under this id.
    unregisterHotKey(id);
    if (combo.keyCode < 0)
        return Error::make(HotKeyError::NoKey, QStringLiteral("No key is set for this shortcut."));
    const std::optional<int> key = qtKeyCombinationForCombo(combo);
    if (!key)
        return Error::make(HotKeyError::NoKey, QStringLiteral("The key of this shortcut has no counterpart here."));

    const QStringList action = actionId(id, description);
    QDBusMessage doRegister = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("doRegister"));
    doRegister << action;
    if (m_bus.call(doRegister, QDBus::Block, 5000).type() != QDBusMessage::ReplyMessage)
        return Error::make(HotKeyError::BackendFailed, QStringLiteral("kglobalaccel did not answer."));

    QDBusMessage set = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("setShortcut"));
    // The action travels as one string list argument, the keys as an integer list and the flags as
    // 2 | 4 = 6.
    set << action << QVariant::fromValue(QList<int> { *key }) << (kSetPresent | kNoAutoloading);
    const QDBusMessage reply = m_bus.call(set, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return Error::make(HotKeyError::BackendFailed, QStringLiteral("kglobalaccel did not answer."));
    // The keys it actually gave the action: without ours, another program holds them.
    const QList<int> given = qdbus_cast<QList<int>>(reply.arguments().constFirst());
    if (!given.contains(*key)) {
        // doRegister has already created the action in the service, so it is withdrawn again.
        // unregisterHotKey() would not do it: the id is not in m_keys yet, and it returns early
        // for such an id.
        QDBusMessage unregister
            = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("unregister"));
        unregister << QLatin1String(kComponent) << id;
        m_bus.call(unregister, QDBus::Block, 5000);
        return Error::make(HotKeyError::TakenByOtherProgram, QStringLiteral("Another program uses this combination."));
    }
    m_keys.insert(id, *key);
    listenToComponent();
    return std::nullopt;
}

void KGlobalAccelHotKeys::unregisterHotKey(const QString &id)
{
    // An id without an entry sends nothing, which lets registerHotKey() call this for new ids
    // without a D-Bus round trip.
    if (!m_keys.remove(id))
        return;
    QDBusMessage unregister = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("unregister"));
    unregister << QLatin1String(kComponent) << id;
    m_bus.call(unregister, QDBus::Block, 5000);
}

std::optional<bool> KGlobalAccelHotKeys::isTakenBySystem(HotKeyCombo combo)
{
    const std::optional<int> key = qtKeyCombinationForCombo(combo);
    if (!key)
        return std::nullopt;
    // Our own keys are answered from the table, without asking the service: a combination this
    // program holds does not count as taken.
    for (const int own : std::as_const(m_keys)) {
        if (own == *key)
            return false;
    }
    QDBusMessage available
        = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("isGlobalShortcutAvailable"));
    available << *key << QLatin1String(kComponent);
    const QDBusMessage reply = m_bus.call(available, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    // The service says whether the key is free, hence the negation: a reply of true becomes false,
    // not taken. A failed call gave nothing above, so callers can tell "unknown" from "free".
    return !reply.arguments().constFirst().toBool();
}

void KGlobalAccelHotKeys::shortcutPressed(const QString &component, const QString &action, qlonglong timestamp)
{
    Q_UNUSED(timestamp);
    // The action name in the signal is the id that actionId() sent, so it can be looked up in
    // m_keys as it is. Presses for ids no longer held, or arriving during a suspension, are
    // dropped here.
    if (component != QLatin1String(kComponent) || !m_keys.contains(action) || isSuspended())
        return;
    emit activated(action);
}

} // namespace platform
