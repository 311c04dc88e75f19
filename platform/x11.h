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
#include <cstdlib>
#include <memory>
#include <vector>
#include <xcb/xcb.h>

namespace x11 {

// Qt's connection to the X server; null when the program does not run on X11.
xcb_connection_t* connection();

// Whether an X server answers on the display (as DISPLAY names one; empty for DISPLAY
// itself): asked before Qt connects, which aborts the program where none does.
bool displayAnswers(const QByteArray& displayName);

// A text property of the display's first root window (type STRING), as it is; empty
// where there is none. Asked on a connection of its own, before Qt connects.
QByteArray rootWindowText(const QByteArray& displayName, const char* property);

// xcb hands out its replies in malloc'ed memory.
struct FreeReply
{
    void operator()(void* reply) const { std::free(reply); }
};
template <typename Reply> using ReplyPtr = std::unique_ptr<Reply, FreeReply>;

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
