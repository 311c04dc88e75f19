#pragma once

#include "chat/tcpconnector.h"

class Desktop;
class OrderedLog;
class Timestamps;

// The client role: connects to the server computer and shows whatever the server
// sends. It logs nothing of its own when the connection is made or ends; a failure
// shows the role's own box, followed by the socket layer's error, and once both are
// closed one line in the log says why in plain words and where to find out more.
class ClientRole
{
public:
    ClientRole(OrderedLog& log, Desktop& desktop, const Timestamps& timestamps);

    // Starts resolving sServer and connecting to the low 16 bits of iPort; returns
    // before the connection is made. An empty name raises SocketError.
    void Start(const QString& sServer, qint32 iPort);

    TcpConnector tcpClient;

private:
    void tcpClientRead(TcpConnection& Socket);
    void tcpClientError(int& ErrorCode);
    void tcpClientFailed(const ConnectFailure& failure);

    OrderedLog& m_log;
    Desktop& m_desktop;
    const Timestamps& m_timestamps;
};
