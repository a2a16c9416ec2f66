/*
 * Reads raw mouse button events over a private X connection and turns them into signals. The
 * constructor checks connection, extension and version before it selects events, and a step that
 * fails calls stop(), which leaves the object inactive. After that the socket notifier calls
 * readEvents() as data arrives, which drains the queue until it is empty. A null m_connection is
 * the shared sign that monitoring has ended.
 */
#include "platform/hotkeys/GlobalPressMonitor.h"

#include <QGuiApplication>
#include <QSocketNotifier>

#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <cstdlib>

namespace platform {

namespace {

// Buttons 4 to 7 are the wheel's steps.
bool isWheel(std::uint32_t button)
{
    return button >= 4 && button <= 7;
}

} // namespace

GlobalPressMonitor::GlobalPressMonitor(QObject *parent)
    : QObject(parent)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    m_connection = xcb_connect(nullptr, nullptr);
    // xcb_connect() answers an object even when it fails, so the error has to be asked for, and
    // stop() still has to disconnect it.
    if (xcb_connection_has_error(m_connection)) {
        stop();
        return;
    }
    const xcb_query_extension_reply_t *extension = xcb_get_extension_data(m_connection, &xcb_input_id);
    if (!extension || !extension->present) {
        stop();
        return;
    }
    // The server assigns this number at run time; readEvents() needs it to tell XInput events from
    // those of other extensions.
    m_opcode = extension->major_opcode;
    // 2.1 and later deliver raw events during another client's grab; 2.0 does not.
    xcb_input_xi_query_version_reply_t *version
        = xcb_input_xi_query_version_reply(m_connection, xcb_input_xi_query_version(m_connection, 2, 2), nullptr);
    // 2.2 and 3.0 pass, 2.1 does not; a missing reply counts as too old.
    const bool recent = version && (version->major_version > 2 || (version->major_version == 2 && version->minor_version >= 2));
    std::free(version);
    if (!recent) {
        stop();
        return;
    }
    // The request expects the mask words directly behind the header, so both sit in one struct and
    // passing &mask.head covers the bits too.
    struct
    {
        xcb_input_event_mask_t head;
        std::uint32_t bits;
    } mask {};
    mask.head.deviceid = XCB_INPUT_DEVICE_ALL_MASTER;
    mask.head.mask_len = 1;
    mask.bits = XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_RELEASE;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    if (xcb_generic_error_t *error
        = xcb_request_check(m_connection, xcb_input_xi_select_events_checked(m_connection, root, 1, &mask.head))) {
        std::free(error);
        stop();
        return;
    }
    // Created last because isActive() tests this pointer: it turns true only once events are
    // selected.
    m_notifier = new QSocketNotifier(xcb_get_file_descriptor(m_connection), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { readEvents(); });
    // Replies read above may have queued events already.
    readEvents();
}

GlobalPressMonitor::~GlobalPressMonitor()
{
    stop();
}

void GlobalPressMonitor::stop()
{
    // The notifier goes before xcb_disconnect() closes the descriptor it watches.
    delete m_notifier;
    m_notifier = nullptr;
    if (m_connection)
        xcb_disconnect(m_connection);
    m_connection = nullptr;
}

void GlobalPressMonitor::discardPending()
{
    if (!m_connection)
        return;
    // A round trip: every event the server made before it is in the queue afterwards.
    std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    readEvents(false);
}

void GlobalPressMonitor::readEvents(bool report)
{
    while (m_connection) {
        xcb_generic_event_t *event = xcb_poll_for_event(m_connection);
        // Null means either an empty queue or a broken connection; only the error check tells them
        // apart.
        if (!event) {
            if (xcb_connection_has_error(m_connection))
                stop(); // the X server went away
            return;
        }
        // The mask drops the top bit, which marks events sent by another client.
        if ((event->response_type & 0x7f) == XCB_GE_GENERIC) {
            const auto *generic = reinterpret_cast<const xcb_ge_generic_event_t *>(event);
            if (generic->extension == m_opcode) {
                const auto *raw = reinterpret_cast<const xcb_input_raw_button_press_event_t *>(event);
                // The fields are copied out first, since the event is freed before the signals go
                // out.
                const bool wheel = isWheel(raw->detail);
                const std::uint16_t type = generic->event_type;
                std::free(event);
                // A handler may end the monitor: the loop's test sees it.
                if (!report || wheel)
                    continue;
                if (type == XCB_INPUT_RAW_BUTTON_PRESS)
                    emit pressed();
                else if (type == XCB_INPUT_RAW_BUTTON_RELEASE)
                    emit released();
                continue;
            }
        }
        std::free(event);
    }
}

} // namespace platform
