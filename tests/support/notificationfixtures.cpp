/*
 * Builds the bubbles, peer messages and window pair that the notification tests share; show() must
 * come before other(), and reset() leaves nothing for other() to return.
 */
#include "support/notificationfixtures.h"

#include "ui/frmmain.h"

#include <QApplication>
#include <QTest>

namespace notificationfixtures {

Bubble bubble(const QString& summary, const QString& body)
{
    return {summary, body, QStringLiteral("im.received")};
}

MessageBlock peerMessage(const QByteArray& body, const QByteArray& sender, const QByteArray& address)
{
    MessageBlock block(QByteArrayLiteral("[3/7/03 5:04:09 pm] 从 ") + sender + " 发来消息:", body);
    block.sender = sender;
    block.senderAddress = address;
    return block;
}

bool activate(QWidget& window)
{
    window.activateWindow();
    QApplication::setActiveWindow(&window);
    return QTest::qWaitForWindowActive(&window);
}

// Defined here, where TfrmMain is a complete type: the header only declares it, and unique_ptr
// needs the whole type to delete it.
WindowBehindAnother::WindowBehindAnother() = default;
WindowBehindAnother::~WindowBehindAnother() = default;

TfrmMain& WindowBehindAnother::show(Desktop& desktop, Timestamps& timestamps)
{
    m_settings = LoginSettings();
    m_settings.bConfirmed = true;
    m_settings.iPort = 0;
    m_window = std::make_unique<TfrmMain>(m_settings, desktop, timestamps);
    m_window->show();
    m_other = std::make_unique<QWidget>();
    m_other->show();
    // QVERIFY returns without a value, which show() cannot do, so it sits in a lambda; after a
    // failure show() still returns the window.
    [&] { QVERIFY(activate(*m_other)); }();
    return *m_window;
}

void WindowBehindAnother::reset()
{
    m_window.reset();
    m_other.reset();
}

} // namespace notificationfixtures
