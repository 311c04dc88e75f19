#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <memory>

// A bare TCP peer for the program to talk to, as a netcat user or an old copy on
// another desktop would: it sends raw bytes and keeps everything it receives. It runs
// on the test's own event loop; wait on it with QTRY_ macros.
class RawPeer : public QObject
{
    Q_OBJECT

public:
    RawPeer();

    // Connects to the program's server port, from `from` when it is not null.
    bool connectTo(quint16 port, const QHostAddress& from = QHostAddress());
    bool isConnected() const { return m_socket && m_socket->state() == QAbstractSocket::ConnectedState; }
    // The peer saw the end of its connection.
    bool sawEnd() const { return m_ended; }

    void send(const QByteArray& bytes);
    void closeGracefully();
    // Ends the connection with a reset, as a crashed program's kernel would.
    void reset();

    QByteArray received;
    QTcpSocket* socket() const { return m_socket.get(); }
    void adopt(QTcpSocket* socket);

private:
    void watch();

    std::unique_ptr<QTcpSocket> m_socket;
    bool m_ended = false;
};

// A peer connected to the program's server port, from `from` when it is not null; null
// when it could not connect.
std::unique_ptr<RawPeer> connectedPeer(quint16 port, const QHostAddress& from = QHostAddress());

// A bare TCP server for the client role to connect to.
class RawServer : public QObject
{
    Q_OBJECT

public:
    RawServer();
    quint16 port() const { return m_server.serverPort(); }
    // The peer for the next accepted connection, or null when none has come.
    std::unique_ptr<RawPeer> takeConnection();
    bool hasConnection() const { return m_server.hasPendingConnections(); }
    void close() { m_server.close(); }

private:
    QTcpServer m_server;
};

// A port that nothing holds right now, on any IPv4 address.
quint16 unusedPort();

// Whether 127.0.0.1 and "localhost" name each other on this machine, as Debian's hosts
// file makes them. The tests that check host names in log entries need it; without it
// they would only time out waiting for entries that name "localhost".
bool loopbackIsNamedLocalhost();
inline constexpr const char* kLoopbackNameProblem =
    "127.0.0.1 and \"localhost\" do not resolve to each other here (check /etc/hosts)";
