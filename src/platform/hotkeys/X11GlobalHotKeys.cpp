/*
 * Takes key combinations from the X server and turns their presses into activated(). resolve()
 * translates a combination to a keycode and a modifier mask, grabKeys() takes its lock-state
 * variants on every root window as a set, all or none, and m_grabs records the result. While
 * suspended, m_grabs keeps its entries although the server holds none of them, so the destructor
 * and unregisterHotKey() release only when not suspended. nativeEventFilter() compares presses
 * with m_grabs and emits the signal one event loop turn later.
 */
#include "platform/hotkeys/X11GlobalHotKeys.h"

#include "platform/input/KeyCodes.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>

namespace platform {

namespace {

// The X protocol's error code for a key and modifier state that another client has already grabbed
// on the same window.
constexpr std::uint8_t kBadAccess = 10;
// The modifier bits compared when a press arrives: all but Num Lock, and Caps Lock only when it is part of the
// combination.
constexpr std::uint32_t kComparedModifiers
    = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_3 | XCB_MOD_MASK_4 | XCB_MOD_MASK_5;

} // namespace

X11GlobalHotKeys::X11GlobalHotKeys(xcb_connection_t *connection, QObject *parent)
    : GlobalHotKeys(parent)
    , m_connection(connection)
{
    // Each screen has a root window of its own, and a grab on one does not cover the others.
    for (xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(m_connection)); it.rem; xcb_screen_next(&it))
        m_roots.push_back(it.data->root);
    if (QCoreApplication *application = QCoreApplication::instance())
        application->installNativeEventFilter(this);
}

X11GlobalHotKeys::~X11GlobalHotKeys()
{
    if (QCoreApplication *application = QCoreApplication::instance())
        application->removeNativeEventFilter(this);
    if (!isSuspended()) {
        for (const Grab &grab : std::as_const(m_grabs))
            ungrabKeys(grab.keycode, grab.modifiers);
        xcb_flush(m_connection);
    }
}

std::vector<std::uint32_t> X11GlobalHotKeys::grabbedStates(std::uint32_t modifiers)
{
    std::vector<std::uint32_t> states;
    // Num Lock is taken as Mod2 (0x10) and Caps Lock is 0x02. Control (0x04) thus gives 0x04,
    // 0x14, 0x06 and 0x16, while Control with Caps Lock (0x06) gives just 0x06 and 0x16; without
    // the skip these two would come twice.
    for (const std::uint32_t locks : { 0u, std::uint32_t(XCB_MOD_MASK_2), std::uint32_t(XCB_MOD_MASK_LOCK),
             std::uint32_t(XCB_MOD_MASK_2 | XCB_MOD_MASK_LOCK) }) {
        if ((locks & XCB_MOD_MASK_LOCK) && (modifiers & XCB_MOD_MASK_LOCK))
            continue;
        states.push_back(modifiers | locks);
    }
    return states;
}

