#include "platform/attention.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

#if defined(VEXLO_WITH_XCB) && QT_CONFIG(xcb)
#define VEXLO_X11_ATTENTION 1
#include <QtGui/qguiapplication_platform.h>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <xcb/xcb.h>
#endif

namespace {

#ifdef VEXLO_X11_ATTENTION

xcb_connection_t* x11Connection()
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

template <typename Reply> struct FreeReply
{
    void operator()(Reply* reply) const { std::free(reply); }
};
template <typename Reply> using ReplyPtr = std::unique_ptr<Reply, FreeReply<Reply>>;

xcb_atom_t atom(xcb_connection_t* connection, const char* name)
{
    const ReplyPtr<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, quint16(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// ICCCM: bit 8 of the flags of WM_HINTS is the urgency hint. It is the client's to set
// and to clear; task bars and window managers show it for as long as it is set. The
// other fields are Qt's and stay as they are.
void setUrgencyHint(xcb_connection_t* connection, xcb_window_t window, bool urgent)
{
    constexpr quint32 urgencyHint = 1u << 8;
    std::array<quint32, 9> hints{};
    const ReplyPtr<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(connection,
                               xcb_get_property(connection, 0, window, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS,
                                                0, quint32(hints.size())),
                               nullptr));
    if (reply && reply->format == 32) {
        const int length = qMin(xcb_get_property_value_length(reply.get()), int(sizeof hints));
        std::memcpy(hints.data(), xcb_get_property_value(reply.get()), std::size_t(length));
    }
    const quint32 flags = urgent ? hints[0] | urgencyHint : hints[0] & ~urgencyHint;
    if (reply && reply->format == 32 && flags == hints[0])
        return;
    hints[0] = flags;
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32,
                        quint32(hints.size()), hints.data());
}

// EWMH: the window manager keeps _NET_WM_STATE; a client asks it for a change with a
// message to the root window, and the manager drops the state when it focuses the window.
void setDemandsAttention(xcb_connection_t* connection, xcb_window_t window, bool demand)
{
    const ReplyPtr<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr));
    if (!geometry)
        return;
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = atom(connection, "_NET_WM_STATE");
    message.data.data32[0] = demand ? 1 : 0; // _NET_WM_STATE_ADD or _NET_WM_STATE_REMOVE
    message.data.data32[1] = atom(connection, "_NET_WM_STATE_DEMANDS_ATTENTION");
    message.data.data32[3] = 1; // the request comes from an ordinary application
    xcb_send_event(connection, 0, geometry->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
}

bool setX11Attention(QWidget& widget, bool on)
{
    xcb_connection_t* connection = x11Connection();
    if (!connection)
        return false;
    const auto window = xcb_window_t(widget.winId());
    setUrgencyHint(connection, window, on);
    setDemandsAttention(connection, window, on);
    xcb_flush(connection);
    return true;
}

#else

bool setX11Attention(QWidget&, bool)
{
    return false;
}

#endif

} // namespace

WindowAttention::WindowAttention(QWidget* window) : QObject(window), m_window(window)
{
    window->installEventFilter(this);
}

void WindowAttention::request()
{
    if (!m_window || !m_window->isVisible() || m_window->isActiveWindow())
        return;
    m_requested = true;
    if (!setX11Attention(*m_window, true))
        QApplication::alert(m_window);
}

void WindowAttention::clear()
{
    if (!m_requested || !m_window)
        return;
    m_requested = false;
    setX11Attention(*m_window, false);
}

bool WindowAttention::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window && event->type() == QEvent::WindowActivate)
        clear();
    return QObject::eventFilter(watched, event);
}
