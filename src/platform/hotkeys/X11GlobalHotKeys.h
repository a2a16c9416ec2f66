#pragma once

#include "platform/hotkeys/GlobalHotKeys.h"

#include <QAbstractNativeEventFilter>
#include <QHash>

#include <cstdint>
#include <vector>

struct xcb_connection_t;

namespace platform {

// Hot keys as passive key grabs on the root windows of an X connection: one grab per combination of the Num Lock
// and Caps Lock states, so that the shortcut works whatever the lock keys show. The presses reach the program
// through the application's native event filters (Qt's own xcb connection hands every event to them).
//
// suspend() releases the grabs, so that a press reaches the focused window (a shortcut recorder) instead;
// resume() takes them again.
class X11GlobalHotKeys final : public GlobalHotKeys, public QAbstractNativeEventFilter
{
    Q_OBJECT

public:
    // `connection` is not owned and must outlive this object.
    explicit X11GlobalHotKeys(xcb_connection_t *connection, QObject *parent = nullptr);
    ~X11GlobalHotKeys() override;

    Backend backend() const override { return Backend::X11; }
    QString backendName() const override { return QStringLiteral("X11"); }

    std::optional<Error> registerHotKey(const QString &id, const QString &description, HotKeyCombo combo) override;
    void unregisterHotKey(const QString &id) override;
    void suspend() override;
    void resume() override;
    std::optional<bool> isTakenBySystem(HotKeyCombo combo) override;

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

    // The X11 modifier states grabbed for a combination with the X11 modifiers `modifiers`: each of them with
    // every combination of Num Lock and Caps Lock added (Caps Lock is not added when it is part of `modifiers`).
    static std::vector<std::uint32_t> grabbedStates(std::uint32_t modifiers);

private:
    struct Grab
    {
        HotKeyCombo combo;
        std::uint32_t keycode = 0;
        std::uint32_t modifiers = 0;
    };

    // The X error code of the first refused grab; 0 when every grab was taken. A refused set is released.
    std::uint8_t grabKeys(std::uint32_t keycode, std::uint32_t modifiers);
    void ungrabKeys(std::uint32_t keycode, std::uint32_t modifiers);
    // The keycode and modifiers of a combination, or the error that refuses it.
    std::optional<Error> resolve(HotKeyCombo combo, std::uint32_t *keycode, std::uint32_t *modifiers) const;

    xcb_connection_t *m_connection;
    std::vector<std::uint32_t> m_roots;
    QHash<QString, Grab> m_grabs;
};

} // namespace platform
