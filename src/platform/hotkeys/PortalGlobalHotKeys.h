#pragma once

#include "platform/hotkeys/GlobalHotKeys.h"

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QHash>
#include <QVariantMap>

namespace platform {

// Hot keys through the desktop portal's GlobalShortcuts interface (Wayland compositors): one session, the
// shortcuts bound to it with their preferred triggers, presses as its Activated signal. The compositor has the
// last word on the trigger: assignedTrigger() tells what it chose.
//
// The portal binds a session's shortcuts once, so every registration binds the whole set anew in a new session.
// Its answers come as Response signals of request objects; registerHotKey() waits for them, serving no user
// input meanwhile (the portal may ask the user in a window of its own).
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

    // How long a portal request is waited for (the user may be asked); tests shorten it.
    void setResponseTimeout(int milliseconds) { m_responseTimeout = milliseconds; }

signals:
    void answerArrived();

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

    // Calls `method` with `arguments` (the last one the options, which get a handle token) and waits for its
    // request's Response; nothing on a failed call or a timeout.
    std::optional<Answer> request(const QString &method, QVariantList arguments);
    void closeSession();
    // Binds m_shortcuts in a new session; an error for `id` when it is not bound.
    std::optional<Error> bindAll(const QString &id);

    QDBusConnection m_bus;
    QString m_session;
    QHash<QString, Shortcut> m_shortcuts;
    QHash<QString, QString> m_triggers;
    QHash<QString, Answer> m_answers; // by request path, until picked up
    int m_responseTimeout = 60000;
    unsigned m_tokenCounter = 0;
};

} // namespace platform
