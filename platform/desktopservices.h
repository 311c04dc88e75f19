#pragma once

#include "chat/desktop.h"

#include <QString>
#include <functional>

// The application title: the caption of every message box and the name people see
// for the program as a whole.
QString applicationTitle();
void setApplicationTitle(const QString& title);

// The desktop as the chat uses it: the system's alert sound, the default error display
// and the plain notice box.
class DesktopServices : public Desktop
{
public:
    void beep() override;
    // The default error display: the message with its closing full stop, the error
    // icon, the application title as caption. Any mouse grab is released first, so
    // the box can be answered.
    void showError(const QString& message) override;
    void showNotice(const QString& text) override;

    // Tests count beeps instead of hearing them.
    void setBeepHook(std::function<void()> hook) { m_beepHook = std::move(hook); }

private:
    std::function<void()> m_beepHook;
};
