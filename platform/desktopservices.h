#pragma once

#include "chat/desktop.h"

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <functional>

class QWidget;
class WindowAttention;

// The application title: the caption of every message box and the name people see
// for the program as a whole.
QString applicationTitle();
void setApplicationTitle(const QString& title);

// Opens `folder` (the file system's bytes, see platform/filenames.h) in the desktop's
// file manager. The opener (xdg-open) is started on its own, so nothing waits for it,
// in the environment the user had (platform/userenvironment.h); returns false when it
// could not be started.
bool showFolder(const QByteArray& folder);
// While set, tests are told which folder would be opened, and no file manager starts.
void setFolderShower(std::function<bool(const QByteArray& folder)> shower);

// The desktop as the chat uses it: the system's alert sound, the default error display
// and the plain notice box.
class DesktopServices : public Desktop
{
public:
    // The alert sound, and, while the attention window is not the active window, a
    // request for the user's attention to it that lasts until it is activated: with
    // the sound off, the highlighted task bar entry still shows that something arrived.
    void beep() override;
    // The default error display: the message with its closing full stop, the error
    // icon, the application title as caption. Any mouse grab is released first, so
    // the box can be answered.
    void showError(const QString& message) override;
    void showNotice(const QString& text) override;

    // Tests count beeps instead of hearing them.
    void setBeepHook(std::function<void()> hook) { m_beepHook = std::move(hook); }

    // The window whose log the beeping entries go to.
    void setAttentionWindow(QWidget* window);

private:
    std::function<void()> m_beepHook;
    QPointer<WindowAttention> m_attention;
};
