#pragma once

#include "platform/observation/NotificationCenter.h"
#include "shell/menuapp/NVMenuAppItemList.h"
#include "shell/menuapp/NVMenuSearchPattern.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QUrl>

#include <memory>
#include <optional>
#include <vector>

class FileDropTarget;
class NVItem;
class NVMenuAppRowView;
class NVMenuAppView;
class NVMenuAppWindow;
class NVSwitchButton;
class QAction;
class QFrame;
class QLabel;
class QMenu;
class QPropertyAnimation;
class QSystemTrayIcon;

namespace Ui {
class MenuApp;
}

namespace platform {
class GlobalPressMonitor;
}

// The application's tray icon, the panel that drops from it and the icon's menu. A left click on the icon opens
// the panel: while locked it holds a password field, while unlocked a search field, the five most recently used
// items (or the first five matching the search) with their hide/unhide switches, and buttons to show the depot
// window, to lock and to open a command menu. A right click pops up the icon's menu of commands.
//
// The controller decides nothing about vaults: unlocking goes to the lock manager, hiding and unhiding to the
// hide manager, every other command to the application delegate through the signals below. While the panel or
// the icon's menu is open it posts "NVMenuAppDidActivate", when it closes "NVMenuAppDidDeactivate", so the
// auto-lock timer does not run meanwhile. Main thread only.
class NVMenuAppController : public QObject
{
    Q_OBJECT

public:
    static constexpr int kPanelWidth = 320;
    static constexpr int kLockedHeight = 44;
    static constexpr int kUnlockedHeight = 330;

    explicit NVMenuAppController(QObject *parent = nullptr);
    ~NVMenuAppController() override;

    // Shows the icon. False, and nothing shown, where the desktop has no system tray (stock GNOME).
    bool addMenuAppToStatusBar();
    void removeMenuAppFromStatusBar();
    bool isInStatusBar() const;
    // The icon is in a tray that is there now (a tray may go away after the icon was added).
    bool isIconShown() const;

    // ---- the panel ----
    // A left click on the icon, the pointer at `pointer`: opens the panel, or closes it when it is open.
    void showMenu(const QPoint &pointer);
    // Closes the panel when it is open and empties the password field in any case.
    void closeWindowAndRemoveHighlight();
    // Escape in the panel's edited field: empties it, or closes the panel when it is empty.
    void cancelOnWindowPerformed();
    // The panel's frame for the locked or unlocked content, from the icon's place (or the pointer's at the
    // click) on the screen that holds it.
    QRect frameForWindowLocked(bool locked) const;
    // The password field's action (Return, the unlock button).
    void unlockVault();
    // The panel shakes (a wrong password); a request while it shakes is dropped.
    void shakePasswordWindow();
    void showHint();
    void showKeychainPopover();

    // ---- the item list ----
    void setupContent();
    // The search field's text changed.
    void changeFilterPredicate();
    NVMenuAppItemList::Items recentItemsWithFilter() const;
    // A click on a row: reveals a visible item, unhides (then reveals) a hidden one; nothing while it is busy or
    // while locked.
    void processItem(const std::shared_ptr<NVItem> &item);
    // A row's switch: cancels a busy item's operation, else hides or unhides the row's item; refused while locked.
    void switcherAction(NVSwitchButton *sender);
    // Closes the panel and shows `path` selected in the file manager.
    void revealFileInFinder(const QString &path);
    // Files dropped anywhere on the panel, locked or unlocked, in order: handed to the delegate to be hidden
    // (after the next unlock when locked); the panel closes right after the drop.
    void processDroppedItems(const QStringList &paths);
    FileDropTarget *dropTarget() const { return m_dropTarget; }

    // A mouse button pressed at `pointer` and released again anywhere while the panel is open (X11, where the
    // panel holds no pointer grab so that a press in another program can start a drag towards it). A press on the
    // panel, on a menu or popover it opened or on the icon is the panel's own; any other lets the keyboard go
    // (the other program may want it for its drag), and its release closes the panel unless a drag of files is
    // over the panel then (whose drop closes it).
    void pointerPressedElsewhere(const QPoint &pointer);
    void pointerReleasedElsewhere();
    // The presses elsewhere are seen (X11 with XInput 2.2): the open panel holds the keyboard only.
    bool watchesPressesElsewhere() const { return m_pressMonitor != nullptr; }

    // ---- commands ----
    void quitAction();
    // `fromButton`: the button under the list, which carries the search text to the depot window.
    void showNivelloAction(bool fromButton);
    void showSecureNotes();
    void hideAllFromMenuAction();
    // Refused while locked: nothing hidden comes back without the password.
    void unhideAllFromMenuAction();
    void lockFromMenuAction();
    void hideAndLockAction();
    // The panel's lock button: hides everything first while Alt is held.
    void lockAction();
    // Enables the entries of `menu`: the locks and "Unhide All" only while unlocked.
    void validateMenuItems(QMenu *menu) const;
    // The application's own commands (About, Preferences…: actions of the application menu, which validates
    // them when a menu holding them opens), shown in the icon's menu and in the panel's command menu before
    // "Quit"; they replace the ones given before.
    void setApplicationCommands(const QList<QAction *> &commands);
    QList<QAction *> applicationCommands() const { return m_applicationCommands; }

