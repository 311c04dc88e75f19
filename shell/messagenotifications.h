#pragma once

#include "platform/desktopnotifications.h"
#include "shell/notifymode.h"

#include <QByteArray>
#include <QObject>
#include <memory>

class TfrmMain;
struct MessageBlock;

// What the bubble says of the peer's messages that arrived unseen: the summary names
// the sender as the message's header does, by the peer's address where a server's peer
// has no name, and counts the messages from the second one on; the body holds the
// first words of the latest message, as one line, in Preview mode only.
Bubble unseenMessagesBubble(const MessageBlock& latest, int unread, NotifyMode mode);

// Tells the desktop of the peer's messages that reach the chat log while the chat
// window is not the active window, at the moment the window asks for attention: one
// bubble, which each later message replaces. Activating the window takes the bubble
// down, and so does closing it; clicking the bubble brings the window forward with
// the focus in the input box.
class MessageNotifications : public QObject
{
    Q_OBJECT

public:
    // `mode` is Preview or Sender. `busAddress` names a bus to use instead of the
    // session bus.
    MessageNotifications(TfrmMain& window, NotifyMode mode, NotificationSource source,
                         const QString& busAddress = QString());

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void messageShown(const MessageBlock& block);
    void bringWindowForward();
    void allSeen();

    TfrmMain& m_window;
    const NotifyMode m_mode;
    DesktopNotifications m_notifications;
    int m_unread = 0;       // messages since the window was last active
    QByteArray m_senderKey; // whom they came from
};

// The notifications of the program's chat window, as this program (its name, icon and
// desktop entry); none at all when `mode` is Off, which then never touches the bus.
std::unique_ptr<MessageNotifications> notifyWhileUnseen(TfrmMain& window, NotifyMode mode,
                                                        const QString& busAddress = QString());
