#include "platform/hotkeys/ApplicationHotKeys.h"

#include "platform/hotkeys/HotKeyNames.h"
#include "platform/input/KeyCodes.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QTimer>

namespace platform {

namespace {

// The modifiers a combination is told by: Caps Lock and Function have no Qt modifier.
constexpr quint64 kComparedFlags
    = CocoaModifier::Shift | CocoaModifier::Control | CocoaModifier::Option | CocoaModifier::Command;

} // namespace

ApplicationHotKeys::ApplicationHotKeys(QObject *parent)
    : GlobalHotKeys(parent)
{
    if (QCoreApplication *application = QCoreApplication::instance())
        application->installEventFilter(this);
}

ApplicationHotKeys::~ApplicationHotKeys()
{
    if (QCoreApplication *application = QCoreApplication::instance())
        application->removeEventFilter(this);
}

std::optional<Error> ApplicationHotKeys::registerHotKey(
    const QString &id, const QString &description, HotKeyCombo combo)
{
    Q_UNUSED(description);
    m_combos.remove(id);
    if (combo.keyCode < 0)
        return Error::make(HotKeyError::NoKey, QStringLiteral("No key is set for this shortcut."));
    if (!xkbKeycodeForKeyCode(combo.keyCode))
        return Error::make(HotKeyError::NoKey, QStringLiteral("The key of this shortcut has no counterpart here."));
    m_combos.insert(id, combo);
    return std::nullopt;
}

void ApplicationHotKeys::unregisterHotKey(const QString &id)
{
    m_combos.remove(id);
}

bool ApplicationHotKeys::eventFilter(QObject *watched, QEvent *event)
{
    // One key press reaches the filter once for every object on its way to the focus widget: take it where it
    // starts, at the window.
    if (event->type() != QEvent::KeyPress || !watched->isWindowType() || isSuspended())
        return false;
    const auto *press = static_cast<const QKeyEvent *>(event);
    if (press->isAutoRepeat())
        return false;
    const qint64 keyCode = keyCodeForKeyEvent(*press);
    const quint64 flags = cocoaFlagsForQtModifiers(press->modifiers()) & kComparedFlags;
    for (auto it = m_combos.cbegin(); it != m_combos.cend(); ++it) {
        if (keyCode < 0 || it->keyCode != keyCode || (it->cocoaFlags & kComparedFlags) != flags)
            continue;
        // On the next turn, outside the window's event delivery: the action may close that window.
        const QString id = it.key();
        QTimer::singleShot(0, this, [this, id] {
            if (!isSuspended() && m_combos.contains(id))
                emit activated(id);
        });
        return true;
    }
    return false;
}

} // namespace platform
