/*
 * Connects a TcpConnector to the log and the desktop. The constructor installs the handlers, Start
 * names the server and switches the connector on, and what happens afterwards comes back through
 * those handlers: text as a message block with a beep, an error as a box, a failure as one log
 * line.
 */
#include "chat/clientrole.h"

#include "chat/cp936.h"
#include "chat/desktop.h"
#include "chat/entries.h"
#include "chat/orderedlog.h"
#include "chat/systemerror.h"
#include "chat/timestamp.h"

ClientRole::ClientRole(OrderedLog& log, Desktop& desktop, const Timestamps& timestamps)
    : tcpClient(desktop), m_log(log), m_desktop(desktop), m_timestamps(timestamps)
{
    tcpClient.onRead = [this](TcpConnection& s) { tcpClientRead(s); };
    tcpClient.onError = [this](int& code) { tcpClientError(code); };
    tcpClient.onFailed = [this](const ConnectFailure& failure) { tcpClientFailed(failure); };
    tcpClient.mayReceive = [this] { return m_log.mayTakeMore(); };
}

void ClientRole::Start(const QString& sServer, qint32 iPort)
{
    // Host and port change only while the connector is switched off, so a repeated Start connects
    // with the new pair.
    tcpClient.setActive(false);
    tcpClient.setHost(sServer);
    tcpClient.setPort(iPort);
    tcpClient.setActive(true);
}

void ClientRole::tcpClientRead(TcpConnection& Socket)
{
    const QByteArray T = m_timestamps.TimestampText();
    MessageBlock block;
    block.header = entries::receivedByClientHeader(T);
    block.sender = entries::theServer();
    // TCP keeps no message boundaries: one text sent by the server may arrive as several blocks,
    // or two texts as one.
    block.body = Socket.receiveText();
    m_log.AppendMessageBlock(block);
    m_log.beep();
}

void ClientRole::tcpClientError(int& ErrorCode)
{
    // The code is left as it came, so the socket layer's own error follows this box.
    Q_UNUSED(ErrorCode);
    m_desktop.showNotice(QStringLiteral("连接服务端失败，可能是与服务端通讯端口不一致或是服务端不在线"));
}

void ClientRole::tcpClientFailed(const ConnectFailure& failure)
{
    const QByteArray address = failure.address.isNull() ? QByteArray() : failure.address.toString().toLatin1();
    m_log.AppendEntry(entries::cannotConnect(cp936::encode(failure.host), address, failure.port, connectCauseOf(failure.lookup, failure.code)),
                      EntryOrigin::Program);
}
