#pragma once

#include "platform/hotkeys/GlobalHotKeys.h"

#include <QHash>

namespace platform {

// The fallback where the desktop offers no system-wide hot keys: the combinations work while a window of this
// program has the keyboard, through an event filter on the application's key presses (by the key's position, so
// that they work in every layout).
class ApplicationHotKeys final : public GlobalHotKeys
{
    Q_OBJECT

public:
    explicit ApplicationHotKeys(QObject *parent = nullptr);
    ~ApplicationHotKeys() override;

    Backend backend() const override { return Backend::None; }
    QString backendName() const override { return QStringLiteral("none"); }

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

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QHash<QString, HotKeyCombo> m_combos;
};

} // namespace platform
