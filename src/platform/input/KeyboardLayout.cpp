/*
 * Turns xkb key codes into text by asking xkbcommon about a compiled key map: the X server's, one
 * built from named layouts, or a plain "us" one. The constructor compiles "us"; followX11 or
 * useLayouts then lays another map over it, and nameText and text read whichever is current. After
 * followX11 the State object also sits in Qt's native event stream, where XKB events reload the
 * map or move the active layout. Each such change ends in changed(), which picks the naming layout
 * again before it runs the handler.
 */
#include "platform/input/KeyboardLayout.h"

#include "platform/core/Console.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>

#include <linux/input-event-codes.h>
#include <optional>
#include <xcb/xcb.h>
// The XKB protocol header names a member "explicit", which C++ reserves.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

namespace platform {

namespace {

// Each deleter gives up one reference. xkbcommon counts them, and a state holds its key map as a
// key map holds its context, so the order in which these pointers are released does not matter.
struct ContextDeleter
{
    void operator()(xkb_context *c) const { xkb_context_unref(c); }
};
struct KeymapDeleter
{
    void operator()(xkb_keymap *k) const { xkb_keymap_unref(k); }
};
struct StateDeleter
{
    void operator()(xkb_state *s) const { xkb_state_unref(s); }
};
using ContextPtr = std::unique_ptr<xkb_context, ContextDeleter>;
using KeymapPtr = std::unique_ptr<xkb_keymap, KeymapDeleter>;
using StatePtr = std::unique_ptr<xkb_state, StateDeleter>;

// KEY_A is 30 in evdev, for example, so xkbcommon is asked about key 38.
constexpr std::uint32_t kXkbOffset = 8;

// Variants pair with layouts by position: "us,ru" with ",phonetic" gives the variant to "ru"
// alone. The result is null when the names do not compile, and both callers check for that.
KeymapPtr compile(xkb_context *context, const QByteArray &layouts, const QByteArray &variants)
{
    xkb_rule_names names {};
    names.rules = "evdev";
    names.model = "pc105";
    names.layout = layouts.constData();
    names.variant = variants.constData();
    names.options = "";
    return KeymapPtr(xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS));
}

// The text of the first keysym of a key at one level of one layout.
QString levelText(xkb_keymap *keymap, std::uint32_t keycode, xkb_layout_index_t layout, xkb_level_index_t level)
{
    const xkb_keysym_t *syms = nullptr;
    // A level may carry several keysyms, of which only the first is used. The array belongs to the
    // key map and must not be freed.
    if (xkb_keymap_key_get_syms_by_level(keymap, keycode, layout, level, &syms) < 1)
        return {};
    const std::uint32_t ucs = xkb_keysym_to_utf32(syms[0]);
    // Keys such as Shift have no character and give 0, Return gives 0x0d and Delete 0x7f; none of
    // these can be shown as a name.
    if (ucs == 0 || ucs < 0x20 || ucs == 0x7f)
        return {};
    const char32_t c = ucs;
    return QString::fromUcs4(&c, 1);
}

QString levelOneText(xkb_keymap *keymap, std::uint32_t keycode, xkb_layout_index_t layout)
{
    return levelText(keymap, keycode, layout, 0);
}

// The text naming a key: its first level, else its second, where keypad keys keep their digits (the first
// level of those moves the cursor).
QString namingText(xkb_keymap *keymap, std::uint32_t keycode, xkb_layout_index_t layout)
{
    const QString first = levelText(keymap, keycode, layout, 0);
    return first.isEmpty() ? levelText(keymap, keycode, layout, 1) : first;
}

// A layout whose letter keys give ASCII letters (the A key is enough to tell Latin from other scripts).
bool isAsciiCapable(xkb_keymap *keymap, xkb_layout_index_t layout)
{
    // A Russian layout gives U+0444 here and fails the 0x80 test; a French one gives "q" and
    // passes, since any ASCII letter will do.
    const QString a = levelOneText(keymap, KEY_A + kXkbOffset, layout);
    return a.size() == 1 && a.at(0).unicode() < 0x80 && a.at(0).isLetter();
}

} // namespace

struct KeyboardLayout::State : QAbstractNativeEventFilter
{
    ContextPtr context { xkb_context_new(XKB_CONTEXT_NO_FLAGS) };
    KeymapPtr us;
    KeymapPtr keymap; // the followed or chosen key map; null: the "us" map
    // Belongs to `keymap` and is replaced together with it. While it is null, layout 0 counts as
    // active.
    StatePtr state;
    std::optional<xkb_layout_index_t> namingLayout;
    xcb_connection_t *connection = nullptr;
    std::int32_t deviceId = -1;
    // The server assigns this number when the extension is set up; all XKB events share it and
    // differ in xkbType.
    std::uint8_t xkbEventBase = 0;
    bool filterInstalled = false;
    std::function<void()> changeHandler;

