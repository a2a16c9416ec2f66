#pragma once

#include "platform/core/Error.h"
#include "platform/hotkeys/GlobalHotKeys.h"
#include "shell/shortcuts/SRCommon.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

// The two system-wide shortcuts: hide every visible item, and lock. Their combinations live in the user defaults;
// the controller registers them with the session's hot-key back-end (platform::GlobalHotKeys) and forwards each
// press to the application delegate. One shared instance, kept for the life of the process. Main thread only.
//
// A combination the system refuses (another program holds it, a cleared code -1) is logged with its reason and
// kept as that shortcut's refusal until the next registration, for the preferences window to show; so is a
// shortcut the system took away later.
class NVGlobalShortcutController : public QObject
{
    Q_OBJECT

public:
    // The hot-key ids, also the ids the desktop sees.
    static constexpr char kHideAllId[] = "hide-all";
    static constexpr char kLockId[] = "lock";

    // User-defaults keys.
    static constexpr char kHideCodeKey[] = "GlobalShortcutHideCode";
    static constexpr char kHideModifierKey[] = "GlobalShortcutHideModifier";
    static constexpr char kLockCodeKey[] = "GlobalShortcutLockCode";
    static constexpr char kLockModifierKey[] = "GlobalShortcutLockModifier";
    // Super+Ctrl (Control and Command in the stored mask); H is key code 4, L is 37.
    static constexpr quint64 kDefaultModifiers = 0x140000;
    static constexpr qint64 kDefaultHideCode = 4;
    static constexpr qint64 kDefaultLockCode = 37;

    // Made on first use; registers the four defaults.
    static NVGlobalShortcutController &sharedInstance();
    // Test-only: drops the shared instance (and its back-end); the next sharedInstance() starts afresh and uses
    // `hotKeys` as its back-end when given, else GlobalHotKeys::create().
    static void resetSharedInstanceForTesting(std::unique_ptr<platform::GlobalHotKeys> hotKeys = nullptr);

    ~NVGlobalShortcutController() override;

    // From the user defaults. The code is read as signed: a cleared recorder's -1 stays -1.
    _KeyCombo hideAllCombo() const;
    _KeyCombo lockCombo() const;
    // Store the combination, then registerGlobalHotKeys().
    void updateHideAllCombo(_KeyCombo combo);
    void updateLockCombo(_KeyCombo combo);
    // Back to Super+Ctrl+H and Super+Ctrl+L.
    void restoreDefaults();

    // Unregisters, then registers both shortcuts from the stored combinations; each refusal is logged and kept.
    void registerGlobalHotKeys();
    // Unregisters both shortcuts.
    void unregisterPreviousHotKeys();

    // Why the system refused the shortcut `id` at the last registration; nothing when it took it.
    std::optional<platform::Error> lastRefusal(const QString &id) const;
    // What the desktop assigned to `id` when it may differ from the stored combination (the portal lets the
    // compositor choose); empty otherwise.
    QString assignedTrigger(const QString &id) const;

    // For a shortcut recorder: while suspended no shortcut runs (counted); and whether another program holds a
    // combination (nothing where the back-end cannot tell).
    void suspend();
    void resume();
    std::optional<bool> isTakenBySystem(_KeyCombo combo);

    // The back-end in use (made on first use).
    platform::GlobalHotKeys &hotKeys();

signals:
    // After every registration that changed a refusal of `id` (set or cleared), and when the system took a
    // registered shortcut away (its refusal is then why).
    void refusalChanged(const QString &id);

private:
    explicit NVGlobalShortcutController(std::unique_ptr<platform::GlobalHotKeys> hotKeys);
    void connectHotKeys();
    void registerOne(const QString &id, const QString &description, _KeyCombo combo);
    void setRefusal(const QString &id, std::optional<platform::Error> refusal);
    void hotKeyActivated(const QString &id);

    std::unique_ptr<platform::GlobalHotKeys> m_hotKeys;
    QHash<QString, platform::Error> m_refusals;
    bool m_registered = false;
};
