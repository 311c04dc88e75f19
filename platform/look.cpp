#include "platform/look.h"

#include <QGuiApplication>
#include <QLabel>
#include <QMargins>
#include <QScreen>
#include <QStringList>
#include <QWidget>
#include <QWindow>

#ifdef VEXLO_WITH_XCB
#include <QtGui/qguiapplication_platform.h>
#if QT_CONFIG(xcb)
#define VEXLO_ASK_X11_WINDOW_MANAGER 1
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>
#include <xcb/xcb.h>
#endif
#endif

namespace {

QFont cjkFont(const QStringList& families, int pixelSize)
{
    QFont font;
    font.setFamilies(families);
    font.setPixelSize(pixelSize);
    return font;
}

} // namespace

QFont songFont(int pixelSize)
{
    // The free Ming faces come first: fontconfig answers a request for a missing
    // "SimSun" with whatever CJK face it likes best, often a Hei face.
    return cjkFont({QStringLiteral("AR PL UMing CN"), QStringLiteral("AR PL UMing TW"),
                    QStringLiteral("SimSun"), QStringLiteral("宋体"), QStringLiteral("Noto Serif CJK SC"),
                    QStringLiteral("WenQuanYi Zen Hei")},
                   pixelSize);
}

QFont heiFont(int pixelSize)
{
    return cjkFont({QStringLiteral("WenQuanYi Zen Hei"), QStringLiteral("SimHei"), QStringLiteral("黑体"),
                    QStringLiteral("Noto Sans CJK SC"), QStringLiteral("AR PL UMing CN")},
                   pixelSize);
}

QLabel* makeLabel(const QString& text, QPoint at, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->move(at);
    label->adjustSize();
    return label;
}

QLabel* makeTitleLabel(QPoint at, QWidget* parent)
{
    QLabel* label = makeLabel(QStringLiteral("Vexlo在线聊天 2003"), at, parent);
    label->setFont(heiFont(32));
    QPalette red = label->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    label->setPalette(red);
    label->adjustSize();
    return label;
}

void describeForAccessibility(QWidget* control, const QString& name, const QString& description)
{
    control->setAccessibleName(name);
    control->setAccessibleDescription(description);
}

namespace {

#ifdef VEXLO_ASK_X11_WINDOW_MANAGER
// An X11 window manager decorates a window only when it is mapped, and only then do Qt
// and the window know the frame. Window managers that follow the EWMH announce the frame
// they will give a window on request (_NET_REQUEST_FRAME_EXTENTS), by setting the
// window's _NET_FRAME_EXTENTS, so a window can be placed by its outer size before it
// appears. openbox answers within a few milliseconds; a window manager that stays
// silent costs at most this long, once per window.
constexpr std::chrono::milliseconds frameRequestTimeout{200};

struct FreeReply
{
    void operator()(void* reply) const { std::free(reply); }
};
template <typename Reply> using XcbReply = std::unique_ptr<Reply, FreeReply>;

// A property's 32-bit values; empty if the window or the property does not exist.
std::vector<quint32> property32(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property,
                                xcb_atom_t type, quint32 maxValues)
{
    xcb_generic_error_t* error = nullptr;
    const XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, property, type, 0, maxValues), &error));
    std::free(error);
    if (!reply || reply->type != type || reply->format != 32)
        return {};
    const auto* values = static_cast<const quint32*>(xcb_get_property_value(reply.get()));
    return {values, values + reply->value_len};
}

