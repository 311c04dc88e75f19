#include "support/floodsockets.h"

// What the hostile peers' socket calls are on every platform, on top of each platform's
// own (floodsockets_unix.cpp, floodsockets_win.cpp). Called in a freshly forked child
// too: nothing here allocates or locks.
namespace floodsockets {

void sendAll(Socket socket, const char* data, qsizetype size)
{
    while (size > 0) {
        const qsizetype n = sendSome(socket, data, size);
        if (n <= 0)
            return;
        data += n;
        size -= n;
    }
}

Received receive(Socket socket, char* buffer, qsizetype size, qsizetype& count, int& error)
{
    const qsizetype n = receiveOnce(socket, buffer, size);
    count = n > 0 ? n : 0;
    if (n > 0)
        return Received::Bytes;
    if (n == 0)
        return Received::Ended;
    const int code = lastError();
    if (receiveWouldWait(code))
        return Received::Again;
    error = code;
    return Received::Failed;
}

} // namespace floodsockets
