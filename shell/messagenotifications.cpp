#include "shell/messagenotifications.h"

#include "chat/chatlog.h"
#include "chat/cp936.h"
#include "platform/bubbletext.h"
#include "platform/desktopservices.h"
#include "ui/frmmain.h"

#include <QApplication>
#include <QEvent>

namespace {

// About as much as a bubble shows of a line.
constexpr qsizetype kBubbleCharacters = 100;
// Enough bytes of a message for that many characters, whatever is dropped on the way:
// a long message is not decoded whole for its first words.
constexpr qsizetype kPreviewBytes = 4096;

QString senderName(const MessageBlock& block)
{
    const QByteArray& name = block.sender.isEmpty() ? block.senderAddress : block.sender;
    return bubbleLine(cp936::decode(name), kBubbleCharacters);
}

// The message as the log shows it: the log ends an entry at a zero byte.
QString firstWords(const QByteArray& body)
{
    QByteArrayView shown(body);
    if (const qsizetype zero = shown.indexOf('\0'); zero >= 0)
        shown = shown.first(zero);
    if (shown.size() > kPreviewBytes) {
        shown = shown.first(kPreviewBytes);
        shown = shown.first(cp936::wholeCharacterLength(shown));
    }
    return bubbleLine(cp936::decode(shown), kBubbleCharacters);
}

} // namespace

Bubble unseenMessagesBubble(const MessageBlock& latest, int unread, NotifyMode mode)
{
    Bubble bubble;
    bubble.category = QStringLiteral("im.received");
    const QString name = senderName(latest);
    if (name.isEmpty()) {
        bubble.summary =
            unread > 1 ? QStringLiteral("收到 %1 条消息").arg(unread) : QStringLiteral("收到消息");
    } else {
        bubble.summary = unread > 1 ? QStringLiteral("从 %1 发来 %2 条消息").arg(name).arg(unread)
                                    : QStringLiteral("从 %1 发来消息").arg(name);
    }
    if (mode == NotifyMode::Preview)
        bubble.body = firstWords(latest.body);
    return bubble;
}

MessageNotifications::MessageNotifications(TfrmMain& window, NotifyMode mode, NotificationSource source,
                                           const QString& busAddress)
    : m_window(window), m_mode(mode), m_notifications(std::move(source), busAddress)
{
    connect(&window.chatLog(), &ChatLogView::messageShown, this, &MessageNotifications::messageShown);
    connect(&m_notifications, &DesktopNotifications::activated, this,
            &MessageNotifications::bringWindowForward);
    // A bubble that outlives the window would offer a conversation that has ended.
    connect(&window, &TfrmMain::closed, this, &MessageNotifications::allSeen);
    window.installEventFilter(this);
}

void MessageNotifications::messageShown(const MessageBlock& block)
{
    if (block.author != MessageAuthor::Peer)
        return;
    if (!m_window.isVisible() || m_window.isActiveWindow())
        return;
    // The count is of one sender's messages: a server's next client starts anew.
    const QByteArray key = block.sender + '\0' + block.senderAddress;
    if (key != m_senderKey) {
        m_senderKey = key;
        m_unread = 0;
    }
    ++m_unread;
    m_notifications.show(unseenMessagesBubble(block, m_unread, m_mode));
}

void MessageNotifications::allSeen()
{
    if (m_unread == 0)
        return;
    m_unread = 0;
    m_senderKey.clear();
    m_notifications.close();
}

void MessageNotifications::bringWindowForward()
{
    if (!m_window.isVisible())
        return;
    if (m_window.isMinimized())
        m_window.setWindowState(m_window.windowState() & ~Qt::WindowMinimized);
    m_window.raise();
    m_window.activateWindow();
    // Given now, the focus takes effect when the window becomes active.
    m_window.memSend->setFocus(Qt::OtherFocusReason);
    // A box that the window waits for stays in front of it, and answers first.
    if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != &m_window) {
        modal->raise();
        modal->activateWindow();
    }
}

bool MessageNotifications::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == &m_window && event->type() == QEvent::WindowActivate)
        allSeen();
    return QObject::eventFilter(watched, event);
}

std::unique_ptr<MessageNotifications> notifyWhileUnseen(TfrmMain& window, NotifyMode mode,
                                                        const QString& busAddress)
{
    if (mode == NotifyMode::Off)
        return nullptr;
    // The package installs the icon under the desktop entry's name (packaging/).
    const QString entry = QGuiApplication::desktopFileName();
    return std::make_unique<MessageNotifications>(
        window, mode, NotificationSource{applicationTitle(), entry, entry, QStringLiteral("打开聊天窗口")},
        busAddress);
}
