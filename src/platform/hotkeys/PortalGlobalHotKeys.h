#pragma once

#include "platform/hotkeys/GlobalHotKeys.h"

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QHash>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

namespace platform {

// Hot keys through the desktop portal's GlobalShortcuts interface (Wayland compositors): one session, the
// shortcuts bound to it with their preferred triggers, presses as its Activated signal. The compositor has the
// last word on the trigger: assignedTrigger() tells what it chose.
//
// The portal binds a session's shortcuts once, and may ask the user before it answers, so binding is
// asynchronous: registerHotKey() checks the combination and returns at once; the registrations made in one turn
// of the event loop are bound together in one new session (which replaces and closes the previous one), and a
// shortcut the portal then refuses is reported through lost(). Answers of a session that a newer one replaced
// are ignored.
class PortalGlobalHotKeys final : public GlobalHotKeys
{
    Q_OBJECT

public:
    explicit PortalGlobalHotKeys(const QDBusConnection &bus, QObject *parent = nullptr);
    ~PortalGlobalHotKeys() override;

    // Whether the portal on `bus` offers GlobalShortcuts.
    static bool isAvailable(const QDBusConnection &bus);

    Backend backend() const override { return Backend::Portal; }
    QString backendName() const override { return QStringLiteral("portal"); }

    // Nothing for a combination with a portal trigger: it is bound with the others of this turn, and refused
    // later through lost() if the portal declines it.
    std::optional<Error> registerHotKey(const QString &id, const QString &description, HotKeyCombo combo) override;
    void unregisterHotKey(const QString &id) override;
    void suspend() override { ++m_suspendCount; }
    void resume() override
    {
        if (m_suspendCount > 0)
            --m_suspendCount;
    }
    std::optional<bool> isTakenBySystem(HotKeyCombo combo) override
    {
        Q_UNUSED(combo);
        return std::nullopt;
    }
    QString assignedTrigger(const QString &id) const override { return m_triggers.value(id); }

    // How long a binding round may wait for the portal (the user may be asked) before its shortcuts are
    // refused; tests shorten it.
    void setResponseTimeout(int milliseconds) { m_responseTimeout = milliseconds; }

private slots:
    void requestResponded(uint response, const QVariantMap &results, const QDBusMessage &message);
    void shortcutActivated(
        const QDBusObjectPath &session, const QString &id, qulonglong timestamp, const QVariantMap &options);

private:
    struct Shortcut
    {
        QString description;
        QString trigger;
    };
    struct Answer
    {
        uint response = 2;
        QVariantMap results;
    };
    enum class Step { CreateSession, BindShortcuts };
    // A request in flight: the binding round that sent it and what it asked.
    struct Pending
    {
        quint64 round = 0;
        Step step = Step::CreateSession;
    };

    // Binds the whole set in a new session, closing the previous one; runs once per turn of the event loop.
    void bindAll();
    void scheduleBinding();
    // Sends `method` with `arguments` (the last one the options, which get a handle token) for the current round;
    // its Response comes to answered(), a failed call or no answer ends the round.
    void request(Step step, const QString &method, QVariantList arguments);
    void answered(const Pending &pending, const Answer &answer);
    void sessionCreated(const Answer &answer);
    void shortcutsBound(const Answer &answer);
    // Ends the current round: the shortcuts it binds that are still wanted are refused with `reason`.
    void failRound(const QString &reason);
    void closeSession();
    void closeSession(const QString &session);

    QDBusConnection m_bus;
    QString m_session; // the session of the current round once the portal made it
    QHash<QString, Shortcut> m_shortcuts; // what is wanted, bound or being bound
    QHash<QString, QString> m_triggers;
    QStringList m_roundIds; // the ids the current round binds
    quint64 m_round = 0; // the current round; answers of older ones are ignored
    bool m_roundOpen = false;
    bool m_bindingScheduled = false;
    QHash<QString, Pending> m_pending; // by request path
    QHash<QString, Answer> m_earlyAnswers; // answers that came before their call's reply named the path
    QTimer *m_roundTimeout = nullptr;
    int m_responseTimeout = 60000;
    int m_callsInFlight = 0;
};

} // namespace platform
