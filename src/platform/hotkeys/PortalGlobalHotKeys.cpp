#include "platform/hotkeys/PortalGlobalHotKeys.h"

#include "platform/hotkeys/HotKeyNames.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QSet>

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

// Request and session tokens, unique in this process: the portal names its objects after them and the connection,
// which instances may share. Main thread only.
unsigned g_tokenCounter = 0;

QString nextToken(const char *prefix)
{
    return QLatin1String(prefix) + QString::number(++g_tokenCounter);
}

} // namespace

Q_DECLARE_METATYPE(PortalShortcut)

namespace platform {

PortalGlobalHotKeys::PortalGlobalHotKeys(const QDBusConnection &bus, QObject *parent)
    : GlobalHotKeys(parent)
    , m_bus(bus)
    , m_roundTimeout(new QTimer(this))
{
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<QList<PortalShortcut>>();
    // Every request's answer, whatever its path: an answer may come before the call's reply names the path.
    m_bus.connect(kService, QString(), QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"),
        this, SLOT(requestResponded(uint, QVariantMap, QDBusMessage)));
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("Activated"), this,
        SLOT(shortcutActivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
    m_roundTimeout->setSingleShot(true);
    connect(m_roundTimeout, &QTimer::timeout, this, [this] {
        if (m_roundOpen)
            failRound(QStringLiteral("The desktop portal did not answer."));
    });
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
    return bus.call(get, QDBus::Block, 2000).type() == QDBusMessage::ReplyMessage;
}

void PortalGlobalHotKeys::shortcutActivated(
    const QDBusObjectPath &session, const QString &id, qulonglong timestamp, const QVariantMap &options)
{
    Q_UNUSED(timestamp);
    Q_UNUSED(options);
    if (m_session.isEmpty() || session.path() != m_session || !m_shortcuts.contains(id) || isSuspended())
        return;
    emit activated(id);
}

std::optional<Error> PortalGlobalHotKeys::registerHotKey(
    const QString &id, const QString &description, HotKeyCombo combo)
{
    m_shortcuts.remove(id);
    if (combo.keyCode < 0)
        return Error::make(HotKeyError::NoKey, QStringLiteral("No key is set for this shortcut."));
    const QString trigger = portalTriggerForCombo(combo);
    if (trigger.isEmpty())
        return Error::make(HotKeyError::NoKey, QStringLiteral("The key of this shortcut has no counterpart here."));
    m_shortcuts.insert(id, Shortcut { description, trigger });
    scheduleBinding();
    return std::nullopt;
}

void PortalGlobalHotKeys::unregisterHotKey(const QString &id)
{
    // A binding stays with its session until the next round binds the set anew; its presses are ignored from
    // now on. With none left, the session goes, and the keys with it.
    if (!m_shortcuts.remove(id))
        return;
    m_triggers.remove(id);
    if (m_shortcuts.isEmpty())
        scheduleBinding();
}

void PortalGlobalHotKeys::scheduleBinding()
{
    if (m_bindingScheduled)
        return;
    m_bindingScheduled = true;
    QMetaObject::invokeMethod(this, &PortalGlobalHotKeys::bindAll, Qt::QueuedConnection);
}

void PortalGlobalHotKeys::bindAll()
{
    m_bindingScheduled = false;
    // A new round: whatever the previous one still waits for is of no interest any more.
    ++m_round;
    m_roundTimeout->stop();
    closeSession();
    m_triggers.clear();
    m_roundIds = m_shortcuts.keys();
    m_roundOpen = !m_roundIds.isEmpty();
    if (!m_roundOpen)
        return;
    m_roundTimeout->start(m_responseTimeout);
    request(Step::CreateSession, QStringLiteral("CreateSession"),
        { QVariantMap { { QStringLiteral("session_handle_token"), nextToken("nivello_session") } } });
}

void PortalGlobalHotKeys::request(Step step, const QString &method, QVariantList arguments)
{
    const QString token = nextToken("nivello");
    QVariantMap options = arguments.takeLast().toMap();
    options.insert(QStringLiteral("handle_token"), token);
    arguments << options;
    QString sender = m_bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    const QString expected = kPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
    m_pending.insert(expected, Pending { m_round, step });

    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
    call.setArguments(arguments);
    ++m_callsInFlight;
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, 5000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, expected](QDBusPendingCallWatcher *finished) {
        finished->deleteLater();
        --m_callsInFlight;
        const QDBusMessage reply = finished->reply();
        const QString handle = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
            ? reply.arguments().constFirst().value<QDBusObjectPath>().path()
            : QString();
        // Answered already under the path we expected, or a stale round's call: nothing more to do here.
        const auto waiting = m_pending.constFind(expected);
        if (waiting == m_pending.cend()) {
            if (m_callsInFlight == 0)
                m_earlyAnswers.clear();
            return;
        }
        const Pending pending = *waiting;
        if (handle.isEmpty()) {
            m_pending.remove(expected);
            if (pending.round == m_round && m_roundOpen)
                failRound(QStringLiteral("The desktop portal did not answer."));
        } else if (handle != expected) {
            // An older portal chose its own path for the request.
            m_pending.remove(expected);
            if (m_earlyAnswers.contains(handle))
                answered(pending, m_earlyAnswers.take(handle));
            else
                m_pending.insert(handle, pending);
        }
        if (m_callsInFlight == 0)
            m_earlyAnswers.clear();
    });
}

