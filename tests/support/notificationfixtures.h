#pragma once

#include "chat/chatlog.h"
#include "chat/loginsettings.h"
#include "platform/desktopnotifications.h"

#include <QByteArray>
#include <QString>
#include <QWidget>
#include <memory>

class Desktop;
class TfrmMain;
class Timestamps;

// What the tests of the desktop notifications share on both platforms (the notifier on a
// bus of the test's own on Linux, the notification area on Windows): the program's name
// as the bubbles give it, bubbles and peers' messages as the chat makes them, and a chat
// window behind another window, where an arriving message asks for a bubble.
namespace notificationfixtures {

inline const NotificationSource kSource{QStringLiteral("Vexlo在线聊天"), QStringLiteral("vexlo-chat"),
                                        QStringLiteral("vexlo-chat"), QStringLiteral("打开聊天窗口")};

Bubble bubble(const QString& summary, const QString& body = QStringLiteral("正文"));

// A message from the peer as the chat log takes it in.
MessageBlock peerMessage(const QByteArray& body, const QByteArray& sender = "pc2",
                         const QByteArray& address = "192.168.1.23");

// Makes the window the active one; whether it became so.
bool activate(QWidget& window);

// The chat window, shown as a server on a port of the system's choice, behind another
// window; both stay until `reset` or the end of the fixture.
class WindowBehindAnother
{
public:
    WindowBehindAnother();
    ~WindowBehindAnother();

    TfrmMain& show(Desktop& desktop, Timestamps& timestamps);
    QWidget& other() { return *m_other; }
    void reset();

private:
    LoginSettings m_settings;
    std::unique_ptr<TfrmMain> m_window;
    std::unique_ptr<QWidget> m_other;
};

} // namespace notificationfixtures
