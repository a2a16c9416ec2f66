/*
 * Turns the portal's asynchronous requests into blocking calls and keeps a session meant to mirror
 * m_shortcuts. Registering puts the shortcut into that map, then bindAll() closes the old session,
 * opens another and binds the map to it. Both steps go through request(), which runs a local event
 * loop until requestResponded() has stored the matching answer in m_answers. Presses come in
 * separately through shortcutActivated(), which checks them against the current session, the map
 * and the suspend state before activated() goes out.
 */
#include "platform/hotkeys/PortalGlobalHotKeys.h"

#include "platform/hotkeys/HotKeyNames.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QEventLoop>
#include <QTimer>

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");

// One entry of the portal's shortcut lists, a(sa{sv}): the id and its properties ("description",
// "preferred_trigger" asked; "trigger_description" answered).
struct PortalShortcut
{
    QString id;
    QVariantMap properties;
};

// Writer and reader must handle the fields in the same order, id and then properties. QtDBus
// derives the D-Bus signature from what the writer emits, so a change here changes the type the
// portal sees.
QDBusArgument &operator<<(QDBusArgument &argument, const PortalShortcut &shortcut)
{
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, PortalShortcut &shortcut)
{
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

} // namespace

// Has to stand at global scope, outside any namespace, and before the first QVariant that carries
// the type.
Q_DECLARE_METATYPE(PortalShortcut)

