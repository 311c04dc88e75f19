/*
 * Wraps a few xcb requests as calls that wait for the reply and turn a failure into null, false,
 * none or an empty result. The two functions that take a display name open a connection of their
 * own and close it before returning; the rest use one that already exists. To talk to a window
 * manager, a caller gets atoms by name, reads properties through them and sends its request to the
 * root window.
 */
#include "platform/x11.h"

#ifdef VEXLO_X11
#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <algorithm>
#include <cstring>

namespace x11 {

xcb_connection_t* connection()
{
    // Null before the application object exists and on other platforms. Qt owns the connection, so
    // callers must not disconnect it.
    auto* native = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return native ? native->connection() : nullptr;
}

bool displayAnswers(const QByteArray& displayName)
{
    // xcb_connect() returns an object even when it fails, so it is disconnected in both cases.
    xcb_connection_t* probe = xcb_connect(displayName.isEmpty() ? nullptr : displayName.constData(), nullptr);
    const bool answers = xcb_connection_has_error(probe) == 0;
    xcb_disconnect(probe);
    return answers;
}

QByteArray rootWindowText(const QByteArray& displayName, const char* property)
{
    int screenNumber = 0;
    xcb_connection_t* probe = xcb_connect(displayName.isEmpty() ? nullptr : displayName.constData(), &screenNumber);
    QByteArray text;
    if (xcb_connection_has_error(probe) == 0) {
        // screenNumber is the screen the display name asks for: ":0.1" steps once, to the second
        // root.
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(probe));
        for (int i = 0; i < screenNumber && screens.rem; ++i)
            xcb_screen_next(&screens);
        const xcb_atom_t name = atom(probe, property);
        if (screens.rem && name != XCB_ATOM_NONE) {
            const ReplyPtr<xcb_get_property_reply_t> reply(xcb_get_property_reply(
                probe, xcb_get_property(probe, 0, screens.data->root, name, XCB_ATOM_STRING, 0, 4096), nullptr));
            if (reply && reply->type == XCB_ATOM_STRING && reply->format == 8)
                text = QByteArray(static_cast<const char*>(xcb_get_property_value(reply.get())),
                                  xcb_get_property_value_length(reply.get()));
        }
    }
    xcb_disconnect(probe);
    return text;
}

xcb_atom_t atom(xcb_connection_t* connection, const char* name)
{
    // The 0 makes the server create an unknown name, so none means that the request failed.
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
    if (!reply || reply->type != type || reply->format != 32)
        return {};
    // value_len counts 32-bit values, as the format check above ensures; they are copied before
    // the reply is freed.
    const auto* values = static_cast<const quint32*>(xcb_get_property_value(reply.get()));
    return {values, values + reply->value_len};
}

xcb_window_t rootOf(xcb_connection_t* connection, xcb_window_t window)
{
    const ReplyPtr<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr));
    return geometry ? geometry->root : xcb_window_t(XCB_WINDOW_NONE);
}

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
    // The message holds five values: missing ones stay zero, further ones are dropped.
    std::copy_n(data.begin(), std::min<std::size_t>(data.size(), 5), message.data.data32);
    // Only queued here: the caller has to flush the connection.
    xcb_send_event(connection, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&message));
}

} // namespace x11
#endif
