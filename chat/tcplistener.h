#pragma once

#include "chat/tcpconnection.h"

#include <QAbstractSocket>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTimer>
#include <functional>

class Desktop;

// The listening socket of the server role. It owns every connection it accepts and
// frees each one after it has ended.
class TcpListener : public QObject
{
    Q_OBJECT

public:
    explicit TcpListener(Desktop& desktop, QObject* parent = nullptr);
    ~TcpListener() override;

    // Only the low 16 bits are the TCP port.
    void setPort(qint32 port) { m_port = port; }
    // Starts listening on every IPv4 address with a backlog of 5, or stops listening
    // and drops every accepted connection without notifications. Raises SocketError
    // (API "bind" or "listen") when the port cannot be listened on.
    void setActive(bool active);
    bool isActive() const { return m_server.isListening(); }
    quint16 listeningPort() const { return m_server.serverPort(); }

    std::function<void(TcpConnection&)> onClientConnect;
    std::function<void(TcpConnection&)> onClientRead;
    std::function<void(TcpConnection&)> onClientDisconnect;
    // Whether the connections may take text now (see TcpConnection::mayReceive).
    std::function<bool()> mayReceive;

private:
    void acceptPending();
    void acceptFailed(QAbstractSocket::SocketError error);
    void acceptAgain();

    Desktop& m_desktop;
    QTcpServer m_server;
    QList<QPointer<TcpConnection>> m_connections;
    qint32 m_port = 0;
    QTimer m_acceptAgain;         // after a failed accept
    bool m_acceptFailing = false; // accepting has failed since the last connection came in
};
