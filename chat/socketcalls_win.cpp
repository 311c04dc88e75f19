#include "chat/socketcalls.h"

#include <winsock2.h>

namespace socketcalls {

void endSending(qintptr socket)
{
    ::shutdown(SOCKET(socket), SD_SEND);
}

qintptr duplicateListening(qintptr)
{
    // Qt's engine for Windows sockets keeps no error from one round of accepting to the
    // next: there is nothing to start afresh.
    return -1;
}

void closeSocket(qintptr socket)
{
    ::closesocket(SOCKET(socket));
}

bool failedInTheCall(QAbstractSocket::SocketError error)
{
    // A connect that does not block returns WSAEWOULDBLOCK, and the outcome comes later
    // with FD_CONNECT. Qt's engine asks SO_ERROR straight after that return, and reports
    // an outcome already known there (a refusal on loopback, or under wine) as if the call
    // had failed: it is still the system's later report of the attempt.
    using E = QAbstractSocket::SocketError;
    return error != E::ConnectionRefusedError && error != E::NetworkError && error != E::SocketTimeoutError;
}

} // namespace socketcalls