std::uint8_t X11GlobalHotKeys::grabKeys(std::uint32_t keycode, std::uint32_t modifiers)
{
    // All requests are sent before the first one is checked, which spares a round trip to the
    // server for each grab.
    std::vector<xcb_void_cookie_t> cookies;
    for (const xcb_window_t root : m_roots) {
        for (const std::uint32_t state : grabbedStates(modifiers))
            cookies.push_back(xcb_grab_key_checked(m_connection, 0, root, std::uint16_t(state), xcb_keycode_t(keycode),
                XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    }
    std::uint8_t refusal = 0;
    for (const xcb_void_cookie_t cookie : cookies) {
        // The remaining cookies are checked even after a refusal, so that no error is left
        // uncollected in the connection. The error is allocated by xcb and has to be freed here.
        if (xcb_generic_error_t *error = xcb_request_check(m_connection, cookie)) {
            if (!refusal)
                refusal = error->error_code;
            std::free(error);
        }
    }
    // A set taken in part would work or fail depending on the lock keys. Releasing the variants
    // that were refused is harmless, since the server drops only this client's own grabs.
    if (refusal)
        ungrabKeys(keycode, modifiers);
    return refusal;
}

void X11GlobalHotKeys::ungrabKeys(std::uint32_t keycode, std::uint32_t modifiers)
{
    for (const xcb_window_t root : m_roots) {
        for (const std::uint32_t state : grabbedStates(modifiers))
            xcb_ungrab_key(m_connection, xcb_keycode_t(keycode), root, std::uint16_t(state));
    }
    // xcb merely queues requests; without the flush the keys could stay grabbed until something
    // else is sent.
    xcb_flush(m_connection);
}

std::optional<Error> X11GlobalHotKeys::resolve(
    HotKeyCombo combo, std::uint32_t *keycode, std::uint32_t *modifiers) const
{
    if (combo.keyCode < 0)
        return Error::make(HotKeyError::NoKey, QStringLiteral("No key is set for this shortcut."));
    const std::optional<std::uint32_t> xkbKeycode = xkbKeycodeForKeyCode(combo.keyCode);
    // An X11 keycode is one byte. A larger one would be cut off by the cast in grabKeys(): 256
    // would become 0, which stands for any key.
    if (!xkbKeycode || *xkbKeycode > 255)
        return Error::make(HotKeyError::NoKey, QStringLiteral("The key of this shortcut has no counterpart here."));
    *keycode = *xkbKeycode;
    *modifiers = x11ModifiersForCocoaFlags(combo.cocoaFlags);
    return std::nullopt;
}

std::optional<Error> X11GlobalHotKeys::registerHotKey(const QString &id, const QString &description, HotKeyCombo combo)
{
    Q_UNUSED(description);
    // Releasing the id's former grab first lets it be registered again with the same combination
    // without meeting itself in the search below. If the new combination is refused, the id is
    // left without one.
    unregisterHotKey(id);
    Grab grab;
    grab.combo = combo;
    if (std::optional<Error> error = resolve(combo, &grab.keycode, &grab.modifiers))
        return error;
    // The server lets a client repeat its own grab without an error, so a duplicate within the
    // program has to be found here.
    for (const Grab &other : std::as_const(m_grabs)) {
        if (other.keycode == grab.keycode && other.modifiers == grab.modifiers)
            return Error::make(
                HotKeyError::TakenByOtherProgram, QStringLiteral("Another shortcut of this program uses it."));
    }
    const std::uint8_t refusal = grabKeys(grab.keycode, grab.modifiers);
    if (refusal == kBadAccess)
        return Error::make(HotKeyError::TakenByOtherProgram,
            QStringLiteral("Another program uses this combination (the X server answered BadAccess)."));
    if (refusal)
        return Error::make(HotKeyError::BackendFailed,
            QStringLiteral("The X server refused the combination (error %1).").arg(refusal));
    // Checked while suspended too, so that the refusal is known now; the grab itself waits for resume().
    if (isSuspended())
        ungrabKeys(grab.keycode, grab.modifiers);
    m_grabs.insert(id, grab);
    return std::nullopt;
}

void X11GlobalHotKeys::unregisterHotKey(const QString &id)
{
    const auto found = m_grabs.constFind(id);
    if (found == m_grabs.cend())
        return;
    if (!isSuspended())
        ungrabKeys(found->keycode, found->modifiers);
    m_grabs.erase(found);
}

void X11GlobalHotKeys::suspend()
{
    // Suspensions nest, and only the first one releases the grabs. The entries stay in m_grabs for
    // resume() to take again.
    if (m_suspendCount++ > 0)
        return;
    for (const Grab &grab : std::as_const(m_grabs))
        ungrabKeys(grab.keycode, grab.modifiers);
}

void X11GlobalHotKeys::resume()
{
    // A resume without a suspension does nothing, and after two suspensions only the second resume
    // takes the grabs back.
    if (m_suspendCount == 0 || --m_suspendCount > 0)
        return;
    // Another program may have taken a combination meanwhile: that one is lost until registered again.
    QStringList lostIds;
    for (auto it = m_grabs.begin(); it != m_grabs.end();) {
        if (grabKeys(it->keycode, it->modifiers)) {
            lostIds << it.key();
            it = m_grabs.erase(it);
        } else {
            ++it;
        }
    }
    // Reported after the loop, because a receiver may register or unregister hot keys and so
    // change m_grabs, which would invalidate the iterator.
    for (const QString &id : std::as_const(lostIds))
        emit lost(id,
            Error::make(HotKeyError::TakenByOtherProgram,
                QStringLiteral("Another program took this combination while shortcuts were being recorded.")));
}

std::optional<bool> X11GlobalHotKeys::isTakenBySystem(HotKeyCombo combo)
{
    std::uint32_t keycode = 0;
    std::uint32_t modifiers = 0;
    if (resolve(combo, &keycode, &modifiers))
        return std::nullopt;
    for (const Grab &grab : std::as_const(m_grabs)) {
        // Ours: grabbing it again would succeed, and the release would drop our own grab.
        if (grab.keycode == keycode && grab.modifiers == modifiers)
            return false;
    }
    // X has no request that asks who holds a key, so the grab is tried for real and given back at
    // once.
    const std::uint8_t refusal = grabKeys(keycode, modifiers);
    if (!refusal) {
        ungrabKeys(keycode, modifiers);
        return false;
    }
    return refusal == kBadAccess;
}

bool X11GlobalHotKeys::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result)
{
    Q_UNUSED(result);
    // The type has to be checked before the cast, since on other platforms `message` points to a
    // different structure.
    if (eventType != "xcb_generic_event_t" || isSuspended())
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    // The top bit only marks an event sent by another client with SendEvent; the lower seven bits
    // are the event type.
    if ((event->response_type & 0x7f) != XCB_KEY_PRESS)
        return false;
    const auto *press = reinterpret_cast<const xcb_key_press_event_t *>(event);
    // A press caught by these grabs is reported to a root window; one reported to an ordinary
    // window goes on to Qt.
    if (std::find(m_roots.begin(), m_roots.end(), press->event) == m_roots.end())
        return false;
    for (auto it = m_grabs.cbegin(); it != m_grabs.cend(); ++it) {
        // Control is grabbed as 0x04. With both locks on, a press has state 0x16, and the mask
        // 0xED leaves 0x04, a match; with Shift also held 0x05 is left, and it does not match.
        // Mouse button bits lie above the mask and drop out as well.
        const std::uint32_t compared = kComparedModifiers | (it->modifiers & XCB_MOD_MASK_LOCK);
        if (press->detail != it->keycode || (press->state & compared) != it->modifiers)
            continue;
        // Run on the next turn, outside the event filter: the action may open and close windows.
        const QString id = it.key();
        // The id is copied because the iterator may be invalid by then, and the state is checked
        // again because the hot key may be suspended or unregistered in between. With `this` as
        // context the call is dropped if the object is destroyed first.
        QTimer::singleShot(0, this, [this, id] {
            if (!isSuspended() && m_grabs.contains(id))
                emit activated(id);
        });
        return true;
    }
    return false;
}

} // namespace platform
