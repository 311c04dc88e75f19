#pragma once

#include "chat/socketlayer.h"

#include <QObject>
#include <QPointer>

class Desktop;
class OrderedLog;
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
// a beep, in the order in which they happen; the peer's name in those entries is
// looked up once for each connection, without the window waiting for it.
class ServerRole : public QObject
{
    Q_OBJECT

public:
    ServerRole(OrderedLog& log, Desktop& desktop, const Timestamps& timestamps);

    // Starts listening on the low 16 bits of iPort and logs that the server runs.
    // Raises SocketError when the port cannot be listened on; nothing is logged then.
    void Start(qint32 iPort);

    const PeerState& peer() const { return m_peer; }
    // The name services that peers' names come from, in place of the system's; set
    // before the first client connects, and outliving this role.
    void setNameLookups(NameLookups& lookups) { tcpServer.setNameLookups(lookups); }
    TcpListener tcpServer;

signals:
    // Each time bPeerOnline is set, with its new value: whether a client is admitted. A
    // refused client sets it off and on again within one notification.
    void peerOnlineChanged(bool bPeerOnline);

private:
    void tcpServerClientConnect(TcpConnection& Socket);
    void tcpServerClientRead(TcpConnection& Socket);
    void tcpServerClientDisconnect(TcpConnection& Socket);
    void setPeerOnline(bool online);

    OrderedLog& m_log;
    const Timestamps& m_timestamps;
    PeerState m_peer;
};
