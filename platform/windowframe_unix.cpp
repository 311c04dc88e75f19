#include "platform/windowframe.h"

#include "platform/x11.h"

#include <QWidget>
#include <QWindow>

#ifdef VEXLO_X11
#include <algorithm>
#include <chrono>
#include <thread>

namespace {

// An X11 window manager decorates a window only when it is mapped, and only then do Qt
// and the window know the frame. Window managers that follow the EWMH announce the frame
// they will give a window on request (_NET_REQUEST_FRAME_EXTENTS), by setting the
// window's _NET_FRAME_EXTENTS, so a window can be placed by its outer size before it
// appears. openbox answers within a few milliseconds; a window manager that stays
// silent costs at most this long, once per window.
constexpr std::chrono::milliseconds frameRequestTimeout{200};

QMargins x11FrameExtents(xcb_connection_t* connection, xcb_window_t window)
{
    const xcb_window_t root = x11::rootOf(connection, window);
    if (root == XCB_WINDOW_NONE)
        return {};
    const xcb_atom_t supportingWmCheck = x11::atom(connection, "_NET_SUPPORTING_WM_CHECK");
    const xcb_atom_t requestFrameExtents = x11::atom(connection, "_NET_REQUEST_FRAME_EXTENTS");
    const xcb_atom_t frameExtents = x11::atom(connection, "_NET_FRAME_EXTENTS");

    // Without a window manager there is no frame, and nobody to wait for. A running one
    // names its check window on the root window, and the check window names itself; a
    // window manager that has gone leaves the root's property naming a window that is gone.
    const std::vector<quint32> check =
        x11::property32(connection, root, supportingWmCheck, XCB_ATOM_WINDOW, 1);
    if (check.size() != 1 ||
        x11::property32(connection, check[0], supportingWmCheck, XCB_ATOM_WINDOW, 1) != check)
        return {};
    const std::vector<quint32> supported =
        x11::property32(connection, root, x11::atom(connection, "_NET_SUPPORTED"), XCB_ATOM_ATOM, 4096);
    if (std::find(supported.begin(), supported.end(), requestFrameExtents) == supported.end())
        return {};

    // An answer left from an earlier mapping would be stale: the window manager may
    // have reset it when it let the window go.
    xcb_delete_property(connection, window, frameExtents);
    x11::askWindowManager(connection, window, requestFrameExtents, {});
    xcb_flush(connection);

    // Qt's own thread takes the connection's events, so the answer is polled for rather
    // than awaited as a PropertyNotify.
    const auto deadline = std::chrono::steady_clock::now() + frameRequestTimeout;
    for (;;) {
        const std::vector<quint32> extents =
            x11::property32(connection, window, frameExtents, XCB_ATOM_CARDINAL, 4);
        if (extents.size() == 4) {
            const auto side = [&](int i) { return static_cast<int>(std::min<quint32>(extents[i], 0xffff)); };
            return {side(0), side(2), side(1), side(3)}; // left, right, top, bottom on the wire
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace
#endif

QMargins frameBeforeShowing(QWidget& window)
{
    // Asking for the native window creates it, still hidden, if it does not exist yet.
    const WId id = window.winId();
#ifdef VEXLO_X11
    if (xcb_connection_t* connection = x11::connection())
        return x11FrameExtents(connection, static_cast<xcb_window_t>(id));
#else
    Q_UNUSED(id)
#endif
    // Elsewhere the platform derives the frame from the window's style when it creates
    // the native window.
    return window.windowHandle() ? window.windowHandle()->frameMargins() : QMargins();
}
