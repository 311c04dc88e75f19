/*
 * Wraps one socket from floodsockets: it connects while blocking, then switches to not blocking,
 * and keeps the system's words for the last failed call.
 */
#include "support/baresocket.h"

#include "chat/systemerror.h"

BareSocket::BareSocket(quint16 port) : m_socket(floodsockets::connectAndWait(port))
{
    m_connected = m_socket != floodsockets::kNone;
    if (m_connected)
        floodsockets::stopWaiting(m_socket);
}

BareSocket::~BareSocket()
{
    if (m_connected)
        floodsockets::close(m_socket, false);
}

qsizetype BareSocket::sendSome(const char* data, qsizetype size)
{
    const qsizetype sent = floodsockets::sendSome(m_socket, data, size);
    // Read right after the failed call, before another system call can replace the error.
    if (sent < 0)
        m_failure = systemText(floodsockets::lastError());
    return sent;
}

BareSocket::Received BareSocket::receiveSome(char* buffer, qsizetype size, qsizetype& count)
{
    int error = 0;
    switch (floodsockets::receive(m_socket, buffer, size, count, error)) {
    case floodsockets::Received::Bytes:
        return Received::Bytes;
    case floodsockets::Received::Again:
        return Received::WouldBlock;
    case floodsockets::Received::Ended:
        return Received::Ended;
    case floodsockets::Received::Failed:
        break;
    }
    // Only the Failed case gets here; its error comes from receive() itself.
    m_failure = systemText(error);
    return Received::Failed;
}
