#include "chat/socketlayer.h"

#include "chat/desktop.h"
#include "chat/systemerror.h"

#include <QHostInfo>
#include <QScopeGuard>
#include <QTcpSocket>
#include <QTimer>
#include <system_error>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

// How long the listener waits before it accepts again after a failed accept. A failure
// such as running out of descriptors lasts until connections are freed; trying again at
// once would keep the UI thread busy doing nothing else.
constexpr int kAcceptRetryMs = 100;

// How long a closed connection may take to hand its last bytes to a peer that does
// not read them, or to see the peer's own end, before it is cut off; without a limit
// such a peer would hold a descriptor for good.
constexpr int kLingerMs = 30'000;

// Ends our direction of the connection once everything written has gone out: the peer
// reads what is left and then sees the end, while we can still read.
void endSending(QTcpSocket* socket)
{
#ifdef Q_OS_UNIX
    ::shutdown(static_cast<int>(socket->socketDescriptor()), SHUT_WR);
#else
    socket->disconnectFromHost();
#endif
}

quint16 tcpPort(qint32 port)
{
    return static_cast<quint16>(port & 0xFFFF);
}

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

// --- TcpConnection ---------------------------------------------------------------------

TcpConnection::TcpConnection(QTcpSocket* socket, Desktop& desktop, QObject* parent)
    : QObject(parent), m_socket(socket), m_desktop(desktop), m_peer(socket->peerAddress())
{
    m_socket->setParent(this);
    // Queued, so that our handlers run from the event loop and never inside Qt's own
    // socket code: they may open modal boxes.
    connect(m_socket, &QTcpSocket::readyRead, this, &TcpConnection::dispatchRead, Qt::QueuedConnection);
    connect(m_socket, &QTcpSocket::disconnected, this, &TcpConnection::dispatchEnd, Qt::QueuedConnection);
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        QMetaObject::invokeMethod(
            this, [this, error, text = m_socket->errorString()] { dispatchError(error, text); },
            Qt::QueuedConnection);
    });
    // What happened before we took the socket over is reported like everything later.
    if (m_socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &TcpConnection::dispatchRead, Qt::QueuedConnection);
    if (m_socket->state() != QAbstractSocket::ConnectedState)
        QMetaObject::invokeMethod(this, &TcpConnection::dispatchEnd, Qt::QueuedConnection);
}

TcpConnection::~TcpConnection() = default;

void TcpConnection::sendText(const QByteArray& text)
{
    if (m_state != State::Open || text.isEmpty())
        return;
    m_socket->write(text);
    // Hand the text to the system now rather than when the event loop next turns, after
    // the echo has been drawn: the peer sees it that much sooner. What the system cannot
    // take yet stays buffered and goes out later, in order.
    m_socket->flush();
}

QByteArray TcpConnection::receiveText()
{
    if (m_state == State::Closed)
        return {};
    m_arrived += m_joiner.take(m_socket->readAll());
    return std::exchange(m_arrived, {});
}

std::shared_ptr<const PeerName> TcpConnection::remoteHost() const
{
    return isOpen() ? m_peerName : PeerName::known();
}

QByteArray TcpConnection::remoteAddress() const
{
    if (!isOpen())
        return {};
    bool isV4 = false;
    const quint32 v4 = m_peer.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4).toString().toLatin1() : m_peer.toString().toLatin1();
}

void TcpConnection::close()
{
    if (m_state != State::Open)
        return;
    const Busy busy(*this);
    m_state = State::Ending;
    // Whatever the notification does, the connection ends here.
    const auto finish = qScopeGuard([this] { release(); });
    if (onDisconnect)
        onDisconnect(*this);
}

void TcpConnection::drop()
{
    release();
}

void TcpConnection::runNotification(const std::function<void()>& handler)
{
    const Busy busy(*this);
    guarded(m_desktop, handler);
}

void TcpConnection::dispatchRead()
{
    if (m_state != State::Open)
        return;
    const Busy busy(*this);
    m_arrived += m_joiner.take(m_socket->readAll());
    // A notification is raised only for something to show: a read that brought only
    // the first half of a character waits for the second half.
    if (m_arrived.isEmpty() || !onRead)
        return;
    guarded(m_desktop, [this] { onRead(*this); });
}

