#include "support/rawpeer.h"

#include <QHostInfo>
#include <QNetworkProxy>
#ifdef Q_OS_WIN
#include <winsock2.h>
using Socket = SOCKET;
#else
#include <sys/socket.h>
using Socket = int;
#endif

RawPeer::RawPeer() = default;

bool RawPeer::connectTo(quint16 port, const QHostAddress& from)
{
    m_socket = std::make_unique<QTcpSocket>();
    m_socket->setProxy(QNetworkProxy::NoProxy);
    if (!from.isNull() && !m_socket->bind(from))
        return false;
    // The handlers are in place before connecting, so no early data or disconnect is missed.
    watch();
    m_socket->connectToHost(QHostAddress::LocalHost, port);
    return m_socket->waitForConnected(5000);
}

std::unique_ptr<RawPeer> connectedPeer(quint16 port, const QHostAddress& from)
{
    auto peer = std::make_unique<RawPeer>();
    if (!peer->connectTo(port, from))
        return nullptr;
    return peer;
}

void RawPeer::adopt(QTcpSocket* socket)
{
    // The server is the parent of its accepted sockets and would delete this one with itself, so
    // it is detached before the peer takes ownership.
    socket->setParent(nullptr);
    m_socket.reset(socket);
    watch();
    // Bytes that came in before watch() was called are collected here.
    received += m_socket->readAll();
}

void RawPeer::watch()
{
    connect(m_socket.get(), &QTcpSocket::readyRead, this, [this] { received += m_socket->readAll(); });
    connect(m_socket.get(), &QTcpSocket::disconnected, this, [this] { m_ended = true; });
}

void RawPeer::send(const QByteArray& bytes)
{
    m_socket->write(bytes);
    m_socket->flush();
}

void RawPeer::closeGracefully()
{
    m_socket->disconnectFromHost();
}

void RawPeer::reset()
{
    // SO_LINGER with a zero timeout makes close() send a reset instead of a FIN.
    const linger immediately{1, 0};
    ::setsockopt(static_cast<Socket>(m_socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&immediately),
                 sizeof immediately);
    m_socket->abort();
}

RawServer::RawServer()
{
    m_server.setProxy(QNetworkProxy::NoProxy);
    m_server.listen(QHostAddress::LocalHost, 0);
}

std::unique_ptr<RawPeer> RawServer::takeConnection()
{
    QTcpSocket* socket = m_server.nextPendingConnection();
    if (!socket)
        return nullptr;
    auto peer = std::make_unique<RawPeer>();
    peer->adopt(socket);
    return peer;
}

bool loopbackIsNamedLocalhost()
{
    const QHostAddress loopback(QHostAddress::LocalHost);
    if (QHostInfo::fromName(loopback.toString()).hostName() != QLatin1String("localhost"))
        return false;
    return QHostInfo::fromName(QStringLiteral("localhost")).addresses().contains(loopback);
}

quint16 unusedPort()
{
    // On every address, as the program listens: a port that is free on 127.0.0.1 alone
    // may still be held on another loopback address, by a connection from 127.0.0.2
    // that waits out its TIME_WAIT, say, and the program's listen there would fail.
    QTcpServer probe;
    probe.listen(QHostAddress::AnyIPv4, 0);
    return probe.serverPort();
}
