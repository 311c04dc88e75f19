#include "platform/windowframe.h"

#include <QWidget>
#include <QWindow>

QMargins frameBeforeShowing(QWidget& window)
{
    // Windows derives the frame from the window's style as it creates the native window.
    window.winId();
    return window.windowHandle() ? window.windowHandle()->frameMargins() : QMargins();
}
