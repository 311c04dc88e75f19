#pragma once

#include "chat/cp936.h"
#include "chat/peernames.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTimer>
#include <functional>
#include <memory>

class Desktop;
class QHostInfo;
class QTcpSocket;

// Our socket layer over Qt Network, giving the roles the contract they are written
// against:
// - notifications run on the UI thread from the event loop itself, never from inside
//   Qt's socket code, so a handler may open a modal box;
// - a notification's error goes to the default error display (see `guarded`); an error
//   raised inside a call reaches the caller;
// - everything written to an open connection is delivered in order; closing it is
//   graceful and delivers what is still buffered first.

// One TCP connection: accepted by a TcpListener or made by a TcpConnector.
class TcpConnection : public QObject
{
    Q_OBJECT

public:
    // Takes over a connected socket.
    TcpConnection(QTcpSocket* socket, Desktop& desktop, QObject* parent);
    ~TcpConnection() override;

    bool isOpen() const { return m_state != State::Closed; }

    // Hands the text to the connection; nothing happens when it is closed.
    void sendText(const QByteArray& text);
    // Everything that has arrived and not been taken yet, as one text; a double-byte
    // character that is not complete yet stays behind for the next call.
    QByteArray receiveText();
    // The peer's confirmed host name, as it becomes known (looked up once, when the
    // connection was accepted; empty without one), and its dotted IPv4 address. Both
    // are empty once the connection is closed.
    std::shared_ptr<const PeerName> remoteHost() const;
    QByteArray remoteAddress() const;

    // Closes the connection from this side. The disconnect notification runs inside
    // this call, while the peer's name and address can still be read.
    void close();
    // Closes the connection from this side without any notification.
    void drop();

    // Notifications, set by the owner.
    std::function<void(TcpConnection&)> onRead;
    std::function<void(TcpConnection&)> onDisconnect;
    // An error on the connection. The handler may clear the code; left non-zero, the
    // layer raises "Asynchronous socket error <code>" after it.
    std::function<void(TcpConnection&, int& errorCode)> onError;

private:
    friend class TcpListener;
    enum class State
    {
        Open,
        Ending,
        Closed
    };

    // Marks a notification of this connection as running: the connection is freed only
    // after the outermost one has returned.
    class Busy
    {
    public:
        explicit Busy(TcpConnection& connection);
        ~Busy();
        Busy(const Busy&) = delete;
        Busy& operator=(const Busy&) = delete;

    private:
        TcpConnection& m_connection;
    };

    void runNotification(const std::function<void()>& handler);
    void dispatchRead();
    void dispatchError(QAbstractSocket::SocketError error, const QString& qtErrorString);
    void dispatchEnd();
    void endWithNotification();
    // Closes the connection for good, gracefully, and frees it once the socket is done.
    void release();
    void freeWhenIdle();

    QTcpSocket* m_socket;
    Desktop& m_desktop;
    QHostAddress m_peer;
    std::shared_ptr<const PeerName> m_peerName = PeerName::known();
    cp936::StreamJoiner m_joiner;
    QByteArray m_arrived; // joined text that no handler has taken yet
    State m_state = State::Open;
    bool m_reportingError = false;
    bool m_peerGoneMeanwhile = false;
    int m_busy = 0;
    bool m_freeWhenIdle = false;
};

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

    // The peers' names: looked up for every connection as it is accepted.
    PeerNames& peerNames() { return m_peerNames; }
    void setNameLookups(NameLookups& names) { m_peerNames.setNameLookups(names); }

    std::function<void(TcpConnection&)> onClientConnect;
    std::function<void(TcpConnection&)> onClientRead;
    std::function<void(TcpConnection&)> onClientDisconnect;

private:
    void acceptPending();
    void acceptFailed(QAbstractSocket::SocketError error);
    void acceptAgain();

    Desktop& m_desktop;
    PeerNames m_peerNames;
    QTcpServer m_server;
    QList<QPointer<TcpConnection>> m_connections;
    qint32 m_port = 0;
    QTimer m_acceptAgain;         // after a failed accept
    bool m_acceptFailing = false; // accepting has failed since the last connection came in
};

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
    // Any failure of connecting or of the connection. Left non-zero, the code is
    // raised as "Asynchronous socket error <code>" after the handler.
    std::function<void(int& errorCode)> onError;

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

    Desktop& m_desktop;
    QString m_host;
    qint32 m_port = 0;
    State m_state = State::Idle;
    int m_lookupId = -1;            // Qt's lookup, or below -1 for an address that needs none
    int m_literalLookups = -1;      // the ids of the latter
    QTcpSocket* m_socket = nullptr; // while connecting
    QPointer<TcpConnection> m_connection;
    bool m_inConnectCall = false;
    QAbstractSocket::SocketError m_immediateError = QAbstractSocket::UnknownSocketError;
    QString m_immediateErrorString;
    bool m_failedImmediately = false;
};
