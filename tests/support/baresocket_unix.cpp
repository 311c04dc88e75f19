#include "support/baresocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

BareSocket::BareSocket(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    m_socket = fd;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    m_connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
}

BareSocket::~BareSocket()
{
    ::close(int(m_socket));
}

qsizetype BareSocket::sendSome(const char* data, qsizetype size)
{
    const ssize_t n = ::send(int(m_socket), data, size_t(size), MSG_NOSIGNAL);
    if (n >= 0)
        return n;
    if (errno == EAGAIN || errno == EWOULDBLOCK)
        return 0;
    m_failure = QString::fromLocal8Bit(std::strerror(errno));
    return -1;
}

BareSocket::Received BareSocket::receiveSome(char* buffer, qsizetype size, qsizetype& count)
{
    const ssize_t n = ::recv(int(m_socket), buffer, size_t(size), 0);
    count = n > 0 ? n : 0;
    if (n > 0)
        return Received::Bytes;
    if (n == 0)
        return Received::Ended;
    if (errno == EAGAIN || errno == EWOULDBLOCK)
        return Received::WouldBlock;
    m_failure = QString::fromLocal8Bit(std::strerror(errno));
    return Received::Failed;
}
