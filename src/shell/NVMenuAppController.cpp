#include "shell/NVMenuAppController.h"

#include "platform/core/AppIdentity.h"

#include <QIcon>
#include <QSystemTrayIcon>

namespace {

std::optional<bool> g_trayAvailableForTesting;

bool systemTrayAvailable()
{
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
{
    initTrayIcon();
}

NVMenuAppController::~NVMenuAppController() = default;

bool NVMenuAppController::addMenuAppToStatusBar()
{
    if (!systemTrayAvailable())
        return false;
    if (!m_trayIcon) {
        m_trayIcon = std::make_unique<QSystemTrayIcon>(QIcon(QStringLiteral(":/shell/tray/TrayIcon.svg")));
        m_trayIcon->setToolTip(QString::fromLatin1(platform::kApplicationName));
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
    m_trayIcon.reset();
}

bool NVMenuAppController::isInStatusBar() const
{
    return m_trayIcon != nullptr;
}

void NVMenuAppController::setSystemTrayAvailableForTesting(std::optional<bool> available)
{
    g_trayAvailableForTesting = available;
}
