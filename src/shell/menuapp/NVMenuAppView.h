#pragma once

#include <QIcon>
#include <QObject>
#include <QPoint>
#include <QRect>

#include <memory>

class QMenu;
class QSystemTrayIcon;

// The application's icon in the desktop's tray (a StatusNotifierItem, or an XEmbed icon on older X11 trays).
// The desktop draws it; we give it our normal and pressed pictures, the pressed one while highlighted (the
// panel or the menu open). A left click is the action (the panel), a right click the icon's menu. A tray icon
// takes no file drops: the open panel has a drop area instead.
class NVMenuAppView : public QObject
{
    Q_OBJECT

public:
    // Shows the icon in the tray with `menu` (not owned) as its right-click menu.
    explicit NVMenuAppView(QMenu *menu, QObject *parent = nullptr);
    ~NVMenuAppView() override;

    bool isHighlited() const { return m_highlited; }
    void setHighlited(bool highlited);
    bool isVisible() const;
    // Where the tray shows the icon, in screen coordinates; invalid when the tray does not say.
    QRect geometry() const;
    QSystemTrayIcon *trayIcon() const { return m_trayIcon.get(); }

    // The two pictures, drawn at several sizes and pixel ratios.
    static QIcon icon(bool pressed);

    // What a left click does, as the tray reports it (also callable by tests).
    void mouseDown(const QPoint &pointer);

signals:
    // A left click on the icon, with the pointer's position at the click.
    void action(const QPoint &pointer);

private:
    std::unique_ptr<QSystemTrayIcon> m_trayIcon;
    bool m_highlited = false;
};
