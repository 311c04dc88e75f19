/*
 * Implements the same socket calls on Winsock, with blocking sockets where the Unix side uses
 * non-blocking ones. The functions that create a socket start Winsock first; the others work on a
 * socket obtained from them. Since a connection is already settled when startConnecting returns,
 * poll finds readiness by probing each socket in turn rather than by asking the system to wait.
 * Error codes come from WSAGetLastError, which has to be read before another Winsock call changes
 * it.
 */
#include "support/floodsockets.h"

#include <winsock2.h>

namespace floodsockets {
namespace {

sockaddr_in loopback(quint16 port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

SOCKET handleOf(Socket socket)
{
    return static_cast<SOCKET>(socket);
}

// Winsock is started once for the process and stays started.
void started()
{
    // A function-local static, so WSAStartup runs on the first call and later calls cost only a
    // check.
    static const bool once = [] {
        WSADATA data{};
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    Q_UNUSED(once);
}

} // namespace

Socket startConnecting(quint16 port, int& error)
{
    // Connected at once and left blocking, with a read that waits a millisecond at most:
    // under wine 8, the program's side of many rivals made non-blocking (FIONBIO) never
    // saw their close.
    started();
    const SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    const sockaddr_in to = loopback(port);
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        // Read before closesocket, which may set a code of its own.
        error = WSAGetLastError();
        ::closesocket(socket);
        return kNone;
    }
    // On Windows this option takes a DWORD of milliseconds, not a timeval. A read that runs out of
    // time fails with WSAETIMEDOUT, which receiveWouldWait counts as nothing there yet.
    const DWORD waitMs = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&waitMs), sizeof waitMs);
    return Socket(socket);
}

// Sets no receive timeout, so reads on this socket wait until something comes, unless stopWaiting
// is called on it.
Socket connectAndWait(quint16 port)
{
    started();
    const SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    const sockaddr_in to = loopback(port);
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        ::closesocket(socket);
        return kNone;
    }
    return Socket(socket);
}

Socket listenOnLoopback(quint16& port)
{
    started();
    const SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = loopback(0);
    int length = sizeof address;
    // The port is chosen by bind, since `address` asks for port 0, and getsockname writes it back
    // into `address`. `length` must hold the buffer's size beforehand.
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::closesocket(listener);
        return kNone;
    }
    port = ntohs(address.sin_port);
    return Socket(listener);
}

Socket acceptOne(Socket listening)
{
    const SOCKET socket = ::accept(handleOf(listening), nullptr, nullptr);
    return socket == INVALID_SOCKET ? kNone : Socket(socket);
}

void poll(Polled* sockets, int count, int ms)
{
    // Asked socket by socket: a rival is ready when it is connected (or failed), or when
    // a read would not wait.
    const qint64 until = nowMs() + ms;
    // The deadline is checked only after a full pass, so every socket is probed and its flag
    // renewed at least once, even with `ms` at 0. One ready socket doesn't cut the pass short: the
    // others are still marked.
    for (;;) {
        bool any = false;
        for (int i = 0; i < count; ++i) {
            const SOCKET socket = handleOf(sockets[i].socket);
            if (sockets[i].writing) {
                sockaddr_in peer{};
                int length = sizeof peer;
                // getpeername succeeds only on a connected socket; the second test catches one
                // whose connection failed, so that the caller gets to see the error.
                sockets[i].ready = ::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) == 0 ||
                                   connectError(sockets[i].socket) != 0;
            } else {
                char byte = 0;
                // MSG_PEEK leaves the byte in place for the real receive. A result of 0, the
                // peer's orderly end, counts as ready, and so does any error other than having to
                // wait, because the next receive would return at once in both cases.
                sockets[i].ready = ::recv(socket, &byte, 1, MSG_PEEK) >= 0 || !receiveWouldWait(WSAGetLastError());
            }
            any = any || sockets[i].ready;
        }
        if (any || nowMs() >= until)
            return;
        // Gives up the processor between passes, so that waiting doesn't keep a core busy.
        Sleep(1);
    }
}

void stopWaiting(Socket socket)
{
    u_long nonBlocking = 1;
    ::ioctlsocket(handleOf(socket), FIONBIO, &nonBlocking);
}

int lastError()
{
    return WSAGetLastError();
}

int connectError(Socket socket)
{
    int error = 0;
    int length = sizeof error;
    ::getsockopt(handleOf(socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length);
    return error;
}

void endSending(Socket socket)
{
    ::shutdown(handleOf(socket), SD_SEND);
}

qsizetype sendSome(Socket socket, const char* data, qsizetype size)
{
    // send takes an int length, so one call is capped at 1,048,576 bytes and a larger block goes
    // out through sendAll's loop. If the system takes each piece whole, 3,000,000 bytes go as
    // 1,048,576 twice and then 902,848.
    const int n = ::send(handleOf(socket), data, int(qMin<qsizetype>(size, 1 << 20)), 0);
    if (n >= 0)
        return n;
    // Only WSAEWOULDBLOCK means that the system can't take more now; everything else is reported
    // as a failure, with its code still in lastError.
    return WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
}

qsizetype receiveOnce(Socket socket, char* buffer, qsizetype size)
{
    return ::recv(handleOf(socket), buffer, int(size), 0);
}

bool receiveWouldWait(int error)
{
    // WSAETIMEDOUT: a receive that waited out SO_RCVTIMEO (see startConnecting).
    return error == WSAEWOULDBLOCK || error == WSAETIMEDOUT;
}

void close(Socket socket, bool reset)
{
    if (reset) {
        // A linger time of zero makes closesocket reset the connection and discard what is unsent.
        const linger immediately{1, 0};
        ::setsockopt(handleOf(socket), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&immediately),
                     sizeof immediately);
    }
    ::closesocket(handleOf(socket));
}

qint64 nowMs()
{
    // Milliseconds since the system started, in 64 bits so that it doesn't wrap after 49.7 days as
    // the 32-bit count does. It advances in steps of several milliseconds, so poll's deadlines are
    // only that precise.
    return qint64(GetTickCount64());
}

} // namespace floodsockets
