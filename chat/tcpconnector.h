#pragma once

#include "chat/tcpconnection.h"

#include <QAbstractSocket>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QString>
#include <functional>
#include <optional>

class Desktop;
class QHostInfo;
class QTcpSocket;

// How an attempt to connect failed: where to, and the system's code for why.
struct ConnectFailure
{
    QString host;         // as given
    QHostAddress address; // null when the name gave none
    quint16 port = 0;
    bool lookup = false; // the name's lookup failed; the code is the resolver's
    int code = 0;        // errno, or the resolver's EAI_ code
};

// How long the system tries to connect before it gives up, from its number of SYN
// retransmissions (net.ipv4.tcp_syn_retries): the first after one second, each next one
// after twice the time, two minutes at most.
int systemConnectTimeoutMs(int synRetries);

// The client role's socket: resolves a host name without blocking, connects to its
// first IPv4 address, and then carries one connection.
class TcpConnector : public QObject
{
    Q_OBJECT

public:
    explicit TcpConnector(Desktop& desktop, QObject* parent = nullptr);
    ~TcpConnector() override;

    void setHost(const QString& host) { m_host = host; }
    // Only the low 16 bits are the TCP port.
    void setPort(qint32 port) { m_port = port; }
    // true: starts resolving and connecting and returns at once; an empty host raises
    // "No address specified" after the error notification. false: closes the
    // connection gracefully, or abandons an attempt in progress.
    void setActive(bool active);
    bool isConnected() const { return m_connection && m_connection->isOpen(); }
    // The connection while it is open, otherwise null.
    TcpConnection* connection() const { return isConnected() ? m_connection.data() : nullptr; }

    std::function<void(TcpConnection&)> onRead;
    // Whether the connection may take text now (see TcpConnection::mayReceive).
    std::function<bool()> mayReceive;
    // Any failure of connecting or of the connection. Left non-zero, the code is
    // raised as "Asynchronous socket error <code>" after the handler.
    std::function<void(int& errorCode)> onError;
    // An attempt to connect has failed, and everything that reported it (the error
    // handler's box, the default error display) has been closed.
    std::function<void(const ConnectFailure& failure)> onFailed;

private:
    enum class State
    {
        Idle,
        Resolving,
        Connecting,
        Connected
    };

    void lookedUp(const QHostInfo& info);
    void connectFailed(QAbstractSocket::SocketError error, const QString& qtErrorString);
    void connected();
    void discardSocket();
    void failed(const std::optional<ConnectFailure>& failure);

    Desktop& m_desktop;
    QString m_host;
    qint32 m_port = 0;
    State m_state = State::Idle;
    int m_lookupId = -1;            // Qt's lookup, or below -1 for an address that needs none
    int m_literalLookups = -1;      // the ids of the latter
    QTcpSocket* m_socket = nullptr; // while connecting
    QHostAddress m_target; // the address being connected to
    // Where nobody answers, the system gives up connecting after its own time, but Qt
    // starts over instead of reporting it: the attempt ends here at that time.
    QTimer m_giveUp;
    QPointer<TcpConnection> m_connection;
    bool m_inConnectCall = false;
    QAbstractSocket::SocketError m_immediateError = QAbstractSocket::UnknownSocketError;
    QString m_immediateErrorString;
    bool m_failedImmediately = false;
};
