/*
 * Decides whether a key code with modifiers is already in use, and words the error that says by
 * whom. The check asks the delegate, then the system-wide hot key back-end, then the application's
 * actions and QShortcuts, and stops at the first claim. Callers pass Carbon flags; they become
 * Cocoa flags for the delegate and the back-end, while Qt chords are converted to Carbon flags for
 * comparison. The back-end and the source of application actions are shared by all validators, and
 * a check whose source is unset is skipped.
 */
#include "shell/shortcuts/SRValidator.h"

#include "foundation/logging/DDLog.h"
#include "platform/core/Error.h"
#include "platform/core/Format.h"
#include "platform/hotkeys/GlobalHotKeys.h"
#include "platform/input/KeyCodes.h"
#include "shell/shortcuts/SRCommon.h"
#include "shell/shortcuts/SRKeyCodeTransformer.h"

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QMenu>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QShortcut>
#include <QWidget>

namespace {

// Does not own the back-end; the pointer turns null when that object is destroyed, and the
// system-wide check is then left out.
QPointer<platform::GlobalHotKeys> g_systemHotKeys;
std::function<QList<QAction *>()> g_applicationActions;

// Only these four modifiers decide whether two combinations are equal; other bits are masked away
// on both sides.
constexpr quint64 kComparedCarbonBits = platform::CarbonModifier::Command | platform::CarbonModifier::Option
    | platform::CarbonModifier::Shift | platform::CarbonModifier::Control;

platform::Error takenError(qint64 keyCode, quint64 carbonFlags, const QString &suggestion)
{
    // The temporary from toUtf8() lives until the end of the full expression, so the pointer from
    // constData() stays valid during the format call.
    const QString description = platform::format(
        SRLocalizedString(QStringLiteral("The key combination %@ can't be used!")).toUtf8().constData(),
        SRStringForCarbonModifierFlagsAndKeyCode(carbonFlags, keyCode));
    QVariantMap info { { QString::fromLatin1(platform::Error::kDescriptionKey), description },
        { QStringLiteral("NSLocalizedRecoveryOptions"), QStringList { SRLocalizedString(QStringLiteral("OK")) } } };
    // Without a suggestion the entry is left out altogether, so the error carries only the general
    // description.
    if (!suggestion.isEmpty())
        info.insert(QStringLiteral("NSLocalizedRecoverySuggestion"), suggestion);
    return platform::Error { QStringLiteral("NSCocoaErrorDomain"), 0, info };
}

// Keys that type no character, by the Qt key a shortcut names them with.
qint64 keyCodeForNamedQtKey(int key)
{
    static const QHash<int, qint64> table {
        { Qt::Key_Escape, 53 },
        { Qt::Key_Backspace, 51 },
        { Qt::Key_Delete, 117 },
        { Qt::Key_Return, 36 },
        { Qt::Key_Enter, 76 },
        { Qt::Key_Tab, 48 },
        { Qt::Key_Space, 49 },
        { Qt::Key_Left, 123 },
        { Qt::Key_Right, 124 },
        { Qt::Key_Down, 125 },
        { Qt::Key_Up, 126 },
        { Qt::Key_Home, 115 },
        { Qt::Key_End, 119 },
        { Qt::Key_PageUp, 116 },
        { Qt::Key_PageDown, 121 },
        { Qt::Key_F1, 122 },
        { Qt::Key_F2, 120 },
        { Qt::Key_F3, 99 },
        { Qt::Key_F4, 118 },
        { Qt::Key_F5, 96 },
        { Qt::Key_F6, 97 },
        { Qt::Key_F7, 98 },
        { Qt::Key_F8, 100 },
        { Qt::Key_F9, 101 },
        { Qt::Key_F10, 109 },
        { Qt::Key_F11, 103 },
        { Qt::Key_F12, 111 },
    };
    // -1 stands for a key the table lacks, so isSameKey() finds no match for it with a real key
    // code.
    return table.value(key, -1);
}

// Whether the key of a Qt shortcut is the key of `keyCode`: a character key by its name in the layout, any
// other key by the table above.
bool isSameKey(int qtKey, qint64 keyCode)
{
    // Within this range a Qt key's value is its ASCII character, so Qt::Key_A (0x41) becomes "A".
    // Space (0x20) lies just below it and is found in the table instead.
    if (qtKey >= Qt::Key_Exclam && qtKey <= Qt::Key_AsciiTilde) {
        const QString name = SRStringForKeyCode(keyCode);
        return !name.isEmpty() && name.compare(QString(QChar(qtKey)), Qt::CaseInsensitive) == 0;
    }
    return keyCodeForNamedQtKey(qtKey) == keyCode;
}

} // namespace

