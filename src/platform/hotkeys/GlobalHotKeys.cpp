/*
 * Picks the hot-key back-end for the session. An environment override decides first, then the Qt
 * platform name, and on Wayland the portal is tried before kglobalaccel. A branch that finds
 * nothing leaves the pointer null, and the in-program event filter takes its place, so create()
 * answers an object on each path.
 */
#include "platform/hotkeys/GlobalHotKeys.h"

#include "platform/hotkeys/ApplicationHotKeys.h"
#include "platform/hotkeys/KGlobalAccelHotKeys.h"
#include "platform/hotkeys/PortalGlobalHotKeys.h"
#include "platform/hotkeys/X11GlobalHotKeys.h"

#include <QGuiApplication>

namespace platform {

namespace {

std::unique_ptr<GlobalHotKeys> x11HotKeys(QObject *parent)
{
    auto *application = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    // The native interface is null when Qt runs on another platform plugin, and the cast above is
    // null for an application without a GUI.
    auto *x11 = application ? application->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return nullptr;
    return std::make_unique<X11GlobalHotKeys>(x11->connection(), parent);
}

} // namespace

std::unique_ptr<GlobalHotKeys> GlobalHotKeys::create(QObject *parent)
{
    const QByteArray forced = qgetenv("NIVELLO_HOTKEYS").toLower();
    const QDBusConnection bus = QDBusConnection::sessionBus();
    std::unique_ptr<GlobalHotKeys> hotKeys;
    if (forced == "x11") {
        hotKeys = x11HotKeys(parent);
    } else if (forced == "portal") {
        hotKeys = std::make_unique<PortalGlobalHotKeys>(bus, parent);
    } else if (forced == "kglobalaccel") {
        hotKeys = std::make_unique<KGlobalAccelHotKeys>(bus, parent);
    } else if (forced.isEmpty()) {
        if (QGuiApplication::platformName() == QLatin1String("xcb"))
            hotKeys = x11HotKeys(parent);
        else if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
            if (PortalGlobalHotKeys::isAvailable(bus))
                hotKeys = std::make_unique<PortalGlobalHotKeys>(bus, parent);
            else if (KGlobalAccelHotKeys::isAvailable(bus))
                hotKeys = std::make_unique<KGlobalAccelHotKeys>(bus, parent);
        }
    }
    // Reached with null for "none", for an unknown value such as "foo", for X11 without a
    // connection, and on platforms such as "offscreen".
    if (!hotKeys)
        hotKeys = std::make_unique<ApplicationHotKeys>(parent);
    return hotKeys;
}

} // namespace platform
