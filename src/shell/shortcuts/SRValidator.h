#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

#include <functional>

class QAction;
class SRValidator;

namespace platform {
struct Error;
class GlobalHotKeys;
} // namespace platform

// The owner's say on a combination: taken or not, with an optional reason for the alert.
class SRValidatorDelegate
{
public:
    virtual ~SRValidatorDelegate() = default;
    // `cocoaFlags` in the event form. True when the owner counts the combination as taken.
    virtual bool shortcutValidatorIsKeyCodeAndFlagsTaken(
        const SRValidator &validator, qint64 keyCode, quint64 cocoaFlags, QString *reason)
    {
        Q_UNUSED(validator);
        Q_UNUSED(keyCode);
        Q_UNUSED(cocoaFlags);
        Q_UNUSED(reason);
        return false;
    }
};

// The key code of the key a Qt key names: a character key through the keyboard layout's names, the keys
// without a character by a table; -1 for none.
qint64 SRKeyCodeForQtKey(int qtKey);

// Whether a key combination is already taken: by the owner (the delegate), then by another program system-wide
// (asked of the hot-key back-end; where it cannot tell, the step is skipped), then by an action of this
// application (the primary menu's actions, their submenus, and the actions and shortcuts of every window).
// A taken combination comes with an error worded for the alert; every such error has a description.
// Main thread only.
class SRValidator
{
public:
    explicit SRValidator(SRValidatorDelegate *delegate = nullptr);

    // `carbonFlags` in the compact form. `error`, when given, is written only for a taken combination.
    bool isKeyCodeAndFlagsTaken(qint64 keyCode, quint64 carbonFlags, platform::Error *error) const;
    // True when an action of `actions`, or of their submenus at any depth, has the combination as a shortcut.
    bool isKeyCodeAndFlagsTakenInMenu(
        qint64 keyCode, quint64 carbonFlags, const QList<QAction *> &actions, platform::Error *error) const;

    SRValidatorDelegate *delegate() const { return m_delegate; }
    void setDelegate(SRValidatorDelegate *delegate) { m_delegate = delegate; }

    // The hot-key back-end asked for system-wide combinations; null skips that step. Not owned.
    static void setSystemHotKeys(platform::GlobalHotKeys *hotKeys);
    static platform::GlobalHotKeys *systemHotKeys();
    // The actions of the application's menu (the primary menu); null for none. Checked besides them: every action
    // of every top-level window and of its children, and the windows' shortcuts.
    static void setApplicationActions(std::function<QList<QAction *>()> actions);
    static QList<QAction *> applicationActions();

private:
    SRValidatorDelegate *m_delegate = nullptr;
};
