/*
 * Asks for attention through the native way where there is one, else through QApplication::alert,
 * and withdraws the native request once the window is activated.
 */
#include "platform/attention.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

WindowAttention::WindowAttention(QWidget* window) : QObject(window), m_window(window)
{
    window->installEventFilter(this);
    m_native = Native::make(this);
}

WindowAttention::~WindowAttention() = default;

void WindowAttention::request()
{
    if (!m_window || !m_window->isVisible() || m_window->isActiveWindow())
        return;
    m_requested = true;
    if (!update())
        QApplication::alert(m_window);
}

void WindowAttention::clear()
{
    if (!m_requested || !m_window)
        return;
    m_requested = false;
    update();
}

bool WindowAttention::update()
{
    if (!m_native)
        return false;
    // The callback may run later, when the request has been cleared or this object is gone, so it
    // reads the flag then, through a guarded pointer.
    m_native->update(*m_window, [self = QPointer(this)] { return self && self->m_requested; });
    return true;
}

bool WindowAttention::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window && event->type() == QEvent::WindowActivate)
        clear();
    return QObject::eventFilter(watched, event);
}
