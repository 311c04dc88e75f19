#include "chat/tcpconnection.h"

#include "chat/desktop.h"
#include "chat/socketcalls.h"
#include "chat/systemerror.h"

#include <QScopeGuard>
#include <QTcpSocket>
#include <QTimer>


namespace {

// The most that the socket takes from the system before it is read: what one read
// notification can bring. A peer that sends more meanwhile waits for room.
constexpr qint64 kReadBufferBytes = 1024 * 1024;

// How soon a read that the owner declined is tried again.
constexpr int kReceiveRetryMs = 5;

// Ends our direction of the connection once everything written has gone out: the peer
// reads what is left and then sees the end, while we can still read.
void endSending(QTcpSocket* socket)
{
    socketcalls::endSending(socket->socketDescriptor());
}

} // namespace

TcpConnection::TcpConnection(QTcpSocket* socket, Desktop& desktop, QObject* parent)
    : QObject(parent), m_socket(socket), m_desktop(desktop), m_peer(socket->peerAddress())
{
    m_socket->setParent(this);
    m_socket->setReadBufferSize(kReadBufferBytes);
    m_receiveLater = new QTimer(this);
    m_receiveLater->setSingleShot(true);
    m_receiveLater->setInterval(kReceiveRetryMs);
    connect(m_receiveLater, &QTimer::timeout, this, &TcpConnection::dispatchRead);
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
    takeArrivedBytes();
    return std::exchange(m_arrived, {});
}

void TcpConnection::takeArrivedBytes()
{
    m_arrived += m_joiner.take(m_socket->readAll());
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
    if (mayReceive && !mayReceive()) {
        m_receiveLater->start();
        return;
    }
    const Busy busy(*this);
    takeArrivedBytes();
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
    takeArrivedBytes();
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
