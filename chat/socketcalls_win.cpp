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

} // namespace socketcalls
