#include "platform/application.h"

#include <QKeyEvent>

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {}

Application::~Application() = default;

bool Application::notify(QObject* receiver, QEvent* event)
{
    // Only a key straight from the window system; the key handed on later is sent
    // again from here, no longer spontaneous, and goes its way.
    if (event->spontaneous() && (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) &&
        m_screenReaderKeys.hold(receiver, *static_cast<QKeyEvent*>(event)))
        return true;
    return QApplication::notify(receiver, event);
}
