#pragma once

#include "platform/hotkeys/GlobalHotKeys.h"

#include <QDBusConnection>
#include <QHash>

namespace platform {

// Hot keys through KDE's kglobalaccel daemon over D-Bus (Plasma without the portal's GlobalShortcuts): each
// shortcut is an action of this program's component; presses come as the component's globalShortcutPressed.
class KGlobalAccelHotKeys final : public GlobalHotKeys
{
    Q_OBJECT

public:
    // The component's unique name, as kglobalaccel lists it.
    static constexpr char kComponent[] = "nivello";

    explicit KGlobalAccelHotKeys(const QDBusConnection &bus, QObject *parent = nullptr);
    ~KGlobalAccelHotKeys() override;

    // Whether kglobalaccel is on `bus`.
    static bool isAvailable(const QDBusConnection &bus);

    Backend backend() const override { return Backend::KGlobalAccel; }
    QString backendName() const override { return QStringLiteral("kglobalaccel"); }

    std::optional<Error> registerHotKey(const QString &id, const QString &description, HotKeyCombo combo) override;
    void unregisterHotKey(const QString &id) override;
    void suspend() override { ++m_suspendCount; }
    void resume() override
    {
        if (m_suspendCount > 0)
            --m_suspendCount;
    }
    // Asks kglobalaccel whether the key is free for this component.
    std::optional<bool> isTakenBySystem(HotKeyCombo combo) override;

private slots:
    void shortcutPressed(const QString &component, const QString &action, qlonglong timestamp);

private:
    QStringList actionId(const QString &id, const QString &description) const;
    void listenToComponent();

    QDBusConnection m_bus;
    QHash<QString, int> m_keys;
    QString m_componentPath;
};

} // namespace platform
