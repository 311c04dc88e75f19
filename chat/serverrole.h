#pragma once

#include "chat/socketlayer.h"

#include <QPointer>

class ChatLog;
class Desktop;
class Timestamps;

// Who the server is talking to.
struct PeerState
{
    bool bPeerOnline = false;           // a client is admitted
    QPointer<TcpConnection> peerSocket; // that client's connection, while bPeerOnline
};

// The server role: listens on the chosen port and admits one client at a time. A
// client that connects while another is admitted gets the refusal text and is
// disconnected at once. Every arrival, departure and message goes into the log with
// a beep.
class ServerRole
{
public:
    ServerRole(ChatLog& log, Desktop& desktop, const Timestamps& timestamps);

    // Starts listening on the low 16 bits of iPort and logs that the server runs.
    // Raises SocketError when the port cannot be listened on; nothing is logged then.
    void Start(qint32 iPort);

    const PeerState& peer() const { return m_peer; }
    TcpListener tcpServer;

    // Told each time bPeerOnline is set, with its new value: whether a client is admitted.
    std::function<void(bool bPeerOnline)> onPeerOnlineChanged;

private:
    void tcpServerClientConnect(TcpConnection& Socket);
    void tcpServerClientRead(TcpConnection& Socket);
    void tcpServerClientDisconnect(TcpConnection& Socket);
    void setPeerOnline(bool online);

    ChatLog& m_log;
    Desktop& m_desktop;
    const Timestamps& m_timestamps;
    PeerState m_peer;
};
