#include "shell/BlockedWindowGuard.h"

#include "shell/AutomationLog.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QWidget>

#if QT_CONFIG(xcb)
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#endif

namespace {

BlockedWindowGuard *g_guard = nullptr;

#if QT_CONFIG(xcb)
// XInput 2 device events, in which Qt receives the pointer's buttons where the server offers them: their event type
// and the window they are reported to, at its offset (after type, extension, sequence, length, event type, device,
// time, detail and root).
constexpr uint16_t kXIButtonPress = 4;
constexpr uint16_t kXIButtonRelease = 5;
constexpr size_t kXIEventWindowOffset = 24;

// The major opcode of the XInput extension on Qt's own connection; 0 when there is none or no X11.
uint8_t xinputOpcode()
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return 0;
    static const char name[] = "XInputExtension";
    const xcb_query_extension_cookie_t cookie = xcb_query_extension(connection, sizeof name - 1, name);
    xcb_query_extension_reply_t *reply = xcb_query_extension_reply(connection, cookie, nullptr);
    const uint8_t opcode = reply && reply->present ? reply->major_opcode : 0;
    std::free(reply);
    return opcode;
}
#endif

} // namespace

BlockedWindowGuard *BlockedWindowGuard::install()
{
    if (!g_guard && QCoreApplication::instance())
        g_guard = new BlockedWindowGuard(QCoreApplication::instance());
    return g_guard;
}

BlockedWindowGuard::BlockedWindowGuard(QObject *parent)
    : QObject(parent)
{
    if (QCoreApplication *application = QCoreApplication::instance()) {
        application->installEventFilter(this);
        application->installNativeEventFilter(this);
    }
#if QT_CONFIG(xcb)
    m_xinputOpcode = xinputOpcode();
#endif
}

BlockedWindowGuard::~BlockedWindowGuard()
{
    if (QCoreApplication *application = QCoreApplication::instance())
        application->removeNativeEventFilter(this);
    for (auto it = m_blocked.begin(); it != m_blocked.end(); ++it)
        QObject::disconnect(it->gone);
    if (g_guard == this)
        g_guard = nullptr;
}

bool BlockedWindowGuard::isBlocked(const QWindow *window) const
{
    return window && m_blocked.contains(window);
}

bool BlockedWindowGuard::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::WindowBlocked || event->type() == QEvent::WindowUnblocked) {
        if (auto *window = qobject_cast<QWindow *>(watched)) {
            if (event->type() == QEvent::WindowBlocked)
                block(window);
            else
                unblock(window);
        }
    }
    return QObject::eventFilter(watched, event);
}

void BlockedWindowGuard::block(QWindow *window)
{
    if (m_blocked.contains(window))
        return;
    Blocked blocked;
    blocked.cursor = window->cursor();
    blocked.gone = connect(window, &QObject::destroyed, this, [this, window] { m_blocked.remove(window); });
    m_blocked.insert(window, blocked);
    window->setCursor(Qt::ForbiddenCursor);
}

void BlockedWindowGuard::unblock(QWindow *window)
{
    const auto it = m_blocked.find(window);
    if (it == m_blocked.end())
        return;
    const Blocked blocked = *it;
    m_blocked.erase(it);
    QObject::disconnect(blocked.gone);
    window->setCursor(blocked.cursor);
}

bool BlockedWindowGuard::refusePress(QWindow *window)
{
    if (!isBlocked(window))
        return false;
    QWidget *question = QApplication::activeModalWidget();
    if (question) {
        question->raise();
        question->activateWindow();
    } else if (QWindow *modal = QGuiApplication::modalWindow()) {
        modal->raise();
        modal->requestActivate();
    }
    QApplication::beep();
    AutomationLog::write(QStringLiteral("refused press %1").arg(window->objectName()));
    return true;
}

bool BlockedWindowGuard::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
#if QT_CONFIG(xcb)
    if (m_blocked.isEmpty() || eventType != QByteArrayLiteral("xcb_generic_event_t") || !message)
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    const uint8_t type = event->response_type & 0x7f;
    bool press = false;
    xcb_window_t target = XCB_WINDOW_NONE;
    if (type == XCB_BUTTON_PRESS || type == XCB_BUTTON_RELEASE) {
        // Press and release share one layout.
        press = type == XCB_BUTTON_PRESS;
        target = reinterpret_cast<const xcb_button_press_event_t *>(event)->event;
    } else if (type == XCB_GE_GENERIC && m_xinputOpcode != 0) {
        const auto *generic = reinterpret_cast<const xcb_ge_generic_event_t *>(event);
        if (generic->extension != m_xinputOpcode
            || (generic->event_type != kXIButtonPress && generic->event_type != kXIButtonRelease))
            return false;
        press = generic->event_type == kXIButtonPress;
        std::memcpy(&target, static_cast<const char *>(message) + kXIEventWindowOffset, sizeof target);
    } else {
        return false;
    }
    for (QWindow *window : QGuiApplication::allWindows()) {
        if (!window->handle() || window->winId() != WId(target) || !isBlocked(window))
            continue;
        // Taken here, so Qt does not hand the input focus to the blocked window.
        if (press)
            refusePress(window);
        return true;
    }
#else
    Q_UNUSED(eventType)
    Q_UNUSED(message)
#endif
    return false;
}