void PortalGlobalHotKeys::requestResponded(uint response, const QVariantMap &results, const QDBusMessage &message)
{
    const auto pending = m_pending.constFind(message.path());
    if (pending != m_pending.cend()) {
        const Pending which = *pending;
        m_pending.erase(pending);
        answered(which, Answer { response, results });
    } else if (m_callsInFlight > 0) {
        // Perhaps one of ours whose call's reply has not named its path yet.
        m_earlyAnswers.insert(message.path(), Answer { response, results });
    }
}

namespace {

QString sessionOf(const QVariantMap &results)
{
    const QVariant session = results.value(QStringLiteral("session_handle"));
    if (session.canConvert<QDBusObjectPath>() && !session.value<QDBusObjectPath>().path().isEmpty())
        return session.value<QDBusObjectPath>().path();
    return session.toString();
}

} // namespace

void PortalGlobalHotKeys::answered(const Pending &pending, const Answer &answer)
{
    if (pending.round != m_round || !m_roundOpen) {
        // A replaced round: its late session is closed at once, its binding's outcome ignored.
        if (pending.step == Step::CreateSession && answer.response == 0)
            closeSession(sessionOf(answer.results));
        return;
    }
    if (pending.step == Step::CreateSession)
        sessionCreated(answer);
    else
        shortcutsBound(answer);
}

void PortalGlobalHotKeys::sessionCreated(const Answer &answer)
{
    m_session = answer.response == 0 ? sessionOf(answer.results) : QString();
    if (m_session.isEmpty()) {
        failRound(QStringLiteral("The desktop portal did not open a shortcut session."));
        return;
    }
    QList<PortalShortcut> shortcuts;
    for (const QString &id : std::as_const(m_roundIds)) {
        const auto wanted = m_shortcuts.constFind(id);
        if (wanted == m_shortcuts.cend())
            continue;
        QVariantMap properties { { QStringLiteral("description"), wanted->description } };
        if (!wanted->trigger.isEmpty())
            properties.insert(QStringLiteral("preferred_trigger"), wanted->trigger);
        shortcuts << PortalShortcut { id, properties };
    }
    request(Step::BindShortcuts, QStringLiteral("BindShortcuts"),
        { QVariant::fromValue(QDBusObjectPath(m_session)), QVariant::fromValue(shortcuts), QString(), QVariantMap() });
}

void PortalGlobalHotKeys::shortcutsBound(const Answer &answer)
{
    if (answer.response == 1) {
        failRound(QStringLiteral("The shortcut was declined."));
        return;
    }
    if (answer.response != 0) {
        failRound(QStringLiteral("The desktop portal could not bind the shortcut."));
        return;
    }
    m_roundOpen = false;
    m_roundTimeout->stop();

    QList<PortalShortcut> assigned;
    const QVariant list = answer.results.value(QStringLiteral("shortcuts"));
    if (list.canConvert<QDBusArgument>())
        list.value<QDBusArgument>() >> assigned;
    else
        assigned = list.value<QList<PortalShortcut>>();
    QSet<QString> bound;
    for (const PortalShortcut &shortcut : std::as_const(assigned)) {
        if (!m_shortcuts.contains(shortcut.id))
            continue;
        bound.insert(shortcut.id);
        m_triggers.insert(shortcut.id, shortcut.properties.value(QStringLiteral("trigger_description")).toString());
    }
    QStringList refused;
    for (const QString &id : std::as_const(m_roundIds)) {
        if (!bound.contains(id) && m_shortcuts.remove(id))
            refused << id;
    }
    for (const QString &id : std::as_const(refused))
        emit lost(
            id, Error::make(HotKeyError::BackendFailed, QStringLiteral("The desktop did not bind the shortcut.")));
}

void PortalGlobalHotKeys::failRound(const QString &reason)
{
    m_roundOpen = false;
    m_roundTimeout->stop();
    closeSession();
    // Every shortcut of the set goes: none of them is bound now.
    QStringList refused;
    for (const QString &id : std::as_const(m_roundIds)) {
        m_triggers.remove(id);
        if (m_shortcuts.remove(id))
            refused << id;
    }
    for (const QString &id : std::as_const(refused))
        emit lost(id, Error::make(HotKeyError::BackendFailed, reason));
}

void PortalGlobalHotKeys::closeSession()
{
    closeSession(m_session);
    m_session.clear();
}

void PortalGlobalHotKeys::closeSession(const QString &session)
{
    if (session.isEmpty())
        return;
    m_bus.asyncCall(QDBusMessage::createMethodCall(
        kService, session, QStringLiteral("org.freedesktop.portal.Session"), QStringLiteral("Close")));
}

} // namespace platform