qint64 SRKeyCodeForQtKey(int qtKey)
{
    if (qtKey >= Qt::Key_Exclam && qtKey <= Qt::Key_AsciiTilde) {
        // Goes the opposite way to isSameKey(), from character to key code; a character the
        // transformer can't place yields -1, just as an unlisted named key does.
        const QVariant code = SRKeyCodeTransformer().reverseTransformedValue(QString(QChar(qtKey)).toUpper());
        return code.isValid() ? code.toLongLong() : -1;
    }
    return keyCodeForNamedQtKey(qtKey);
}

namespace {

// What a search found. The title and flags belong to the shortcut that matched, not to the
// combination asked about, and mean something only when `found` is true.
struct Hit
{
    bool found = false;
    QString title;
    quint64 cocoaFlags = 0;
};

Hit findInShortcuts(const QList<QKeySequence> &sequences, qint64 keyCode, quint64 carbonFlags, const QString &title)
{
    for (const QKeySequence &sequence : sequences) {
        // Only a single-chord shortcut can be the same as a recorded combination.
        if (sequence.count() != 1)
            continue;
        const QKeyCombination chord = sequence[0];
        // Two conversions bring the chord to Carbon flags for the comparison; the Cocoa form is
        // kept because the message shows it.
        const quint64 cocoa = platform::cocoaFlagsForQtModifiers(chord.keyboardModifiers());
        const quint64 carbon = SRCocoaToCarbonFlags(cocoa);
        if (isSameKey(chord.key(), keyCode) && (carbon & kComparedCarbonBits) == (carbonFlags & kComparedCarbonBits))
            return { true, title, cocoa };
    }
    return {};
}

// An "&" goes unless another follows it, so "&Open" becomes "Open" and "Save && Quit" becomes
// "Save & Quit".
QString plainTitle(QString text)
{
    // Mnemonic markers and the ellipsis of a menu title are not part of its name.
    text.remove(QRegularExpression(QStringLiteral("&(?!&)")));
    return text;
}

// Searches depth first, a submenu's actions before the shortcuts of the action that opens it.
// `seen` is shared through the recursion, so an action reachable by several routes is examined
// once and menus that contain each other can't recurse endlessly. Disabled actions are compared
// too.
Hit findInActions(const QList<QAction *> &actions, qint64 keyCode, quint64 carbonFlags, QSet<const QObject *> &seen)
{
    for (QAction *action : actions) {
        if (!action || seen.contains(action))
            continue;
        seen.insert(action);
        if (QMenu *submenu = action->menu()) {
            const Hit hit = findInActions(submenu->actions(), keyCode, carbonFlags, seen);
            if (hit.found)
                return hit;
        }
        const Hit hit = findInShortcuts(action->shortcuts(), keyCode, carbonFlags, plainTitle(action->text()));
        if (hit.found)
            return hit;
    }
    return {};
}

// Serves both menu actions and QShortcuts. The description shows the combination asked about,
// while the suggestion shows the modifiers of the shortcut that matched.
platform::Error menuError(qint64 keyCode, quint64 carbonFlags, const Hit &hit)
{
    return takenError(keyCode, carbonFlags,
        platform::format(SRLocalizedString(QStringLiteral("The key combination \"%@\" can't be used because it's "
                                                          "already used by the menu item \"%@\"."))
                             .toUtf8()
                             .constData(),
            SRReadableStringForCocoaModifierFlagsAndKeyCode(hit.cocoaFlags, keyCode), hit.title));
}

} // namespace

SRValidator::SRValidator(SRValidatorDelegate *delegate)
    : m_delegate(delegate)
{ }

void SRValidator::setSystemHotKeys(platform::GlobalHotKeys *hotKeys)
{
    g_systemHotKeys = hotKeys;
}

platform::GlobalHotKeys *SRValidator::systemHotKeys()
{
    return g_systemHotKeys.data();
}

// The function is called anew for each check, so it can return the current actions; whatever it
// captures must stay valid until it is replaced.
void SRValidator::setApplicationActions(std::function<QList<QAction *>()> actions)
{
    g_applicationActions = std::move(actions);
}

