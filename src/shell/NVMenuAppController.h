#pragma once

#include <QObject>

#include <memory>
#include <optional>

class QSystemTrayIcon;

// The application's icon in the desktop's system tray (the menu-bar item). Activating the icon asks for the
// application window (iconActivated); the panel that opens from it comes later. Main thread only.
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

    // Tests only: the desktop has a system tray (true) or none (false) whatever the platform says; none puts
    // back the platform's answer.
    static void setSystemTrayAvailableForTesting(std::optional<bool> available);

signals:
    // The icon was clicked or otherwise activated (not for its context menu).
    void iconActivated();

private:
    std::unique_ptr<QSystemTrayIcon> m_trayIcon;
};