namespace platform {

PortalGlobalHotKeys::PortalGlobalHotKeys(const QDBusConnection &bus, QObject *parent)
    : GlobalHotKeys(parent)
    , m_bus(bus)
{
    // QtDBus can only marshal a custom type once it is registered, so this comes before bindAll()
    // can put a shortcut list into a call.
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<QList<PortalShortcut>>();
    // Every request's answer, whatever its path: an answer may come before the call's reply names the path.
    m_bus.connect(kService, QString(), QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"),
        this, SLOT(requestResponded(uint, QVariantMap, QDBusMessage)));
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("Activated"), this,
        SLOT(shortcutActivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
}

PortalGlobalHotKeys::~PortalGlobalHotKeys()
{
    closeSession();
}

bool PortalGlobalHotKeys::isAvailable(const QDBusConnection &bus)
{
    if (!bus.isConnected())
        return false;
    QDBusMessage get = QDBusMessage::createMethodCall(
        kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << kInterface << QStringLiteral("version");
    // Only the kind of reply counts, not the version in it: an error reply or no reply within 2
    // seconds means that the interface is not available.
    return bus.call(get, QDBus::Block, 2000).type() == QDBusMessage::ReplyMessage;
}

void PortalGlobalHotKeys::requestResponded(uint response, const QVariantMap &results, const QDBusMessage &message)
{
    // The signal's object path is the request's path, the key by which request() looks the answer
    // up. The answer is stored before answerArrived() goes out, because the waiting lambda
    // searches the map at that moment.
    m_answers.insert(message.path(), Answer { response, results });
    emit answerArrived();
}

void PortalGlobalHotKeys::shortcutActivated(
    const QDBusObjectPath &session, const QString &id, qulonglong timestamp, const QVariantMap &options)
{
    Q_UNUSED(timestamp);
    Q_UNUSED(options);
    // The path check drops late presses from a session that has been replaced, and the map check
    // those of an unregistered id whose binding is still alive in the current session.
    if (session.path() != m_session || !m_shortcuts.contains(id) || isSuspended())
        return;
    emit activated(id);
}

std::optional<PortalGlobalHotKeys::Answer> PortalGlobalHotKeys::request(const QString &method, QVariantList arguments)
{
    const QString token = QStringLiteral("nivello%1").arg(++m_tokenCounter);
    // The options must be the last argument, as a map: they are taken off, given the token and put
    // back.
    QVariantMap options = arguments.takeLast().toMap();
    options.insert(QStringLiteral("handle_token"), token);
    arguments << options;
    // The portal builds request paths from the caller's unique name without its colon and with
    // dots as underscores. For ":1.42" and the first token this gives
    // /org/freedesktop/portal/desktop/request/1_42/nivello1.
    QString sender = m_bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    const QString expected = kPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;

    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
    call.setArguments(arguments);
    // The reply only names the request object; the outcome follows as a Response signal. The 5
    // seconds therefore cover just this reply, and the user's time to decide is covered by
    // m_responseTimeout.
    const QDBusMessage reply = m_bus.call(call, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    const QString handle = reply.arguments().constFirst().value<QDBusObjectPath>().path();

    // The returned handle may differ from the path derived from the token, so an answer under
    // either of them counts.
    const auto answered = [&] { return m_answers.contains(handle) || m_answers.contains(expected); };
    if (!answered()) {
        QEventLoop loop;
        QTimer timeout;
        timeout.setSingleShot(true);
        connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
        // The signal does not tell which request was answered, so each arrival looks again and an
        // unrelated answer leaves the loop running.
        const QMetaObject::Connection arrival = connect(this, &PortalGlobalHotKeys::answerArrived, &loop, [&] {
            if (answered())
                loop.quit();
        });
        timeout.start(m_responseTimeout);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        disconnect(arrival);
    }
    // The map, not the way the loop ended, decides the result: after a timeout neither path is in
    // it and the result stays empty. take() removes the entry, so that answers picked up do not
    // pile up.
    std::optional<Answer> answer;
    if (m_answers.contains(handle))
        answer = m_answers.take(handle);
    else if (m_answers.contains(expected))
        answer = m_answers.take(expected);
    return answer;
}

void PortalGlobalHotKeys::closeSession()
{
    if (m_session.isEmpty())
        return;
    // Sent without waiting for a reply, so neither the destructor nor a new binding is held up.
    // Clearing the path makes a second close do nothing and stops presses of the old session.
    m_bus.asyncCall(QDBusMessage::createMethodCall(
        kService, m_session, QStringLiteral("org.freedesktop.portal.Session"), QStringLiteral("Close")));
    m_session.clear();
}

std::optional<Error> PortalGlobalHotKeys::bindAll(const QString &id)
{
    // The old triggers go with the old session; if a later step fails, assignedTrigger() has none
    // to report.
    closeSession();
    m_triggers.clear();
    if (m_shortcuts.isEmpty())
        return std::nullopt;

    const auto failed = [](const QString &what) { return Error::make(HotKeyError::BackendFailed, what); };
    // The session token uses the number that request() is about to take: with the counter at 4,
    // both tokens become nivello5. They name different objects, a session and a request, so they
    // do not collide.
    const std::optional<Answer> created = request(QStringLiteral("CreateSession"),
        { QVariantMap {
            { QStringLiteral("session_handle_token"), QStringLiteral("nivello%1").arg(m_tokenCounter + 1) } } });
    if (!created)
        return failed(QStringLiteral("The desktop portal did not answer."));
    if (created->response != 0)
        return failed(QStringLiteral("The desktop portal did not open a shortcut session."));
    const QVariant session = created->results.value(QStringLiteral("session_handle"));
    // The handle is accepted as an object path or as a plain string, since portals send it as a
    // string although it names an object.
    m_session = session.canConvert<QDBusObjectPath>() && !session.value<QDBusObjectPath>().path().isEmpty()
        ? session.value<QDBusObjectPath>().path()
        : session.toString();
    if (m_session.isEmpty())
        return failed(QStringLiteral("The desktop portal did not open a shortcut session."));

    QList<PortalShortcut> shortcuts;
    for (auto it = m_shortcuts.cbegin(); it != m_shortcuts.cend(); ++it) {
        QVariantMap properties { { QStringLiteral("description"), it->description } };
        if (!it->trigger.isEmpty())
            properties.insert(QStringLiteral("preferred_trigger"), it->trigger);
        shortcuts << PortalShortcut { it.key(), properties };
    }
    const std::optional<Answer> bound = request(QStringLiteral("BindShortcuts"),
        { QVariant::fromValue(QDBusObjectPath(m_session)), QVariant::fromValue(shortcuts), QString(), QVariantMap() });
    if (!bound)
        return failed(QStringLiteral("The desktop portal did not answer."));
    // Response 1 is the portal's code for a request the user cancelled, so it gets a message of
    // its own.
    if (bound->response == 1)
        return failed(QStringLiteral("The shortcut was declined."));
    if (bound->response != 0)
        return failed(QStringLiteral("The desktop portal could not bind the shortcut."));

    QList<PortalShortcut> assigned;
    // A structured value nested in a variant map usually arrives still marshalled, as a
    // QDBusArgument, and is read with the operator above. The other branch takes a list that is
    // already typed.
    const QVariant list = bound->results.value(QStringLiteral("shortcuts"));
    if (list.canConvert<QDBusArgument>())
        list.value<QDBusArgument>() >> assigned;
    else
        assigned = list.value<QList<PortalShortcut>>();
    bool found = false;
    for (const PortalShortcut &shortcut : std::as_const(assigned)) {
        m_triggers.insert(shortcut.id, shortcut.properties.value(QStringLiteral("trigger_description")).toString());
        // Only the absence of `id` makes the registration fail; another shortcut missing from the
        // answer merely has no trigger.
        found = found || shortcut.id == id;
    }
    if (!found)
        return failed(QStringLiteral("The desktop did not bind the shortcut."));
    return std::nullopt;
}

std::optional<Error> PortalGlobalHotKeys::registerHotKey(
    const QString &id, const QString &description, HotKeyCombo combo)
{
    // The old entry goes first, so a registration refused below leaves the id without a shortcut:
    // presses of its former binding no longer pass shortcutActivated().
    m_shortcuts.remove(id);
    if (combo.keyCode < 0)
        return Error::make(HotKeyError::NoKey, QStringLiteral("No key is set for this shortcut."));
    const QString trigger = portalTriggerForCombo(combo);
    if (trigger.isEmpty())
        return Error::make(HotKeyError::NoKey, QStringLiteral("The key of this shortcut has no counterpart here."));
    m_shortcuts.insert(id, Shortcut { description, trigger });
    std::optional<Error> error = bindAll(id);
    // A refused shortcut leaves the map, so that the next registration does not ask for it again.
    if (error)
        m_shortcuts.remove(id);
    return error;
}

void PortalGlobalHotKeys::unregisterHotKey(const QString &id)
{
    // The binding stays with the session until the next registration binds the set anew; its presses are
    // ignored from now on.
    m_shortcuts.remove(id);
    m_triggers.remove(id);
}

} // namespace platform
