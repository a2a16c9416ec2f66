#pragma once

#include "platform/core/Error.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace platform {

// One system-wide key combination in the stored form: a positional key code (-1 for none) and a modifier
// mask in the event form (`CocoaModifier`, see input/KeyCodes.h).
struct HotKeyCombo
{
    qint64 keyCode = -1;
    quint64 cocoaFlags = 0;

    bool operator==(const HotKeyCombo &other) const = default;
};

// The codes of the errors registerHotKey() answers, in the application's error domain.
namespace HotKeyError {
inline constexpr qint64 NoKey = 7001; // the key code is -1 or names no key on this keyboard
inline constexpr qint64 TakenByOtherProgram = 7002; // another program holds the combination
inline constexpr qint64 BackendFailed = 7003; // the desktop refused or did not answer
} // namespace HotKeyError

// System-wide hot keys: combinations that reach this program whatever application is in front. One back-end
// is chosen at start-up (create()): X11 key grabs on the root window; the desktop portal's GlobalShortcuts on
// Wayland; KDE's kglobalaccel over D-Bus where the portal has none; or none, where only the windows of this
// program answer the combinations while one of them has focus.
//
// Main thread only: registration, and `activated`, which is always emitted on the main thread.
class GlobalHotKeys : public QObject
{
    Q_OBJECT

public:
    enum class Backend { X11, Portal, KGlobalAccel, None };

    // The back-end for this session: X11 when the application runs on xcb; on Wayland the portal when it offers
    // GlobalShortcuts, else kglobalaccel when it is on the session bus, else None. The environment variable
    // NIVELLO_HOTKEYS ("x11", "portal", "kglobalaccel", "none") forces one; a forced back-end that cannot work
    // here gives None.
    static std::unique_ptr<GlobalHotKeys> create(QObject *parent = nullptr);

    using QObject::QObject;
    ~GlobalHotKeys() override = default;

    virtual Backend backend() const = 0;
    // For the log: "X11", "portal", "kglobalaccel", "none".
    virtual QString backendName() const = 0;

    // Registers (or re-registers with a new combination) the hot key `id` ("hide-all", "lock"); `description`
    // is what a desktop shows for it. An error when the system refuses it: another program holds it, the key
    // code is -1 or has no key here, or the back-end failed. A refused id stays unregistered.
    virtual std::optional<Error> registerHotKey(const QString &id, const QString &description, HotKeyCombo combo) = 0;
    virtual void unregisterHotKey(const QString &id) = 0;

    // While suspended, no registered hot key fires `activated` (a shortcut recorder is recording, so pressing
    // the current combination to record it again must not run it). Counted: every suspend needs its resume.
    virtual void suspend() = 0;
    virtual void resume() = 0;
    bool isSuspended() const { return m_suspendCount > 0; }

    // Whether another program holds `combo` system-wide. Nothing where the back-end cannot tell (portal, none).
    // Our own registrations do not count.
    virtual std::optional<bool> isTakenBySystem(HotKeyCombo combo) = 0;

    // The trigger the desktop actually assigned to `id`, in its own words, when it may differ from the one asked
    // for (the portal lets the compositor choose); empty otherwise.
    virtual QString assignedTrigger(const QString &id) const
    {
        Q_UNUSED(id);
        return {};
    }

signals:
    void activated(const QString &id);
    // A registered hot key the system no longer gives this program: another program took it while the hot keys
    // were suspended. The id counts as unregistered from then on.
    void lost(const QString &id, const platform::Error &reason);

protected:
    int m_suspendCount = 0;
};

} // namespace platform
