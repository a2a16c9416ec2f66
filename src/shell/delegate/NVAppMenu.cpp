/*
 * Keeps one action per added command and builds menus that share those actions, so a new text,
 * enabled or visible state shows wherever the action is used. Opening a menu validates its
 * commands, closing it gives back those with a key, and a trigger validates once more before the
 * work runs. Commands have to be added before makeMenu is called, since it looks each name of the
 * layout up in the list built so far.
 */
#include "shell/delegate/NVAppMenu.h"

#include <QAction>
#include <QMenu>
#include <QProxyStyle>

#include <algorithm>

namespace {

const char *const kOwnTitleProperty = "nvOwnTitle";

// A menu taller than its screen scrolls in one column instead of wrapping into several (the styles' default),
// as on a small screen or at a large scale factor.
class OneColumnMenuStyle final : public QProxyStyle
{
public:
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
        QStyleHintReturn *returnData) const override
    {
        if (hint == SH_Menu_Scrollable)
            return 1;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

void keepInOneColumn(QMenu *menu)
{
    // QWidget::setStyle does not take ownership, so the style becomes a child of the menu and is
    // deleted with it.
    auto *style = new OneColumnMenuStyle;
    style->setParent(menu);
    menu->setStyle(style);
}

} // namespace

NVAppMenu::NVAppMenu(Validator validator, QObject *parent)
    : QObject(parent)
    , m_validator(std::move(validator))
{ }

NVAppMenu::~NVAppMenu() = default;

QAction *NVAppMenu::addCommand(
    const QString &command, const QString &title, std::function<void()> perform, const QKeySequence &shortcut, int tag)
{
    auto *item = new QAction(title, this);
    // The object name is what action() searches; with a name added twice, the first one is found.
    item->setObjectName(command);
    item->setProperty("menuAction", command);
    // Kept apart from the text, so that validate() can undo a retitling.
    item->setProperty(kOwnTitleProperty, title);
    if (tag >= 0)
        item->setProperty("tag", tag);
    if (!shortcut.isEmpty()) {
        item->setShortcut(shortcut);
        item->setShortcutContext(Qt::WindowShortcut);
    }
    connect(item, &QAction::triggered, this, [this, item, work = std::move(perform)] { this->perform(item, work); });
    m_actions << item;
    return item;
}

QAction *NVAppMenu::action(const QString &command) const
{
    for (QAction *item : m_actions) {
        if (item->objectName() == command)
            return item;
    }
    return nullptr;
}

QList<QAction *> NVAppMenu::shortcutActions() const
{
    QList<QAction *> keyed;
    for (QAction *item : m_actions) {
        if (!item->shortcut().isEmpty())
            keyed << item;
    }
    return keyed;
}

bool NVAppMenu::validate(QAction *item) const
{
    // Each validation starts from the command's own title: a title given for one window's state (the depot's
    // "Delete Group") must not stay in a menu shown where that state is gone (the gate's, while locked).
    if (item && item->property(kOwnTitleProperty).isValid())
        item->setText(item->property(kOwnTitleProperty).toString());
    // A null item or an empty validator counts as refused.
    const bool enabled = item && m_validator && m_validator(item);
    if (item)
        item->setEnabled(enabled);
    return enabled;
}

void NVAppMenu::validateMenu(QMenu *menu) const
{
    for (QAction *item : menu->actions()) {
        if (m_actions.contains(item)) {
            validate(item);
        } else if (QMenu *submenu = item->menu()) {
            // A submenu whose every command is hidden is left out as well.
            validateMenu(submenu);
            const QList<QAction *> entries = submenu->actions();
            // The recursion above has already settled nested submenus, so their visibility counts
            // here. An empty submenu, or one with only separators, is hidden.
            item->setVisible(std::any_of(entries.begin(), entries.end(),
                [](const QAction *entry) { return entry->isVisible() && !entry->isSeparator(); }));
        }
    }
}

void NVAppMenu::validateWhenShown(QMenu *menu) const
{
    connect(menu, &QMenu::aboutToShow, this, [this, menu] { validateMenu(menu); });
    connect(menu, &QMenu::aboutToHide, this, [this, menu] { restoreShortcuts(menu->actions()); });
}

QMenu *NVAppMenu::makeMenu(const QStringList &layout, QWidget *parent) const
{
    auto *root = new QMenu(parent);
    // A stack of the menus being filled: "a", ">More", "b", "<", "c" puts b into More, and a and c
    // into the root.
    QList<QMenu *> open { root };
    for (const QString &entry : layout) {
        if (entry == QLatin1String("-")) {
            open.last()->addSeparator();
        } else if (entry.startsWith(QLatin1Char('>'))) {
            open << open.last()->addMenu(entry.mid(1));
        } else if (entry == QLatin1String("<")) {
            // The root is never taken off, so a surplus "<" does nothing.
            if (open.size() > 1)
                open.removeLast();
        } else if (QAction *item = action(entry)) {
            // A name without a command is skipped.
            open.last()->addAction(item);
        }
    }
    validateWhenShown(root);
    keepInOneColumn(root);
    // The search is recursive and finds nested submenus too. Each needs its own style, because a
    // widget's style is not passed on to its children.
    for (QMenu *submenu : root->findChildren<QMenu *>()) {
        validateWhenShown(submenu);
        keepInOneColumn(submenu);
    }
    return root;
}

void NVAppMenu::perform(QAction *item, const std::function<void()> &work) const
{
    // The answer is kept before the keys are restored, because restoring enables the item even if
    // validation has just refused it.
    const bool allowed = validate(item);
    restoreShortcuts({ item });
    if (allowed && work)
        work();
}

void NVAppMenu::restoreShortcuts(const QList<QAction *> &items) const
{
    for (QAction *item : items) {
        // Separators, submenu entries and commands without a key keep the state validation gave
        // them.
        if (m_actions.contains(item) && !item->shortcut().isEmpty()) {
            item->setEnabled(true);
            item->setVisible(true);
        }
    }
}