void TcpConnection::dispatchError(QAbstractSocket::SocketError error, const QString& qtErrorString)
{
    // Qt reports the peer's orderly close as an error too; the end itself follows.
    if (m_state != State::Open || error == QAbstractSocket::RemoteHostClosedError)
        return;
    const Busy busy(*this);
    const SystemError system = systemErrorFor(error, qtErrorString);
    m_reportingError = true;
    guarded(m_desktop, [&] {
        int code = system.code;
        if (onError)
            onError(*this, code);
        if (code != 0)
            throw asynchronousSocketError(code);
    });
    m_reportingError = false;
    // A connection that the error has killed is reported gone, like an orderly end,
    // once the error has been shown.
    if (m_state == State::Open &&
        (m_peerGoneMeanwhile || m_socket->state() != QAbstractSocket::ConnectedState))
        endWithNotification();
}

void TcpConnection::dispatchEnd()
{
    if (m_state != State::Open)
        return;
    if (m_reportingError) {
        m_peerGoneMeanwhile = true; // reported once the error box is closed
        return;
    }
    const Busy busy(*this);
    // Text that came with the end is shown before the end is; a half character that
    // will never be completed is shown as it is rather than dropped.
    m_arrived += m_joiner.take(m_socket->readAll());
    m_arrived += m_joiner.flush();
    if (!m_arrived.isEmpty() && onRead)
        guarded(m_desktop, [this] { onRead(*this); });
    if (m_state == State::Open)
        endWithNotification();
}

void TcpConnection::endWithNotification()
{
    const Busy busy(*this);
    m_state = State::Ending;
    if (onDisconnect)
        guarded(m_desktop, [this] { onDisconnect(*this); });
    release();
}

void TcpConnection::release()
{
    if (m_state == State::Closed)
        return;
    m_state = State::Closed;
    disconnect(m_socket, nullptr, this, nullptr);
    if (m_socket->state() != QAbstractSocket::ConnectedState) {
        m_socket->abort();
        freeWhenIdle();
        return;
    }
    // A graceful close: what is still buffered goes out first, then the end. Until the
    // peer has ended its side too, whatever it still sends is read and dropped: a
    // socket closed with unread text is reset rather than ended, and a reset can
    // destroy text that the peer has not read yet, such as a refusal.
    QTcpSocket* socket = m_socket;
    connect(socket, &QTcpSocket::disconnected, this, &TcpConnection::freeWhenIdle);
    connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->skip(socket->bytesAvailable()); });
    connect(socket, &QTcpSocket::bytesWritten, socket, [socket] {
        if (socket->bytesToWrite() == 0)
            endSending(socket);
    });
    QTimer::singleShot(kLingerMs, socket, &QTcpSocket::abort);
    socket->skip(socket->bytesAvailable());
    socket->flush();
    if (socket->bytesToWrite() == 0)
        endSending(socket);
}

void TcpConnection::freeWhenIdle()
{
    // Never freed while one of its notifications runs: a handler may still hold it
    // behind a modal box.
    if (m_busy > 0)
        m_freeWhenIdle = true;
    else
        deleteLater();
}

TcpConnection::Busy::Busy(TcpConnection& connection) : m_connection(connection)
{
    ++m_connection.m_busy;
}

TcpConnection::Busy::~Busy()
{
    if (--m_connection.m_busy == 0 && m_connection.m_freeWhenIdle)
        m_connection.deleteLater();
}

