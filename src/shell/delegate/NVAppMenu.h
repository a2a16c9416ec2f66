#pragma once

#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

class QAction;
class QMenu;
class QWidget;

// The application's commands as one set of actions, owned by the application delegate: the primary menu of the
// depot window and of the gate shows them, the tray's menus reuse some, and every one with a key is also a
// shortcut of the windows that carry it. An action's "menuAction" property names its command ("showPreferences",
// "hideAllAction", …); depot commands also carry the "tag" their validation reads.
//
// Validation runs when a menu holding the action is about to show (enabling, checking, retitling or hiding it)
// and again when it is triggered, so a key does nothing that the menu item would refuse. After a menu closes,
// the actions with a key are enabled and shown again: Qt ignores the key of a disabled or hidden action, and the
// state a menu left behind would otherwise outlive it.
class NVAppMenu : public QObject
{
    Q_OBJECT

public:
    using Validator = std::function<bool(QAction *item)>;

    explicit NVAppMenu(Validator validator, QObject *parent = nullptr);
    ~NVAppMenu() override;

    // A new command; triggering it runs `perform` when validation allows. `tag` is kept for the depot's rules.
    QAction *addCommand(const QString &command, const QString &title, std::function<void()> perform,
        const QKeySequence &shortcut = {}, int tag = -1);
    // The action of `command`; null for an unknown name.
    QAction *action(const QString &command) const;
    QList<QAction *> actions() const { return m_actions; }
    // The actions that carry a key.
    QList<QAction *> shortcutActions() const;

    // Validates `item` now (enabling, checking, retitling, hiding it as the rules say) and answers the result.
    bool validate(QAction *item) const;
    // Validates every command item of `menu` and of its submenus (which validate again when they open); a
    // submenu with no visible command left is hidden.
    void validateMenu(QMenu *menu) const;
    // Validates `menu` whenever it is about to show, and gives the keys back when it hides.
    void validateWhenShown(QMenu *menu) const;

    // A primary menu, owned by `parent`, built from `layout`: command names, "-" for a separator,
    // and ">Title" … "<" around a submenu.
    QMenu *makeMenu(const QStringList &layout, QWidget *parent) const;

private:
    void perform(QAction *item, const std::function<void()> &work) const;
    // Enables and shows again those of `items` that carry a key.
    void restoreShortcuts(const QList<QAction *> &items) const;

    Validator m_validator;
    QList<QAction *> m_actions;
};