    xkb_keymap *current() const { return keymap ? keymap.get() : us.get(); }

    xkb_layout_index_t activeLayout() const
    {
        return state ? xkb_state_serialize_layout(state.get(), XKB_STATE_LAYOUT_EFFECTIVE) : 0;
    }

    // Picks the naming layout of the current key map; nothing means the "us" map.
    void chooseNamingLayout()
    {
        // An index into the previous map means nothing in a new one, so it is cleared before any
        // early return.
        namingLayout.reset();
        xkb_keymap *map = current();
        if (!map)
            return;
        const xkb_layout_index_t count = xkb_keymap_num_layouts(map);
        for (xkb_layout_index_t i = 0; i < count; ++i) {
            const char *name = xkb_keymap_layout_get_name(map, i);
            // English wins even when it is not active: with "us,ru" the names stay Latin after a
            // switch to Russian.
            if (name && QByteArray(name).startsWith("English") && isAsciiCapable(map, i)) {
                namingLayout = i;
                return;
            }
        }
        const xkb_layout_index_t active = activeLayout();
        if (active < count && isAsciiCapable(map, active)) {
            namingLayout = active;
            return;
        }
        // With "de,ru" and Russian active, this loop settles on 0, the German layout. With "ru"
        // alone nothing matches and nameText turns to the "us" map.
        for (xkb_layout_index_t i = 0; i < count; ++i) {
            if (isAsciiCapable(map, i)) {
                namingLayout = i;
                return;
            }
        }
    }

    void changed()
    {
        chooseNamingLayout();
        if (changeHandler)
            changeHandler();
    }

    // Builds the map and its state before storing either, so a failure leaves the old pair in
    // place and still matching. Needs `connection` and `deviceId` to be set already.
    bool readX11Keyboard()
    {
        KeymapPtr map(xkb_x11_keymap_new_from_device(context.get(), connection, deviceId, XKB_KEYMAP_COMPILE_NO_FLAGS));
        if (!map)
            return false;
        StatePtr st(xkb_x11_state_new_from_device(map.get(), connection, deviceId));
        if (!st)
            return false;
        keymap = std::move(map);
        state = std::move(st);
        return true;
    }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        // useLayouts clears `connection`, which silences the filter although it stays installed.
        if (!connection || eventType != "xcb_generic_event_t")
            return false;
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        // The top bit only marks events sent by another client, so it is masked off before the
        // comparison.
        if ((event->response_type & 0x7f) != xkbEventBase)
            return false;
        // Every XKB event starts with the event type and, after the time, the device.
        const auto *any = static_cast<const xcb_xkb_state_notify_event_t *>(message);
        if (any->deviceID != deviceId)
            return false;
        switch (any->xkbType) {
        case XCB_XKB_NEW_KEYBOARD_NOTIFY:
        case XCB_XKB_MAP_NOTIFY:
            if (!readX11Keyboard())
                consoleLog("Cannot read the keyboard's new key map; keeping the previous one");
            changed();
            break;
        case XCB_XKB_STATE_NOTIFY:
            if (state) {
                const xkb_layout_index_t before = activeLayout();
                // The server's own modifier and group values are copied in, so key presses need
                // not be tracked here.
                xkb_state_update_mask(state.get(), any->baseMods, any->latchedMods, any->lockedMods,
                    static_cast<xkb_layout_index_t>(any->baseGroup), static_cast<xkb_layout_index_t>(any->latchedGroup),
                    any->lockedGroup);
                // Pressing Shift also brings a state event; without this test the handler would
                // run for each modifier press.
                if (activeLayout() != before)
                    changed();
            }
            break;
        default:
            break;
        }
        return false; // Qt reads the same events for its own key map
    }
};

KeyboardLayout &KeyboardLayout::shared()
{
    static KeyboardLayout layout;
    return layout;
}

KeyboardLayout::KeyboardLayout()
    : d(std::make_unique<State>())
{
    if (!d->context) {
        consoleLog("Cannot start the keyboard layout library; keys have no names");
        return;
    }
    d->us = compile(d->context.get(), "us", "");
    if (!d->us)
        consoleLog("Cannot compile the \"us\" key map; keys have no names");
    d->chooseNamingLayout();
}

