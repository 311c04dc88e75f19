#include "platform/attention.h"

#include "platform/x11.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

#ifdef VEXLO_X11
#include <array>
#endif

namespace {

#ifdef VEXLO_X11

// ICCCM: bit 8 of the flags of WM_HINTS is the urgency hint. It is the client's to set
// and to clear; task bars and window managers show it for as long as it is set. The
// other fields are Qt's and stay as they are.
void setUrgencyHint(xcb_connection_t* connection, xcb_window_t window, bool urgent)
{
    constexpr quint32 urgencyHint = 1u << 8;
    std::array<quint32, 9> hints{};
    const std::vector<quint32> current =
        x11::property32(connection, window, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, quint32(hints.size()));
    std::copy_n(current.begin(), std::min(current.size(), hints.size()), hints.begin());
    const quint32 flags = urgent ? hints[0] | urgencyHint : hints[0] & ~urgencyHint;
    if (!current.empty() && flags == hints[0])
        return;
    hints[0] = flags;
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32,
                        quint32(hints.size()), hints.data());
}

// EWMH: the window manager keeps _NET_WM_STATE; a client asks it for a change, and the
// manager drops the state when it focuses the window.
void setDemandsAttention(xcb_connection_t* connection, xcb_window_t window, bool demand)
{
    x11::askWindowManager(connection, window, x11::atom(connection, "_NET_WM_STATE"),
                          {demand ? 1u : 0u, // _NET_WM_STATE_ADD or _NET_WM_STATE_REMOVE
                           x11::atom(connection, "_NET_WM_STATE_DEMANDS_ATTENTION"), 0,
                           1}); // the request comes from an ordinary application
}

bool setX11Attention(QWidget& widget, bool on)
{
    xcb_connection_t* connection = x11::connection();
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
