/*
 * Talks to the X server through xcb and differs from call to call in how it waits. The small
 * helpers for atoms, properties and root windows block until the server replies, with no time
 * limit. The reply queue and the check whether the server still answers poll instead, so a
 * deadline bounds them. The display probe may make blocking calls because it works on a private
 * connection in a background thread. Requests sit in xcb's output buffer until something flushes
 * them, and polling does not, so the polling code flushes first.
 */
#include "platform/x11.h"

#ifdef VEXLO_X11
#include "background/backgroundthread.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcbext.h> // xcb_poll_for_reply
#include <algorithm>
#include <cstring>
#include <memory>
#include <thread>

namespace x11 {

xcb_connection_t* connection()
{
    auto* native = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return native ? native->connection() : nullptr;
}

DisplayProbe probeDisplay(const QByteArray& displayName, QDeadlineTimer deadline,
                          const std::function<bool()>& giveUp)
{
    // Shared: a thread still waiting for the server may outlive the wait.
    const auto probe = std::make_shared<DisplayProbe>();
    // The lambda captures its own copies of the pointer and the name, so it needs nothing from
    // this stack frame once the wait is given up.
    const bool answered = BackgroundThread::runOnce(
        QStringLiteral("display probe"),
        [probe, displayName] {
            int screenNumber = 0;
            xcb_connection_t* connection =
                xcb_connect(displayName.isEmpty() ? nullptr : displayName.constData(), &screenNumber);
            // xcb_connect() returns an object even on failure, and that object still has to be
            // released with xcb_disconnect().
            if (xcb_connection_has_error(connection) != 0) {
                xcb_disconnect(connection);
                probe->result = DisplayProbe::Result::Unreachable;
                return;
            }
            // For a display such as ":0.1" screenNumber is 1, so the iterator takes one step. If
            // the server has just one screen, rem drops to 0 and data must not be read, hence the
            // test of rem below.
            xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
            for (int i = 0; i < screenNumber && screens.rem; ++i)
                xcb_screen_next(&screens);
            const xcb_atom_t name = atom(connection, "AT_SPI_BUS");
            if (screens.rem && name != XCB_ATOM_NONE) {
                // The length is counted in 4-byte units: 4096 allows up to 16384 bytes of address.
                const ReplyPtr<xcb_get_property_reply_t> reply(xcb_get_property_reply(
                    connection,
                    xcb_get_property(connection, 0, screens.data->root, name, XCB_ATOM_STRING, 0, 4096),
                    nullptr));
                if (reply && reply->type == XCB_ATOM_STRING && reply->format == 8)
                    probe->accessibilityBus =
                        QByteArray(static_cast<const char*>(xcb_get_property_value(reply.get())),
                                   xcb_get_property_value_length(reply.get()));
            }
            xcb_disconnect(connection);
            probe->result = DisplayProbe::Result::Answered;
        },
        deadline, giveUp);
    // The shared result is read only after an answer; otherwise the thread may still be writing to
    // it, and a fresh probe reports Silent.
    return answered ? *probe : DisplayProbe{};
}

PendingReplies::PendingReplies(xcb_connection_t* connection, QObject* parent)
    : QObject(parent), m_connection(connection)
{
    m_looks.setInterval(5);
    connect(&m_looks, &QTimer::timeout, this, &PendingReplies::collect);
}

PendingReplies::~PendingReplies()
{
    // The callbacks still queued are dropped without being called; xcb is told to throw their
    // replies away when they arrive.
    for (const Awaited& awaited : m_awaited)
        xcb_discard_reply(m_connection, awaited.sequence);
}

void PendingReplies::whenReplied(unsigned int sequence, std::function<void(ReplyPtr<void>)> done,
                                 std::chrono::milliseconds timeout)
{
    xcb_flush(m_connection);
    m_awaited.push_back({sequence, QDeadlineTimer(timeout), std::move(done)});
    m_looks.start();
}

void PendingReplies::collect()
{
    // Strictly first in, first out: if the second reply is here but the first is not, the second
    // waits until the first arrives or its deadline passes.
    while (!m_awaited.empty()) {
        Awaited& first = m_awaited.front();
        void* reply = nullptr;
        xcb_generic_error_t* error = nullptr;
        // Takes what the connection has read, and reads on without waiting.
        const bool came = xcb_poll_for_reply(m_connection, first.sequence, &reply, &error) != 0;
        std::free(error);
        if (!came && !first.deadline.hasExpired())
            break;
        if (!came)
            xcb_discard_reply(m_connection, first.sequence);
        // The entry leaves the queue before its callback runs, so a callback that calls
        // whenReplied() finds the queue consistent and its new entry is handled in turn.
        const auto done = std::move(first.done);
        m_awaited.pop_front();
        done(ReplyPtr<void>(reply));
    }
    if (m_awaited.empty())
        m_looks.stop();
}

bool answers(xcb_connection_t* connection, QDeadlineTimer deadline)
{
    // This request takes no arguments and changes nothing, which makes it a cheap round trip.
    const unsigned int sequence = xcb_get_input_focus(connection).sequence;
    xcb_flush(connection);
    for (;;) {
        void* reply = nullptr;
        xcb_generic_error_t* error = nullptr;
        if (xcb_poll_for_reply(connection, sequence, &reply, &error) != 0) {
            std::free(reply);
            std::free(error);
            return true;
        }
        if (deadline.hasExpired() || xcb_connection_has_error(connection) != 0) {
            xcb_discard_reply(connection, sequence);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

xcb_atom_t atom(xcb_connection_t* connection, const char* name)
{
    // The 0 lets the server create an atom it does not know yet, so XCB_ATOM_NONE here means that
    // the request failed.
    const ReplyPtr<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<quint16>(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

std::vector<quint32> property32(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property,
                                xcb_atom_t type, quint32 maxValues)
{
    xcb_generic_error_t* error = nullptr;
    const ReplyPtr<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, property, type, 0, maxValues), &error));
    std::free(error);
    // A missing property comes back as a reply with type none and format 0, so it ends here as
    // well.
    if (!reply || reply->type != type || reply->format != 32)
        return {};
    const auto* values = static_cast<const quint32*>(xcb_get_property_value(reply.get()));
    // value_len counts items of the property's format, here 32-bit values. With maxValues 4, a
    // property of six values yields the first four.
    return {values, values + reply->value_len};
}

xcb_window_t rootOf(xcb_connection_t* connection, xcb_window_t window)
{
    const ReplyPtr<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr));
    return geometry ? geometry->root : xcb_window_t(XCB_WINDOW_NONE);
}

// Blocks for the root window lookup, then only queues the event: the caller flushes when it must
// go out at once.
void askWindowManager(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t request,
                      std::initializer_list<quint32> data)
{
    const xcb_window_t root = rootOf(connection, window);
    if (root == XCB_WINDOW_NONE)
        return;
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = request;
    // A client message holds five 32-bit values; further ones are cut off, and those not given
    // stay 0 from the initialisation above.
    std::copy_n(data.begin(), std::min<std::size_t>(data.size(), 5), message.data.data32);
    xcb_send_event(connection, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&message));
}

} // namespace x11
#endif