// --- TcpListener -----------------------------------------------------------------------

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
    if (!m_server.listen(QHostAddress::AnyIPv4, tcpPort(m_port))) {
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
#ifdef Q_OS_UNIX
    // Qt's socket engine keeps the first error it meets for good and reports it again at
    // the end of every later round of accepting, as if each had failed. A new engine on a
    // duplicate of the listening socket starts clean; the socket itself stays open, so
    // the connections waiting in the system's queue stay where they are. Without a
    // descriptor for the duplicate the old engine goes on, stale error and all.
    const int fresh = ::fcntl(static_cast<int>(m_server.socketDescriptor()), F_DUPFD_CLOEXEC, 0);
    if (fresh >= 0) {
        m_server.close();
        if (m_server.setSocketDescriptor(fresh))
            return;
        ::close(fresh);
        guarded(m_desktop, [this] {
            throw socketCallError(systemErrorFor(m_server.serverError(), m_server.errorString()), "listen");
        });
        return;
    }
#endif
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
        connection->m_peerName = m_peerNames.nameOf(connection->m_peer);
        connection->onRead = [this](TcpConnection& c) {
            if (onClientRead)
                onClientRead(c);
        };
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

// --- TcpConnector ----------------------------------------------------------------------

TcpConnector::TcpConnector(Desktop& desktop, QObject* parent) : QObject(parent), m_desktop(desktop) {}

TcpConnector::~TcpConnector()
{
    setActive(false);
}

void TcpConnector::setActive(bool active)
{
    if (!active) {
        if (m_lookupId >= 0)
            systemlookups::abort(m_lookupId);
        m_lookupId = -1;
        discardSocket();
        if (m_connection)
            m_connection->close();
        m_connection = nullptr;
        m_state = State::Idle;
        return;
    }
    if (m_state != State::Idle)
        return;
    if (m_host.isEmpty()) {
        int code = static_cast<int>(std::errc::destination_address_required);
        if (onError)
            onError(code);
        throw noAddressSpecified();
    }
    m_state = State::Resolving;
    QHostAddress literal;
    if (literal.setAddress(m_host) && literal.protocol() == QAbstractSocket::IPv4Protocol) {
        // An address needs no lookup. Qt would look up the address's own name before
        // handing it back, which takes seconds where the name server does not answer.
        // It is still taken up from the event loop, as an answer would be.
        QHostInfo answer(--m_literalLookups);
        answer.setAddresses({literal});
        m_lookupId = answer.lookupId();
        QMetaObject::invokeMethod(
            this, [this, answer] { lookedUp(answer); }, Qt::QueuedConnection);
        return;
    }
    m_lookupId = systemlookups::lookUp(m_host, [this](const QHostInfo& info) { lookedUp(info); });
}

void TcpConnector::lookedUp(const QHostInfo& info)
{
    if (m_state != State::Resolving || info.lookupId() != m_lookupId)
        return;
    m_lookupId = -1;
    guarded(m_desktop, [&] {
        QHostAddress target;
        for (const QHostAddress& address : info.addresses()) {
            if (address.protocol() == QAbstractSocket::IPv4Protocol) {
                target = address;
                break;
            }
        }
        if (target.isNull()) {
            m_state = State::Idle;
            const SystemError error = info.error() != QHostInfo::NoError
                                          ? lookupErrorFor(info.error(), info.errorString())
                                          : noIPv4AddressError();
            int code = error.code;
            if (onError)
                onError(code);
            throw socketCallError(error, "ASync Lookup");
        }

        m_state = State::Connecting;
        m_socket = new QTcpSocket(this);
        connect(m_socket, &QTcpSocket::connected, this, &TcpConnector::connected);
        connect(m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
            if (m_inConnectCall) {
                m_failedImmediately = true;
                m_immediateError = error;
                m_immediateErrorString = m_socket->errorString();
                return;
            }
            QMetaObject::invokeMethod(
                this, [this, error, text = m_socket->errorString()] { connectFailed(error, text); },
                Qt::QueuedConnection);
        });
        m_failedImmediately = false;
        m_inConnectCall = true;
        m_socket->connectToHost(target, tcpPort(m_port));
        m_inConnectCall = false;
        if (m_failedImmediately) {
            discardSocket();
            m_state = State::Idle;
            throw socketCallError(systemErrorFor(m_immediateError, m_immediateErrorString), "connect");
        }
    });
}

void TcpConnector::connectFailed(QAbstractSocket::SocketError error, const QString& qtErrorString)
{
    if (m_state != State::Connecting)
        return;
    discardSocket();
    m_state = State::Idle;
    guarded(m_desktop, [&] {
        int code = systemErrorFor(error, qtErrorString).code;
        if (onError)
            onError(code);
        if (code != 0)
            throw asynchronousSocketError(code);
    });
}

void TcpConnector::connected()
{
    // Runs inside Qt's socket code: only takes the socket over; the connection's own
    // notifications are queued.
    QTcpSocket* socket = std::exchange(m_socket, nullptr);
    disconnect(socket, nullptr, this, nullptr);
    m_state = State::Connected;
    m_connection = new TcpConnection(socket, m_desktop, this);
    m_connection->onRead = [this](TcpConnection& c) {
        if (onRead)
            onRead(c);
    };
    m_connection->onError = [this](TcpConnection&, int& code) {
        if (onError)
            onError(code);
    };
    // The server's departure ends the connection silently.
    m_connection->onDisconnect = [this](TcpConnection&) { m_state = State::Idle; };
}

void TcpConnector::discardSocket()
{
    if (!m_socket)
        return;
    QTcpSocket* socket = std::exchange(m_socket, nullptr);
    disconnect(socket, nullptr, this, nullptr);
    socket->abort();
    socket->deleteLater();
}
