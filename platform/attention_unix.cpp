#include "platform/attention.h"

#include "platform/x11.h"

#include <QWidget>

#ifdef VEXLO_X11
#include <algorithm>
#include <array>
#include <cstring>

// On X11 both are set: the ICCCM urgency hint, which many task bars read, and the window
// manager's demands-attention state. Every request is sent without waiting for the X
// server: one that has stopped answering must not hold the window. The hint is a field
// of WM_HINTS, which Qt writes too, so it is read first and written back with only our
// bit changed, once the reply has come.
namespace {

class X11Attention : public WindowAttention::Native
{
public:
    X11Attention(xcb_connection_t* connection, QObject* parent)
        : m_connection(connection), m_replies(connection, parent)
    {
        // Asked for once, long before the first message can arrive.
        const auto ask = [this](const char* name, xcb_atom_t& atom) {
            const unsigned int sequence =
                xcb_intern_atom(m_connection, 0, static_cast<quint16>(std::strlen(name)), name).sequence;
            m_replies.whenReplied(sequence, [&atom](x11::ReplyPtr<void> reply) {
                if (reply)
                    atom = static_cast<xcb_intern_atom_reply_t*>(reply.get())->atom;
            });
        };
        ask("_NET_WM_STATE", m_wmState);
        ask("_NET_WM_STATE_DEMANDS_ATTENTION", m_demandsAttention);
    }

    void update(QWidget& widget, std::function<bool()> wanted) override
    {
        const auto window = xcb_window_t(widget.winId());
        constexpr quint32 maxValues = 9; // the fields of WM_HINTS
        const unsigned int sequence =
            xcb_get_property(m_connection, 0, window, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 0, maxValues).sequence;
        m_replies.whenReplied(sequence, [this, window, wanted = std::move(wanted)](x11::ReplyPtr<void> reply) {
            const bool on = wanted();
            if (reply)
                setUrgencyHint(window, *static_cast<xcb_get_property_reply_t*>(reply.get()), on);
            setDemandsAttention(window, on);
            xcb_flush(m_connection);
        });
    }

private:
    // ICCCM: bit 8 of the flags of WM_HINTS is the urgency hint. It is the client's to set
    // and to clear; task bars and window managers show it for as long as it is set. The
    // other fields are Qt's and stay as they are.
    void setUrgencyHint(xcb_window_t window, xcb_get_property_reply_t& current, bool urgent)
    {
        constexpr quint32 urgencyHint = 1u << 8;
        std::array<quint32, 9> hints{};
        const bool has = current.type == XCB_ATOM_WM_HINTS && current.format == 32;
        if (has) {
            const auto* values = static_cast<const quint32*>(xcb_get_property_value(&current));
            std::copy_n(values, std::min<std::size_t>(current.value_len, hints.size()), hints.begin());
        }
        const quint32 flags = urgent ? hints[0] | urgencyHint : hints[0] & ~urgencyHint;
        if (has && flags == hints[0])
            return;
        hints[0] = flags;
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32,
                            quint32(hints.size()), hints.data());
    }

    // EWMH: the window manager keeps _NET_WM_STATE; a client asks it for a change, and the
    // manager drops the state when it focuses the window. The request goes to the root
    // window of the screen, which Qt's one screen is.
    void setDemandsAttention(xcb_window_t window, bool demand)
    {
        if (m_wmState == XCB_ATOM_NONE || m_demandsAttention == XCB_ATOM_NONE)
            return;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = m_wmState;
        message.data.data32[0] = demand ? 1u : 0u; // _NET_WM_STATE_ADD or _NET_WM_STATE_REMOVE
        message.data.data32[1] = m_demandsAttention;
        message.data.data32[3] = 1; // the request comes from an ordinary application
        xcb_send_event(m_connection, 0, screen->root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                       reinterpret_cast<const char*>(&message));
    }

    xcb_connection_t* const m_connection;
    x11::PendingReplies m_replies;
    xcb_atom_t m_wmState = XCB_ATOM_NONE;
    xcb_atom_t m_demandsAttention = XCB_ATOM_NONE;
};

} // namespace
#endif

std::unique_ptr<WindowAttention::Native> WindowAttention::Native::make(QObject* parent)
{
#ifdef VEXLO_X11
    if (xcb_connection_t* connection = x11::connection())
        return std::make_unique<X11Attention>(connection, parent);
#else
    Q_UNUSED(parent);
#endif
    return nullptr;
}