QMargins x11FrameExtents(xcb_connection_t* connection, xcb_window_t window)
{
    enum
    {
        SupportingWmCheck,
        Supported,
        RequestFrameExtents,
        FrameExtents,
        AtomCount
    };
    static constexpr std::string_view names[AtomCount] = {"_NET_SUPPORTING_WM_CHECK", "_NET_SUPPORTED",
                                                          "_NET_REQUEST_FRAME_EXTENTS", "_NET_FRAME_EXTENTS"};
    xcb_intern_atom_cookie_t cookies[AtomCount];
    for (int i = 0; i < AtomCount; ++i)
        cookies[i] = xcb_intern_atom(connection, 0, static_cast<quint16>(names[i].size()), names[i].data());
    xcb_atom_t atoms[AtomCount] = {};
    for (int i = 0; i < AtomCount; ++i) {
        const XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection, cookies[i], nullptr));
        if (reply)
            atoms[i] = reply->atom;
    }
    const XcbReply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr));
    if (!tree)
        return {};
    const xcb_window_t root = tree->root;

    // Without a window manager there is no frame, and nobody to wait for. A running one
    // names its check window on the root window, and the check window names itself; a
    // window manager that has gone leaves the root's property naming a window that is gone.
    const std::vector<quint32> check =
        property32(connection, root, atoms[SupportingWmCheck], XCB_ATOM_WINDOW, 1);
    if (check.size() != 1 ||
        property32(connection, check[0], atoms[SupportingWmCheck], XCB_ATOM_WINDOW, 1) != check)
        return {};
    const std::vector<quint32> supported =
        property32(connection, root, atoms[Supported], XCB_ATOM_ATOM, 4096);
    if (std::find(supported.begin(), supported.end(), atoms[RequestFrameExtents]) == supported.end())
        return {};

    // An answer left from an earlier mapping would be stale: the window manager may
    // have reset it when it let the window go.
    xcb_delete_property(connection, window, atoms[FrameExtents]);
    xcb_client_message_event_t request{};
    request.response_type = XCB_CLIENT_MESSAGE;
    request.format = 32;
    request.window = window;
    request.type = atoms[RequestFrameExtents];
    xcb_send_event(connection, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&request));
    xcb_flush(connection);

    // Qt's own thread takes the connection's events, so the answer is polled for rather
    // than awaited as a PropertyNotify.
    const auto deadline = std::chrono::steady_clock::now() + frameRequestTimeout;
    for (;;) {
        const std::vector<quint32> extents =
            property32(connection, window, atoms[FrameExtents], XCB_ATOM_CARDINAL, 4);
        if (extents.size() == 4) {
            const auto side = [&](int i) { return static_cast<int>(std::min<quint32>(extents[i], 0xffff)); };
            return {side(0), side(2), side(1), side(3)}; // left, right, top, bottom on the wire
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
#endif

// On Wayland the compositor alone places windows; a program's positions are ignored.
bool compositorPlacesWindows()
{
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

// The frame and title bar that the window system puts around a top-level window, known
// before the window is first shown. Zero where there are none, or where they cannot be
// learnt in time: the window is then placed by its client area.
QMargins frameExtents(QWidget& window)
{
    // Asking for the native window creates it, still hidden, if it does not exist yet.
    const WId id = window.winId();
#ifdef VEXLO_ASK_X11_WINDOW_MANAGER
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>())
            return x11FrameExtents(x11->connection(), static_cast<xcb_window_t>(id));
#else
    Q_UNUSED(id)
#endif
    // Elsewhere the platform derives the frame from the window's style when it creates
    // the native window.
    return window.windowHandle() ? window.windowHandle()->frameMargins() : QMargins();
}

// Places the client area so that the frame's corner lands on the point. The client
// geometry means the same on every platform; QWidget::move() would take the point as
// the frame's corner only where Qt already knows the frame, which on X11 it does not
// before the window is mapped.
void moveFrameTo(QWidget& window, QPoint outerTopLeft, const QMargins& frame)
{
    window.setGeometry(QRect(outerTopLeft + QPoint(frame.left(), frame.top()), window.size()));
}

} // namespace

void centerOnScreen(QWidget& window)
{
    if (compositorPlacesWindows())
        return;
    const QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QMargins frame = frameExtents(window);
    const QRect area = screen->geometry();
    const QSize outer = window.size().grownBy(frame);
    const int left = qMax(0, (area.width() - outer.width()) / 2);
    const int top = qMax(0, (area.height() - outer.height()) / 2);
    moveFrameTo(window, area.topLeft() + QPoint(left, top), frame);
}

void placeFrameAt(QWidget& window, QPoint outerTopLeft)
{
    if (compositorPlacesWindows())
        return;
    moveFrameTo(window, outerTopLeft, frameExtents(window));
}
