#pragma once

#include "chat/cp936.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <functional>

class Desktop;
class QTcpSocket;
class QTimer;

// Our socket layer over Qt Network (TcpConnection, TcpListener, TcpConnector) gives the
// roles the contract they are written against:
// - notifications run on the UI thread from the event loop itself, never from inside
//   Qt's socket code, so a handler may open a modal box;
// - a notification's error goes to the default error display (see `guarded`); an error
//   raised inside a call reaches the caller;
// - everything written to an open connection is delivered in order; closing it is
//   graceful and delivers what is still buffered first.
// It carries bytes between addresses; who the peers are is the roles' business.

// One TCP connection: accepted by a TcpListener or made by a TcpConnector.
class TcpConnection : public QObject
{
    Q_OBJECT

public:
    // How long a closed connection may take to hand its last bytes to a peer that does
    // not read them, or to see the peer's own end, before it is cut off; without a limit
    // such a peer would hold a descriptor for good.
    static constexpr int kLingerMs = 30'000;

    // Takes over a connected socket.
    TcpConnection(QTcpSocket* socket, Desktop& desktop, QObject* parent);
    ~TcpConnection() override;

    bool isOpen() const { return m_state != State::Closed; }

    // Hands the text to the connection; nothing happens when it is closed.
    void sendText(const QByteArray& text);
    // Everything that has arrived and not been taken yet, as one text; a double-byte
    // character that is not complete yet stays behind for the next call.
    QByteArray receiveText();
    // The peer's address, as it was when the connection was made.
    const QHostAddress& peerAddress() const { return m_peer; }
    // The peer's address as the log shows it: dotted IPv4 (an IPv4-mapped IPv6 address
    // as its IPv4 address); empty once the connection is closed.
    QByteArray remoteAddress() const;

    // Closes the connection from this side. The disconnect notification runs inside
    // this call, while the peer's name and address can still be read.
    void close();
    // Closes the connection from this side without any notification.
    void drop();

    // Runs `handler` as a notification of this connection, such as the listener's
    // connect notification: the connection is not freed before it returns, and an error
    // it raises goes to the default error display.
    void runNotification(const std::function<void()>& handler);

    // Notifications, set by the owner.
    std::function<void(TcpConnection&)> onRead;
    // Asked before text is taken for a read notification: while it says no, what the
    // peer sends waits in the network's buffers (and the peer's sending waits for room
    // there, TCP's flow control: backpressure), not in ours. Asked again a little later.
    std::function<bool()> mayReceive;
    std::function<void(TcpConnection&)> onDisconnect;
    // An error on the connection. The handler may clear the code; left non-zero, the
    // layer raises "Asynchronous socket error <code>" after it.
    std::function<void(TcpConnection&, int& errorCode)> onError;

private:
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

    // Takes what the socket holds into m_arrived, keeping double-byte characters whole.
    void takeArrivedBytes();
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
    cp936::StreamJoiner m_joiner;
    QByteArray m_arrived; // joined text that no handler has taken yet
    QTimer* m_receiveLater; // asks mayReceive again
    State m_state = State::Open;
    bool m_reportingError = false;
    bool m_peerGoneMeanwhile = false;
    int m_busy = 0;
    bool m_freeWhenIdle = false;
};
