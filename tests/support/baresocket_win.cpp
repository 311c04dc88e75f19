#include "support/baresocket.h"

#include "chat/systemerror.h"

#include <winsock2.h>

BareSocket::BareSocket(quint16 port)
{
    // Qt has started Winsock for the process already; this keeps it started for us too.
    WSADATA data{};
    WSAStartup(MAKEWORD(2, 2), &data);
    const SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    m_socket = qintptr(socket);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    m_connected = ::connect(socket, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
    u_long nonBlocking = 1;
    ::ioctlsocket(socket, FIONBIO, &nonBlocking);
}

BareSocket::~BareSocket()
{
    ::closesocket(SOCKET(m_socket));
    WSACleanup();
}

qsizetype BareSocket::sendSome(const char* data, qsizetype size)
{
    const int n = ::send(SOCKET(m_socket), data, int(qMin<qsizetype>(size, 1 << 30)), 0);
    if (n >= 0)
        return n;
    const int error = WSAGetLastError();
    if (error == WSAEWOULDBLOCK)
        return 0;
    m_failure = systemText(error);
    return -1;
}

BareSocket::Received BareSocket::receiveSome(char* buffer, qsizetype size, qsizetype& count)
{
    const int n = ::recv(SOCKET(m_socket), buffer, int(qMin<qsizetype>(size, 1 << 30)), 0);
    count = n > 0 ? n : 0;
    if (n > 0)
        return Received::Bytes;
    if (n == 0)
        return Received::Ended;
    const int error = WSAGetLastError();
    if (error == WSAEWOULDBLOCK)
        return Received::WouldBlock;
    m_failure = systemText(error);
    if (m_failure.isEmpty())
        m_failure = QStringLiteral("error %1").arg(error);
    return Received::Failed;
}
