#include "chat/tcplistener.h"

#include "chat/desktop.h"
#include "chat/porttext.h"
#include "chat/socketcalls.h"
#include "chat/systemerror.h"

#include <QTcpSocket>

namespace {

// How long the listener waits before it accepts again after a failed accept. A failure
// such as running out of descriptors lasts until connections are freed; trying again at
// once would keep the UI thread busy doing nothing else.
constexpr int kAcceptRetryMs = 100;

const char* listenApiFor(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::AddressInUseError:
    case QAbstractSocket::SocketAccessError:
    case QAbstractSocket::SocketAddressNotAvailableError:
        return "bind";
    default:
        return "listen";
    }
}

} // namespace

TcpListener::TcpListener(Desktop& desktop, QObject* parent) : QObject(parent), m_desktop(desktop)
{
    m_server.setListenBacklogSize(5);
    connect(&m_server, &QTcpServer::pendingConnectionAvailable, this, &TcpListener::acceptPending,
            Qt::QueuedConnection);
    connect(&m_server, &QTcpServer::acceptError, this, &TcpListener::acceptFailed);
    m_acceptAgain.setSingleShot(true);
    m_acceptAgain.setInterval(kAcceptRetryMs);
    connect(&m_acceptAgain, &QTimer::timeout, this, &TcpListener::acceptAgain);
}

TcpListener::~TcpListener()
{
    setActive(false);
}

void TcpListener::setActive(bool active)
{
    if (active == isActive())
        return;
    if (!active) {
        m_server.close();
        m_acceptAgain.stop();
        m_acceptFailing = false;
        for (const QPointer<TcpConnection>& connection : std::exchange(m_connections, {})) {
            if (connection)
                connection->drop();
        }
        return;
    }
    if (!m_server.listen(QHostAddress::AnyIPv4, tcpPortOf(m_port))) {
        const QAbstractSocket::SocketError error = m_server.serverError();
        throw socketCallError(systemErrorFor(error, m_server.errorString()), listenApiFor(error));
    }
}

void TcpListener::acceptFailed(QAbstractSocket::SocketError error)
{
    // Qt stops accepting after a failed accept and leaves it to us to start again; left
    // stopped, one failure (no descriptor left for a moment, a network error that the
    // system passes on) would keep every later client out until the program restarts.
    if (!m_acceptAgain.isActive())
        m_acceptAgain.start();
    // The first failure of a run is shown; the retries that fail the same way are not,
    // or a lasting failure would bury the user in boxes.
    if (std::exchange(m_acceptFailing, true))
        return;
    QMetaObject::invokeMethod(
        this,
        [this, error, text = m_server.errorString()] {
            guarded(m_desktop, [&] { throw asynchronousSocketError(systemErrorFor(error, text).code); });
        },
        Qt::QueuedConnection);
}

void TcpListener::acceptAgain()
{
    if (!isActive())
        return;
    // Whatever this server did accept is taken first: a new engine drops Qt's own queue.
    acceptPending();
    if (!isActive())
        return;
    // Qt's socket engine for Unix keeps the first error it meets for good and reports it again at
    // the end of every later round of accepting, as if each had failed. A new engine on a
    // duplicate of the listening socket starts clean; the socket itself stays open, so
    // the connections waiting in the system's queue stay where they are. Without a
    // descriptor for the duplicate the old engine goes on, stale error and all.
    const qintptr fresh = socketcalls::duplicateListening(m_server.socketDescriptor());
    if (fresh >= 0) {
        m_server.close();
        if (m_server.setSocketDescriptor(fresh))
            return;
        socketcalls::closeSocket(fresh);
        guarded(m_desktop, [this] {
            throw socketCallError(systemErrorFor(m_server.serverError(), m_server.errorString()), "listen");
        });
        return;
    }
    m_server.resumeAccepting();
}

void TcpListener::acceptPending()
{
    // Every accepted socket is taken and handled at once, so none lingers in Qt's
    // queue holding a descriptor.
    while (m_server.hasPendingConnections()) {
        QTcpSocket* socket = m_server.nextPendingConnection();
        if (!socket)
            break;
        m_acceptFailing = false;
        m_connections.removeAll(nullptr);
        auto* connection = new TcpConnection(socket, m_desktop, this);
        connection->onRead = [this](TcpConnection& c) {
            if (onClientRead)
                onClientRead(c);
        };
        connection->mayReceive = [this] { return !mayReceive || mayReceive(); };
        connection->onDisconnect = [this](TcpConnection& c) {
            if (onClientDisconnect)
                onClientDisconnect(c);
        };
        m_connections.append(connection);
        if (onClientConnect) {
            connection->runNotification([&] { onClientConnect(*connection); });
            if (!isActive())
                return; // a handler closed the listener
        }
    }
}
