/*
 * Builds the context menu once, at construction, and creates or destroys the tray icon around it
 * as the icon is added and removed. Clicks and menu choices leave as signals; nothing here acts on
 * them. The presence of the icon object is itself the "in status bar" state.
 */
#include "shell/NVMenuAppController.h"

#include "hiding/NVPasswordLockManager.h"
#include "platform/core/AppIdentity.h"
#include "platform/system/StringTable.h"

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

namespace {

std::optional<bool> g_trayAvailableForTesting;

bool systemTrayAvailable()
{
    // Tests whether an override is set, not its value, so an override of false still beats the
    // platform.
    return g_trayAvailableForTesting ? *g_trayAvailableForTesting : QSystemTrayIcon::isSystemTrayAvailable();
}

} // namespace

// The icon lives in this static library; naming its resource keeps the resource's initialiser in the program.
// Outside every namespace, as that initialiser is declared in the global one.
static void initTrayIcon()
{
    static const bool once = [] {
        Q_INIT_RESOURCE(tray);
        return true;
    }();
    (void)once;
}

NVMenuAppController::NVMenuAppController(QObject *parent)
    : QObject(parent)
    , m_appMenu(std::make_unique<QMenu>())
{
    initTrayIcon();
    m_appMenu->setObjectName(QStringLiteral("appMenu"));
    QAction *show = m_appMenu->addAction(platform::localizedString(QStringLiteral("Show Nivello")));
    show->setObjectName(QStringLiteral("showNivelloAction"));
    connect(show, &QAction::triggered, this, &NVMenuAppController::iconActivated);
    m_lockAction = m_appMenu->addAction(platform::localizedString(QStringLiteral("Lock")));
    m_lockAction->setObjectName(QStringLiteral("lockFromMenuAction"));
    connect(m_lockAction, &QAction::triggered, this, &NVMenuAppController::lockRequested);
    m_appMenu->addSeparator();
    QAction *quit = m_appMenu->addAction(platform::localizedString(QStringLiteral("Quit")));
    quit->setObjectName(QStringLiteral("quitAction"));
    connect(quit, &QAction::triggered, this, &NVMenuAppController::quitRequested);
    // The lock state can change between two openings, so "Lock" is brought up to date each time
    // the menu is about to show.
    connect(m_appMenu.get(), &QMenu::aboutToShow, this, &NVMenuAppController::updateMenuItems);
    updateMenuItems();
}

NVMenuAppController::~NVMenuAppController() = default;

void NVMenuAppController::updateMenuItems()
{
    m_lockAction->setEnabled(!NVPasswordLockManager::sharedInstance().isLocked());
}

bool NVMenuAppController::addMenuAppToStatusBar()
{
    if (!systemTrayAvailable())
        return false;
    // A repeated call reuses the existing icon, so its signal is connected once and one click
    // emits iconActivated() once.
    if (!m_trayIcon) {
        m_trayIcon = std::make_unique<QSystemTrayIcon>(QIcon(QStringLiteral(":/shell/tray/TrayIcon.svg")));
        m_trayIcon->setToolTip(QString::fromLatin1(platform::kApplicationName));
        // The icon does not take ownership of the menu. m_trayIcon is declared after m_appMenu and
        // so is destroyed first, never holding a dangling menu.
        m_trayIcon->setContextMenu(m_appMenu.get());
        connect(m_trayIcon.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason != QSystemTrayIcon::Context)
                emit iconActivated();
        });
    }
    m_trayIcon->show();
    return true;
}

void NVMenuAppController::removeMenuAppFromStatusBar()
{
    // Destroying the icon takes it out of the tray; the menu stays and serves the next icon.
    m_trayIcon.reset();
}

bool NVMenuAppController::isInStatusBar() const
{
    return m_trayIcon != nullptr;
}

bool NVMenuAppController::isIconShown() const
{
    // isVisible() only tells that show() was called, so the tray itself is asked again.
    return m_trayIcon && m_trayIcon->isVisible() && systemTrayAvailable();
}

void NVMenuAppController::setSystemTrayAvailableForTesting(std::optional<bool> available)
{
    g_trayAvailableForTesting = available;
}
