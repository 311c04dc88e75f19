#include "platform/windowplacement.h"

#include "platform/windowframe.h"

#include <QGuiApplication>
#include <QMargins>
#include <QScreen>
#include <QWidget>


namespace {

// On Wayland the compositor alone places windows; a program's positions are ignored.
bool compositorPlacesWindows()
{
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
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
    const QMargins frame = frameBeforeShowing(window);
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
    moveFrameTo(window, outerTopLeft, frameBeforeShowing(window));
}
