#pragma once

#include "chat/peernames.h"
#include "chat/tcplistener.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <memory>

class Desktop;
class NameLookups;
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
// a beep, in the order in which they happen.
//
// The peer's name in those entries is asked for once for each connection, when it is
// accepted, and kept until the connection's departure is logged; the log waits for it
// a little (see PeerNames), the window never does.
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
    void setNameLookups(NameLookups& lookups) { m_names.setNameLookups(lookups); }
    // The name of a connection's peer, as it becomes known; looked up when the
    // connection was accepted, and forgotten once its departure has been logged.
    std::shared_ptr<const PeerName> hostOf(const TcpConnection& Socket) const;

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
    PeerNames m_names;
    struct Host
    {
        QPointer<TcpConnection> connection; // null once the connection has been freed
        std::shared_ptr<const PeerName> name;
    };
    QHash<const TcpConnection*, Host> m_hosts; // connections whose departure is not logged yet
};
