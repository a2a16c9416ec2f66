#pragma once

#include <QObject>

#include <memory>
#include <optional>

class QAction;
class QMenu;
class QSystemTrayIcon;

// The application's icon in the desktop's system tray (the menu-bar item). Activating the icon asks for the
// application window (iconActivated); its context menu offers "Show Nivello", "Lock" and "Quit", each a signal
// that the application delegate answers. The panel that opens from the icon comes later. Main thread only.
class NVMenuAppController : public QObject
{
    Q_OBJECT

public:
    explicit NVMenuAppController(QObject *parent = nullptr);
    ~NVMenuAppController() override;

    // Shows the icon. False, and nothing shown, where the desktop has no system tray (stock GNOME).
    bool addMenuAppToStatusBar();
    void removeMenuAppFromStatusBar();
    bool isInStatusBar() const;
    // The icon is in a tray that is there now (a tray may go away after the icon was added).
    bool isIconShown() const;

    // The icon's context menu; it lives as long as the controller. Its actions are named "showNivelloAction",
    // "lockFromMenuAction" and "quitAction".
    QMenu *appMenu() const { return m_appMenu.get(); }
    // The icon itself while it is in the tray; null otherwise.
    QSystemTrayIcon *trayIcon() const { return m_trayIcon.get(); }

    // Tests only: the desktop has a system tray (true) or none (false) whatever the platform says; none puts
    // back the platform's answer.
    static void setSystemTrayAvailableForTesting(std::optional<bool> available);

signals:
    // The icon was clicked or otherwise activated (not for its context menu), or "Show Nivello" was chosen.
    void iconActivated();
    // "Lock" was chosen (offered only while unlocked).
    void lockRequested();
    // "Quit" was chosen.
    void quitRequested();

private:
    void updateMenuItems();

    std::unique_ptr<QMenu> m_appMenu;
    QAction *m_lockAction = nullptr;
    std::unique_ptr<QSystemTrayIcon> m_trayIcon;
};