    // The lock manager's notices.
    void storageDidUnlock();
    void storageDidLock();

    // ---- state, for the delegate and tests ----
    QMenu *appMenu() const { return m_appMenu.get(); }
    QMenu *actionsMenu() const { return m_actionsMenu.get(); }
    QSystemTrayIcon *trayIcon() const;
    NVMenuAppView *statusBarItem() const { return m_statusBarItem.get(); }
    NVMenuAppWindow *window() const { return m_window.get(); }
    Ui::MenuApp *ui() const { return m_ui.get(); }
    bool vaultIsLocked() const { return m_vaultIsLocked; }
    bool isHintPresented() const { return m_hintPresented; }
    unsigned numberOfWrongAttempts() const { return m_numberOfWrongAttempts; }
    bool stillAnimating() const { return m_stillAnimating; }
    bool shouldShowUnlockButton() const { return m_shouldShowUnlockButton; }
    QFrame *hintPopover() const { return m_hintPopover; }
    QFrame *keychainPopover() const { return m_keychainPopover; }
    const NVMenuAppItemList &itemList() const { return m_list; }
    NVMenuAppItemList::Items recentItems() const { return m_recentItems; }
    const QList<NVMenuAppRowView *> &rowViews() const { return m_rows; }

    // Tests only: the desktop has a system tray (true) or none (false) whatever the platform says; none puts
    // back the platform's answer.
    static void setSystemTrayAvailableForTesting(std::optional<bool> available);

signals:
    // "Show Nivello": the gate or the depot window comes forward.
    void showNivelloRequested();
    // The button under the list with a search typed: the depot window comes forward searching for `text`.
    void showDepotWithSearch(const QString &text);
    void showSecureNotesRequested();
    void hideAllRequested();
    void unhideAllRequested();
    // A lock from the tray, without the gate's animation; `hideFirst`: every item is hidden before.
    void lockRequested(bool hideFirst);
    // "Quit Nivello": a real quit through the quit questions.
    void quitRequested();
    // Files dropped on the panel, to be hidden.
    void filesDropped(const QList<QUrl> &urls);

private:
    void buildMenus();
    void buildPanel();
    void windowWillClose();
    void menuWillOpen();
    void menuDidClose();
    void updateContent();
    void updateRows();
    // The rows of "Recently Used" while the panel stays open: those shown that are still in the list, in their
    // places, then the most recent others under them.
    NVMenuAppItemList::Items heldRecentRows() const;
    // The end-to-end trace: where each row's switch is, and the lock button.
    void logRows() const;
    void resizePanel();
    void listDidChange();
    void postActivation(bool active);
    void keepKeyboardAfterSwap();
    void reactivatePanel();
    QFrame *makePopover(const QString &objectName);
    void showPopover(QFrame *popover);
    void hidePopovers();
    // The completion of an unhide from the panel: on the main thread, reveals the item when it is back
    // (always, or only when the auto-reveal preference is on).
    std::function<void()> revealCompletion(const std::shared_ptr<NVItem> &item, bool always);

    std::unique_ptr<QMenu> m_appMenu;
    std::unique_ptr<QMenu> m_actionsMenu;
    QAction *m_appMenuCommandsEnd = nullptr; // the separator after the application's commands in each menu
    QAction *m_actionsMenuCommandsEnd = nullptr;
    QList<QAction *> m_applicationCommands;
    std::unique_ptr<NVMenuAppView> m_statusBarItem;
    std::unique_ptr<NVMenuAppWindow> m_window;
    std::unique_ptr<Ui::MenuApp> m_ui;
    QList<NVMenuAppRowView *> m_rows;
    QPointer<QFrame> m_hintPopover;
    QPointer<QFrame> m_keychainPopover;
    QPointer<QPropertyAnimation> m_shake;

    NVMenuAppItemList m_list;
    NVMenuSearchPattern m_filterPredicate;
    NVMenuAppItemList::Items m_recentItems;
    // m_recentItems are this opening's "Recently Used" rows: a switch that makes its item the most recent does
    // not move the rows under the pointer (a second click at the same place hits the same item).
    bool m_recentRowsHeld = false;

    bool m_vaultIsLocked = true;
    bool m_hintPresented = false;
    unsigned m_numberOfWrongAttempts = 0;
    bool m_stillAnimating = false;
    bool m_shouldShowUnlockButton = false;
    bool m_panelActive = false; // the panel posted its activation and not yet its deactivation
    bool m_menuActive = false; // the same for the icon's menu
    QPoint m_clickPointer;
    FileDropTarget *m_dropTarget = nullptr;
    std::unique_ptr<platform::GlobalPressMonitor> m_pressMonitor;
    bool m_pressedElsewhere = false;
    bool m_keepKeyboardThroughSwap = false; // the next window of ours activated gives the keyboard back // a press in another program while open, not yet released
    QPoint m_pressedElsewhereAt;
    // When and where a click in another program last closed the panel: the tray's own report of that click on
    // the icon, which may come after the release, does not open it again.
    QElapsedTimer m_closedByClickElsewhere;
    QPoint m_closingClickAt;
    std::vector<platform::NotificationCenter::Observation> m_observations;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};
