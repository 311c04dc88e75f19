#pragma once

#include "support/floodsockets.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// A peer on a plain system socket, for what Qt's sockets do not tell apart: whether a
// connection ended in order or was reset. Connected to 127.0.0.1 at `port`, then not
// blocking, through the system's own calls (support/floodsockets.h).
class BareSocket
{
public:
    explicit BareSocket(quint16 port);
    ~BareSocket();
    BareSocket(const BareSocket&) = delete;
    BareSocket& operator=(const BareSocket&) = delete;

    bool isConnected() const { return m_connected; }

    // Sends what the system takes now: a count, 0 where it would block, -1 on a failure.
    qsizetype sendSome(const char* data, qsizetype size);

    enum class Received
    {
        Bytes,      // `count` bytes
        WouldBlock, // nothing yet
        Ended,      // the peer's orderly end
        Failed,     // a reset, or another failure: failure() says which
    };
    Received receiveSome(char* buffer, qsizetype size, qsizetype& count);
    // The system's words for the failure of the last call that failed.
    QString failure() const { return m_failure; }

private:
    floodsockets::Socket m_socket = floodsockets::kNone;
    bool m_connected = false;
    QString m_failure;
};
