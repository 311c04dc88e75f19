#include "support/openhandles.h"

#include <QtGlobal>
#include <winsock2.h>
#include <windows.h>

int openDescriptorCount()
{
    DWORD count = 0;
    return GetProcessHandleCount(GetCurrentProcess(), &count) ? int(count) : -1;
}

int openSocketCount()
{
    // Handles are multiples of 4; a socket is the handle that answers as one.
    int sockets = 0;
    for (quintptr handle = 4; handle < 0x10000; handle += 4) {
        int type = 0;
        int length = sizeof type;
        sockets += ::getsockopt(SOCKET(handle), SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &length) == 0;
    }
    return sockets;
}
