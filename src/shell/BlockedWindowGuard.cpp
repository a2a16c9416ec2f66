#include "shell/BlockedWindowGuard.h"

#include "foundation/WindowAdditions.h"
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

// A Wayland compositor lets no program raise its own windows, and may refuse it the keyboard too (sway only marks
// such a window urgent), but it puts a window that maps on top and gives it the keyboard.
bool windowsMayOnlyMap()
{
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

// A window the user works in, as opposed to a question over one, a menu or a tip.
bool isWorkWindow(const QWindow *window)
{
    if (!window || !window->isTopLevel() || window->modality() != Qt::NonModal)
        return false;
    const Qt::WindowType type = window->type();
    return type == Qt::Window || type == Qt::Tool;
}

QWidget *widgetOf(const QWindow *window)
{
    if (!window)
        return nullptr;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->windowHandle() == window)
            return widget;
    }
    return nullptr;
}

// Brings `question` forward with the keyboard; where a window can only come forward by mapping, it maps again, its
// modal run going on (the dialog's own hiding would end the run).
void bringForward(QWidget *question)
{
    if (windowsMayOnlyMap()) {
        question->QWidget::setVisible(false);
        question->QWidget::setVisible(true);
    }
    question->raise();
    question->activateWindow();
}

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
    m_readsPresses = QGuiApplication::platformName() == QLatin1String("xcb");
#endif
    if (qGuiApp)
        connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, &BlockedWindowGuard::focusMoved);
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
    // Sent before the window maps, while its transient parent still reaches the compositor with it.
    if (event->type() == QEvent::Show && watched->isWidgetType())
        attachQuestion(static_cast<QWidget *>(watched));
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

QWindow *BlockedWindowGuard::ownerFor(const QWidget *window) const
{
    const QWindow *own = window ? window->windowHandle() : nullptr;
    for (QWindow *candidate : { QGuiApplication::modalWindow(), QGuiApplication::focusWindow(),
             static_cast<QWindow *>(m_lastWorkedIn) }) {
        if (candidate && candidate != own && candidate->isVisible() && candidate->isTopLevel()
            && (candidate->modality() != Qt::NonModal || isWorkWindow(candidate)))
            return candidate;
    }
    return nullptr;
}

QWidget *BlockedWindowGuard::attachToOwner(QWidget *window) const
{
    QWindow *owner = ownerFor(window);
    QWidget *ownerWidget = widgetOf(owner);
    if (!ownerWidget)
        return nullptr;
    window->winId(); // its QWindow, made now when it is not yet
    window->windowHandle()->setTransientParent(owner);
    return ownerWidget;
}

void BlockedWindowGuard::attachQuestion(QWidget *question) const
{
    // A window with a parent is transient for the parent's window already (Qt makes it so).
    if (!question->isWindow() || question->parentWidget() || !question->windowHandle())
        return;
    const Qt::WindowType type = question->windowType();
    if (type != Qt::Dialog && type != Qt::Sheet && question->windowModality() == Qt::NonModal)
        return;
    QWidget *owner = attachToOwner(question);
    if (owner && !question->testAttribute(Qt::WA_Moved)) {
        WindowAdditions::centreOverWindow(question, owner);
        // Not a place of its own: shown again, it is centred on the owner it has then.
        question->setAttribute(Qt::WA_Moved, false);
    }
}

void BlockedWindowGuard::focusMoved(QWindow *window)
{
    if (isWorkWindow(window) && !isBlocked(window))
        m_lastWorkedIn = window;
    // Where presses are not read, the keyboard the compositor gives a blocked window tells of a click on it.
    if (!m_readsPresses && isBlocked(window))
        refusePress(window);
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
        bringForward(question);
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
