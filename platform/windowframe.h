#pragma once

#include <QMargins>

class QWidget;

// The frame and title bar that the window system puts around a top-level window, known
// before the window is first shown, so that a window can be placed by its outer size.
// Zero where there are none, or where they cannot be learnt in time: the window is then
// placed by its client area. On X11 the window manager is asked (platform/x11.h);
// elsewhere the platform derives the frame from the window's style when it creates the
// native window, which this does if it does not exist yet.
QMargins frameBeforeShowing(QWidget& window);
