#include "platform/attention.h"

// QApplication::alert is the platform's own way: Qt 6.4 calls FlashWindowEx with
// FLASHW_TRAY (qwindowswindow.cpp), which flashes the task bar button a few times and
// leaves it highlighted until the window is activated, when Windows itself takes the
// highlight away: there is nothing of ours to clear.
std::unique_ptr<WindowAttention::Native> WindowAttention::Native::make(QObject*)
{
    return nullptr;
}