// The registered source comes first, so its actions are the first to be named in a conflict.
// Duplicates are possible, for instance from a dialog that is both a top-level widget and another
// window's child; findInActions() skips them.
QList<QAction *> SRValidator::applicationActions()
{
    QList<QAction *> actions;
    if (g_applicationActions)
        actions = g_applicationActions();
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows) {
        actions += window->actions();
        const QList<QWidget *> children = window->findChildren<QWidget *>();
        for (QWidget *child : children)
            actions += child->actions();
    }
    return actions;
}

// `error` may be null when only the answer matters, and it is left untouched when the combination
// is free.
bool SRValidator::isKeyCodeAndFlagsTaken(qint64 keyCode, quint64 carbonFlags, platform::Error *error) const
{
    // 1. The owner.
    if (m_delegate) {
        QString reason;
        if (m_delegate->shortcutValidatorIsKeyCodeAndFlagsTaken(
                *this, keyCode, SRCarbonToCocoaFlags(carbonFlags), &reason)) {
            if (error) {
                // The fallback has to complete the sentence below, which ends in "because %@.".
                if (reason.isEmpty())
                    reason = SRLocalizedString(QStringLiteral("it's already used"));
                *error = takenError(keyCode, carbonFlags,
                    platform::format(
                        SRLocalizedString(QStringLiteral("The key combination \"%@\" can't be used because %@."))
                            .toUtf8()
                            .constData(),
                        SRReadableStringForCarbonModifierFlagsAndKeyCode(carbonFlags, keyCode), reason));
            }
            return true;
        }
    }

    // A key without a name can be neither shown nor compared: refused, with the one text there is.
    if (SRStringForKeyCode(keyCode).isEmpty()) {
        if (error)
            *error = takenError(keyCode, carbonFlags, QString());
        return true;
    }

    // 2. Another program, system-wide. Where the back-end keeps no list, nothing is known to be taken.
    if (platform::GlobalHotKeys *hotKeys = g_systemHotKeys.data()) {
        // The answer has three states: an empty optional means the back-end can't tell, which is
        // logged and doesn't block the combination; false lets the check go on; true refuses it.
        const std::optional<bool> taken
            = hotKeys->isTakenBySystem({ keyCode, SRCarbonToCocoaFlags(carbonFlags & kComparedCarbonBits) });
        if (!taken) {
            DDLogInfo("Shortcut check: the %@ back-end keeps no list of system-wide shortcuts; not checked",
                hotKeys->backendName());
        } else if (*taken) {
            if (error)
                *error = takenError(keyCode, carbonFlags,
                    platform::format(
                        SRLocalizedString(
                            QStringLiteral("The key combination \"%@\" can't be used because it's already used by a "
                                           "system-wide keyboard shortcut. (If you really want to use this key "
                                           "combination, most shortcuts can be changed in the Keyboard & Mouse panel "
                                           "in System Preferences.)"))
                            .toUtf8()
                            .constData(),
                        SRReadableStringForCarbonModifierFlagsAndKeyCode(carbonFlags, keyCode)));
            return true;
        }
    }

    // 3. This application's own commands: its menu's actions, then the shortcuts of its windows.
    if (isKeyCodeAndFlagsTakenInMenu(keyCode, carbonFlags, applicationActions(), error))
        return true;
    // QShortcut objects are not actions, so applicationActions() doesn't deliver them and they
    // need a search of their own.
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows) {
        const QList<QShortcut *> shortcuts = window->findChildren<QShortcut *>();
        for (QShortcut *shortcut : shortcuts) {
            // A disabled QShortcut doesn't fire, so it doesn't reserve its keys.
            if (!shortcut->isEnabled())
                continue;
            // A QShortcut has no visible title, so its help text or else its object name stands in
            // for the menu item's name in the message.
            const QString title = !shortcut->whatsThis().isEmpty() ? shortcut->whatsThis() : shortcut->objectName();
            const Hit hit = findInShortcuts(shortcut->keys(), keyCode, carbonFlags, title);
            if (hit.found) {
                if (error)
                    *error = menuError(keyCode, carbonFlags, hit);
                return true;
            }
        }
    }
    return false;
}

// Checks just the given actions and their submenus, without asking the delegate or the back-end,
// so it can also be used for a single menu.
bool SRValidator::isKeyCodeAndFlagsTakenInMenu(
    qint64 keyCode, quint64 carbonFlags, const QList<QAction *> &actions, platform::Error *error) const
{
    QSet<const QObject *> seen;
    const Hit hit = findInActions(actions, keyCode, carbonFlags, seen);
    if (!hit.found)
        return false;
    if (error)
        *error = menuError(keyCode, carbonFlags, hit);
    return true;
}
