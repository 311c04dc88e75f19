/*
 * Runs one chat as either server or client, as the settings choose, and sends the user's text over
 * that role's connection. Both roles and the session itself write to the same log.
 */
#include "chat/chatsession.h"

#include "chat/entries.h"
#include "chat/loginsettings.h"
#include "chat/timestamp.h"

ChatSession::ChatSession(const LoginSettings& settings, ChatLog& log, Desktop& desktop,
                         const Timestamps& timestamps)
    : m_log(log, desktop), server(m_log, desktop, timestamps), client(m_log, desktop, timestamps),
      m_settings(settings), m_timestamps(timestamps)
{
}

void ChatSession::StartRole()
{
    if (m_settings.bClientMode)
        client.Start(m_settings.sServer, m_settings.iPort);
    else
        server.Start(m_settings.iPort);
}

bool ChatSession::Send(const QByteArray& text)
{
    TcpConnection* connection = nullptr;
    if (m_settings.bClientMode) {
        connection = client.tcpClient.connection();
        if (!connection) {
            m_log.AppendEntry(entries::notConnectedToServer(), EntryOrigin::Program);
            return false;
        }
    } else {
        const PeerState& peer = server.peer();
        // The socket pointer is tested before isOpen() is called on it; a peer marked online may
        // still have a closed socket.
        if (!peer.bPeerOnline || !peer.peerSocket || !peer.peerSocket->isOpen()) {
            m_log.AppendEntry(entries::noClientOnline(), EntryOrigin::Program);
            return false;
        }
        connection = peer.peerSocket;
    }
    // The message is logged only past the checks above, so a refused send leaves just the status
    // line.
    connection->sendText(text);
    m_log.AppendMessageBlock(
        {entries::ownMessageHeader(m_timestamps.TimestampText()), text, MessageAuthor::User});
    return true;
}

void ChatSession::Close()
{
    // Both ends are switched off, whichever role was started.
    server.tcpServer.setActive(false);
    client.tcpClient.setActive(false);
}