KeyboardLayout::~KeyboardLayout()
{
    // Qt keeps a plain pointer to the filter, so it must be taken out before State is freed. The
    // shared object is a static and may outlive the application, hence the check for an instance.
    if (d->filterInstalled && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(d.get());
}

bool KeyboardLayout::followX11(xcb_connection_t *connection)
{
    if (!connection || !d->context)
        return false;
    std::uint8_t base = 0;
    if (!xkb_x11_setup_xkb_extension(connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
            XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, &base, nullptr)) {
        consoleLog("The X server has no keyboard extension; keys are named by the \"us\" map");
        return false;
    }
    const std::int32_t device = xkb_x11_get_core_keyboard_device_id(connection);
    if (device < 0)
        return false;
    // readX11Keyboard works from these members, so they are set first and put back if it fails.
    xcb_connection_t *previous = d->connection;
    const std::int32_t previousDevice = d->deviceId;
    d->connection = connection;
    d->deviceId = device;
    if (!d->readX11Keyboard()) {
        d->connection = previous;
        d->deviceId = previousDevice;
        consoleLog("Cannot read the X server's key map; keys are named by the \"us\" map");
        return false;
    }
    d->xkbEventBase = base;

    // All details of these three events, leaving the other selections of this connection (Qt's) as they are.
    constexpr std::uint16_t events
        = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY | XCB_XKB_EVENT_TYPE_STATE_NOTIFY;
    // Passing the same bits as selectAll asks for every detail of the three events, so no detail
    // list is needed.
    xcb_xkb_select_events(
        connection, static_cast<xcb_xkb_device_spec_t>(device), events, 0, events, 0xffff, 0xffff, nullptr);
    // xcb only queues requests; without the flush the selection could wait in the buffer and
    // changes go unnoticed.
    xcb_flush(connection);
    // Installing again is harmless, and reaches an application made after an earlier call.
    if (QCoreApplication::instance()) {
        QCoreApplication::instance()->installNativeEventFilter(d.get());
        d->filterInstalled = true;
    }
    d->changed();
    return true;
}

bool KeyboardLayout::useLayouts(const QString &layouts, const QString &variants)
{
    if (!d->context)
        return false;
    KeymapPtr map = compile(d->context.get(), layouts.toUtf8(), variants.toUtf8());
    if (!map)
        return false;
    d->connection = nullptr;
    d->deviceId = -1;
    d->keymap = std::move(map);
    // A new state starts in layout 0, so the first layout listed becomes the active one.
    d->state.reset(xkb_state_new(d->keymap.get()));
    d->changed();
    return true;
}

QString KeyboardLayout::nameText(std::uint32_t xkbKeycode) const
{
    // The index is valid only for the current map, while the "us" map has a single layout, 0.
    if (d->namingLayout)
        return namingText(d->current(), xkbKeycode, *d->namingLayout);
    return d->us ? namingText(d->us.get(), xkbKeycode, 0) : QString();
}

QString KeyboardLayout::text(std::uint32_t xkbKeycode, std::uint32_t x11Modifiers) const
{
    xkb_keymap *map = d->current();
    if (!map)
        return {};
    // The first eight modifier indices of every xkb key map are the X11 core modifiers in their bit order.
    StatePtr probe(xkb_state_new(map));
    if (!probe)
        return {};
    // The probe is a fresh state, so keys really held down do not mix in. Bits above the low
    // eight, such as mouse buttons, are dropped. With Shift (0x1), key 38 in a "us" layout gives
    // "A".
    xkb_state_update_mask(probe.get(), x11Modifiers & 0xffu, 0, 0, 0, 0, d->activeLayout());
    char buffer[64];
    const int size = xkb_state_key_get_utf8(probe.get(), xkbKeycode, buffer, sizeof buffer);
    // The returned size excludes the closing null, so a size of 64 or more means the text was cut
    // off.
    if (size <= 0 || static_cast<std::size_t>(size) >= sizeof buffer)
        return {};
    const QString result = QString::fromUtf8(buffer, size);
    // With Control held, xkbcommon turns letters into control characters (Ctrl+C gives 0x03),
    // which count as no text.
    for (const QChar c : result) {
        if (c.category() == QChar::Other_Control)
            return {};
    }
    return result;
}

// Replaces the earlier handler and does not call the new one; an empty function turns notification
// off.
void KeyboardLayout::setChangeHandler(std::function<void()> handler)
{
    d->changeHandler = std::move(handler);
}

} // namespace platform
