/*
 * Implements the flood peers' socket calls with plain POSIX calls, keeping all state in the
 * descriptors, errno and the stack. A connection is started without blocking, waited for through
 * poll with `writing` set, and its outcome then read with connectError; after that, data moves
 * through sendSome and receiveOnce, which the shared sendAll and receive build on. Failure codes
 * stay in errno, so they have to be read before another system call can replace them.
 */
#include "support/floodsockets.h"

#include <arpa/inet.h>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace floodsockets {
namespace {

// Port and address are stored in network byte order, as the socket calls expect; port 0 asks bind
// to pick a free one.
sockaddr_in loopback(quint16 port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

int fdOf(Socket socket)
{
    return static_cast<int>(socket);
}

} // namespace

Socket startConnecting(quint16 port, int& error)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    const sockaddr_in to = loopback(port);
    // On a non-blocking socket EINPROGRESS is the normal answer and means the connection is under
    // way, so only other codes count as a refusal.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS) {
        // Saved before the close, which may overwrite errno.
        error = errno;
        ::close(fd);
        return kNone;
    }
    return fd;
}

Socket connectAndWait(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in to = loopback(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return kNone;
    }
    return fd;
}

Socket listenOnLoopback(quint16& port)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    // bind gets port 0 and getsockname then overwrites `address` with what the system chose, so
    // the port is known only after this chain has succeeded. On failure the caller's `port` is
    // left as it was.
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(listener);
        return kNone;
    }
    port = ntohs(address.sin_port);
    return listener;
}

Socket acceptOne(Socket listening)
{
    const int fd = ::accept(fdOf(listening), nullptr, nullptr);
    return fd < 0 ? kNone : fd;
}

void poll(Polled* sockets, int count, int ms)
{
    // A fixed array on the stack, because a freshly forked child may not allocate. It limits one
    // call to the first 512 sockets; the flags of later ones are left untouched.
    pollfd polls[512];
    const int n = count < 512 ? count : 512;
    for (int i = 0; i < n; ++i)
        polls[i] = {fdOf(sockets[i].socket), short(sockets[i].writing ? POLLOUT : POLLIN), 0};
    const int ready = ::poll(polls, nfds_t(n), ms);
    // Any event counts, including the error and hang-up ones that poll reports unasked, so a
    // failed connection becomes ready too. After a timeout or a failed poll the first condition
    // clears every flag.
    for (int i = 0; i < n; ++i)
        sockets[i].ready = ready > 0 && polls[i].revents != 0;
}

void stopWaiting(Socket socket)
{
    ::fcntl(fdOf(socket), F_SETFL, O_NONBLOCK);
}

int lastError()
{
    return errno;
}

// Reading SO_ERROR also clears it, so a failure is told once; the caller has to keep the code.
int connectError(Socket socket)
{
    int error = 0;
    socklen_t length = sizeof error;
    ::getsockopt(fdOf(socket), SOL_SOCKET, SO_ERROR, &error, &length);
    return error;
}

void endSending(Socket socket)
{
    ::shutdown(fdOf(socket), SHUT_WR);
}

qsizetype sendSome(Socket socket, const char* data, qsizetype size)
{
    // MSG_NOSIGNAL turns a write to a connection the peer has closed into an EPIPE error;
    // otherwise SIGPIPE would by default end the process.
    const ssize_t n = ::send(fdOf(socket), data, size_t(size), MSG_NOSIGNAL);
    if (n >= 0)
        return n;
    return receiveWouldWait(errno) ? 0 : -1;
}

qsizetype receiveOnce(Socket socket, char* buffer, qsizetype size)
{
    return ::recv(fdOf(socket), buffer, size_t(size), 0);
}

bool receiveWouldWait(int error)
{
    // EINTR is included because a receive broken off by a signal says nothing about the connection
    // and can simply be repeated.
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

void close(Socket socket, bool reset)
{
    if (reset) {
        // Linger on with a time of zero makes close drop unsent data and send a reset instead of
        // an orderly end.
        const linger immediately{1, 0};
        ::setsockopt(fdOf(socket), SOL_SOCKET, SO_LINGER, &immediately, sizeof immediately);
    }
    ::close(fdOf(socket));
}

qint64 nowMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // Seconds and nanoseconds are joined into milliseconds: 3 s and 250,000,000 ns give 3250.
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

} // namespace floodsockets
