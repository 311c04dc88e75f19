#include "chat/serverrole.h"

#include "chat/chatlog.h"
#include "chat/desktop.h"
#include "chat/entries.h"
#include "chat/timestamp.h"

ServerRole::ServerRole(ChatLog& log, Desktop& desktop, const Timestamps& timestamps)
    : tcpServer(desktop), m_log(log), m_desktop(desktop), m_timestamps(timestamps)
{
    tcpServer.onClientConnect = [this](TcpConnection& s) { tcpServerClientConnect(s); };
    tcpServer.onClientRead = [this](TcpConnection& s) { tcpServerClientRead(s); };
    tcpServer.onClientDisconnect = [this](TcpConnection& s) { tcpServerClientDisconnect(s); };
}

void ServerRole::Start(qint32 iPort)
{
    tcpServer.setActive(false);
    tcpServer.setPort(iPort);
    tcpServer.setActive(true);
    m_log.AppendEntry(entries::serverStarted(), EntryOrigin::Program);
}

void ServerRole::tcpServerClientConnect(TcpConnection& Socket)
{
    if (m_peer.bPeerOnline) {
        Socket.sendText(entries::refusalText());
        const QByteArray host = Socket.remoteHost();
        const QByteArray address = Socket.remoteAddress();
        m_log.AppendEntry(entries::clientRefused(host, address), EntryOrigin::Program);
        Socket.close(); // logs the refused client's departure, with its beep
        setPeerOnline(true);
    } else {
        m_peer.peerSocket = &Socket;
        setPeerOnline(true);
        const QByteArray host = Socket.remoteHost();
        const QByteArray address = Socket.remoteAddress();
        m_log.AppendEntry(entries::clientAdmitted(host, address), EntryOrigin::Program);
    }
    m_desktop.beep();
}

void ServerRole::tcpServerClientRead(TcpConnection& Socket)
{
    const QByteArray T = m_timestamps.TimestampText();
    const QByteArray host = Socket.remoteHost();
    appendMessageBlock(m_log, entries::receivedByServerHeader(T, host), Socket.receiveText());
    m_desktop.beep();
}

void ServerRole::tcpServerClientDisconnect(TcpConnection& Socket)
{
    setPeerOnline(false);
    const QByteArray host = Socket.remoteHost();
    const QByteArray address = Socket.remoteAddress();
    m_log.AppendEntry(entries::clientGone(host, address), EntryOrigin::Program);
    m_desktop.beep();
}

void ServerRole::setPeerOnline(bool online)
{
    m_peer.bPeerOnline = online;
    if (onPeerOnlineChanged)
        onPeerOnlineChanged(online);
}
