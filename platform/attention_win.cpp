#include "platform/attention.h"

// QApplication::alert flashes the task bar button (FlashWindowEx) until the window is
// activated: the platform's own way.
std::unique_ptr<WindowAttention::Native> WindowAttention::Native::make(QObject*)
{
    return nullptr;
}
