/*
 * Takes a host and port to one open TcpConnection, moving from Idle through Resolving and
 * Connecting to Connected. setActive begins with a lookup or a literal address, lookedUp picks an
 * IPv4 address and opens the socket, and connected hands that socket to a new connection. A failed
 * lookup or connect returns the state to Idle, reports its error through guarded and then passes
 * the details to failed. Late answers are recognised by the state and the lookup id.
 */
#include "chat/tcpconnector.h"

#include "chat/desktop.h"
#include "chat/porttext.h"
#include "chat/socketcalls.h"
#include "chat/systemerror.h"
#include "chat/systemlookups.h"

#include <QFile>
#include <QHostInfo>
#include <QTcpSocket>
#include <algorithm>
#include <system_error>

namespace {

int synRetries()
{
    QFile setting(QStringLiteral("/proc/sys/net/ipv4/tcp_syn_retries"));
    bool ok = false;
    const int retries = setting.open(QIODevice::ReadOnly) ? setting.readAll().trimmed().toInt(&ok) : 0;
    return ok ? retries : 6; // Linux's default
}

} // namespace

int systemConnectTimeoutMs(int synRetries)
{
    constexpr int firstMs = 1000;
    constexpr int mostMs = 120000;
    int total = 0;
    int wait = firstMs;
    // Runs once more than there are retries, since the first SYN waits too. With 6 retries the
    // waits are 1, 2, 4, 8, 16, 32 and 64 seconds, 127000 ms in all; a seventh adds the capped 120
    // seconds, giving 247000. The clamp to 255 keeps the sum within an int.
    for (int attempt = 0; attempt <= std::clamp(synRetries, 0, 255); ++attempt) {
        total += wait;
        wait = std::min(wait * 2, mostMs);
    }
    return total;
}

TcpConnector::TcpConnector(Desktop& desktop, QObject* parent) : QObject(parent), m_desktop(desktop)
{
    m_giveUp.setSingleShot(true);
    connect(&m_giveUp, &QTimer::timeout, this, [this] {
        connectFailed(QAbstractSocket::SocketTimeoutError, QStringLiteral("Connection timed out"));
    });
}

TcpConnector::~TcpConnector()
{
    // Aborts a lookup whose callback holds this object, and closes the connection while the state
    // its disconnect handler writes still exists.
    setActive(false);
}

void TcpConnector::setActive(bool active)
{
    if (!active) {
        if (m_lookupId >= 0)
            systemlookups::abort(m_lookupId);
        // Only ids from 0 up have a lookup to abort. Back at -1, a queued answer for a literal
        // address no longer matches and is ignored.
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
        // Literal ids count down from -2. After a stop and a restart, the old queued answer
        // carries -2 while -3 is awaited, so it is dropped.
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
    // Filled inside the guarded block but used after it, because the throw leaves the block early.
    std::optional<ConnectFailure> failure;
    guarded(m_desktop, [&] {
        QHostAddress target;
        for (const QHostAddress& address : info.addresses()) {
            if (address.protocol() == QAbstractSocket::IPv4Protocol) {
                target = address;
                break;
            }
        }
        if (target.isNull()) {
            // Idle before the handler runs, so that it can already start another attempt.
            m_state = State::Idle;
            const SystemError error = info.error() != QHostInfo::NoError
                                          ? lookupErrorFor(info.error(), info.errorString())
                                          : noIPv4AddressError();
            failure = ConnectFailure{m_host, {}, tcpPortOf(m_port), true, error.code};
            int code = error.code;
            if (onError)
                onError(code);
            throw socketCallError(error, "ASync Lookup");
        }

        m_state = State::Connecting;
        m_target = target;
        m_socket = new QTcpSocket(this);
        connect(m_socket, &QTcpSocket::connected, this, &TcpConnector::connected);
        connect(m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
            // An error during connectToHost is only noted; the code after the call decides how to
            // report it. Later errors are queued with their text copied, as the socket may be gone
            // by then.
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
        m_socket->connectToHost(target, tcpPortOf(m_port));
        m_inConnectCall = false;
        // Either the attempt is under way and the limit is armed, 127500 ms with 6 retries, or it
        // failed at once and is reported through connectFailed or thrown here.
        if (!m_failedImmediately) {
            // A little after the system would have reported it itself.
            m_giveUp.start(systemConnectTimeoutMs(synRetries()) + 500);
        } else if (!socketcalls::failedInTheCall(m_immediateError)) {
            // Reported as the system reports it: with the notification, after this call.
            QMetaObject::invokeMethod(
                this, [this, error = m_immediateError, text = m_immediateErrorString] { connectFailed(error, text); },
                Qt::QueuedConnection);
        } else {
            discardSocket();
            m_state = State::Idle;
            const SystemError error = systemErrorFor(m_immediateError, m_immediateErrorString);
            failure = ConnectFailure{m_host, target, tcpPortOf(m_port), false, error.code};
            throw socketCallError(error, "connect");
        }
    });
    failed(failure);
}

void TcpConnector::connectFailed(QAbstractSocket::SocketError error, const QString& qtErrorString)
{
    // The timer and a queued error can both arrive for one attempt: the first sets Idle, and the
    // second then stops here.
    if (m_state != State::Connecting)
        return;
    discardSocket();
    m_state = State::Idle;
    // Kept apart from the handler's copy: setting that to 0 prevents the throw, but onFailed still
    // gets this code.
    const int systemCode = systemErrorFor(error, qtErrorString).code;
    guarded(m_desktop, [&] {
        int code = systemCode;
        if (onError)
            onError(code);
        if (code != 0)
            throw asynchronousSocketError(code);
    });
    failed(ConnectFailure{m_host, m_target, tcpPortOf(m_port), false, systemCode});
}

void TcpConnector::failed(const std::optional<ConnectFailure>& failure)
{
    // The boxes that reported it are closed by now: their loops have returned.
    if (failure && onFailed)
        guarded(m_desktop, [&] { onFailed(*failure); });
}

void TcpConnector::connected()
{
    // Runs inside Qt's socket code: only takes the socket over; the connection's own
    // notifications are queued.
    m_giveUp.stop();
    // Cleared so that discardSocket cannot abort the socket now in use, and disconnected next
    // because our error handler reads m_socket, which is now null.
    QTcpSocket* socket = std::exchange(m_socket, nullptr);
    disconnect(socket, nullptr, this, nullptr);
    m_state = State::Connected;
    m_connection = new TcpConnection(socket, m_desktop, this);
    m_connection->onRead = [this](TcpConnection& c) {
        if (onRead)
            onRead(c);
    };
    m_connection->mayReceive = [this] { return !mayReceive || mayReceive(); };
    m_connection->onError = [this](TcpConnection&, int& code) {
        if (onError)
            onError(code);
    };
    // The server's departure ends the connection silently.
    m_connection->onDisconnect = [this](TcpConnection&) { m_state = State::Idle; };
}

void TcpConnector::discardSocket()
{
    m_giveUp.stop();
    if (!m_socket)
        return;
    QTcpSocket* socket = std::exchange(m_socket, nullptr);
    // Detached before the abort, so that no signal it causes comes back to this object.
    disconnect(socket, nullptr, this, nullptr);
    socket->abort();
    socket->deleteLater();
}
