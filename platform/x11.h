#pragma once

// The few things the windows ask of an X11 window manager themselves, where Qt has no
// call for them: small xcb helpers on the connection Qt already holds. They exist only
// in builds with xcb (then VEXLO_X11 is defined); at run time x11::connection() tells
// whether the program runs on X11 at all (it may run on Wayland, or offscreen).

#include <QtGlobal>

#ifdef VEXLO_WITH_XCB
#include <QtGui/qtguiglobal.h>
#if QT_CONFIG(xcb)
#define VEXLO_X11 1
#endif
#endif

#ifdef VEXLO_X11
#include <QByteArray>
#include <QDeadlineTimer>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <vector>
#include <xcb/xcb.h>

namespace x11 {

// Qt's connection to the X server; null when the program does not run on X11.
xcb_connection_t* connection();

// What the X server on a display (as DISPLAY names one; empty for DISPLAY itself) said
// when it was asked, before Qt connects: Qt aborts the program where none answers, and
// waits for ever for one that takes the connection and never answers it.
struct DisplayProbe
{
    enum class Result
    {
        Answered,
        Unreachable, // nothing takes connections there, or it refused ours
        Silent,      // no answer in time: the server is stopped or hangs
    };
    Result result = Result::Silent;
    // The root window's AT_SPI_BUS, where the accessibility bus's launcher puts the
    // bus's address; empty where there is none.
    QByteArray accessibilityBus;
};

// Asks on a connection of its own, from a thread of its own, until `deadline`, or until
// `giveUp` says nobody wants the answer any more.
DisplayProbe probeDisplay(const QByteArray& displayName, QDeadlineTimer deadline,
                          const std::function<bool()>& giveUp);

// xcb hands out its replies in malloc'ed memory.
struct FreeReply
{
    void operator()(void* reply) const { std::free(reply); }
};
template <typename Reply> using ReplyPtr = std::unique_ptr<Reply, FreeReply>;

// Replies to requests on Qt's connection, taken once they have come instead of waited
// for: the X server may stop answering, and the UI thread must not wait for it. The
// event loop looks for them every few milliseconds while any is on its way.
class PendingReplies : public QObject
{
public:
    PendingReplies(xcb_connection_t* connection, QObject* parent);
    ~PendingReplies() override;

    // `done` gets the reply to the request `sequence` (a cookie's), or null when the
    // request failed or no reply came within `timeout`; the replies to the requests
    // asked for one after the other come in that order.
    void whenReplied(unsigned int sequence, std::function<void(ReplyPtr<void> reply)> done,
                     std::chrono::milliseconds timeout = std::chrono::seconds(2));

private:
    void collect();

    struct Awaited
    {
        unsigned int sequence;
        QDeadlineTimer deadline;
        std::function<void(ReplyPtr<void>)> done;
    };
    xcb_connection_t* const m_connection;
    std::deque<Awaited> m_awaited;
    QTimer m_looks;
};

// Whether the X server still answers a request on Qt's connection before `deadline`.
// Asked at the end, where taking the windows down would wait for a server that has
// stopped answering.
bool answers(xcb_connection_t* connection, QDeadlineTimer deadline);

// Asks the X server for an atom (a round trip: only where waiting is allowed).
xcb_atom_t atom(xcb_connection_t* connection, const char* name);

// A window's property as 32-bit values; empty when the window or the property does not
// exist, or the property has another type.
std::vector<quint32> property32(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property,
                                xcb_atom_t type, quint32 maxValues);

// The root window of the screen the window is on; none when the window is gone.
xcb_window_t rootOf(xcb_connection_t* connection, xcb_window_t window);

// Sends a request about a window to the window manager: a client message to the root
// window, as the EWMH asks.
void askWindowManager(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t request,
                      std::initializer_list<quint32> data);

} // namespace x11
#endif
