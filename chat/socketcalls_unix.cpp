#include "chat/socketcalls.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace socketcalls {

void endSending(qintptr socket)
{
    ::shutdown(static_cast<int>(socket), SHUT_WR);
}

qintptr duplicateListening(qintptr socket)
{
    return ::fcntl(static_cast<int>(socket), F_DUPFD_CLOEXEC, 0);
}

void closeSocket(qintptr socket)
{
    ::close(static_cast<int>(socket));
}

bool failedInTheCall(QAbstractSocket::SocketError)
{
    // Qt's engine reports only what connect() returned; the rest comes with the socket's
    // notification.
    return true;
}

} // namespace socketcalls
