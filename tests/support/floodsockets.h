#pragma once

#include <QtGlobal>

// The system's socket calls that the hostile peers make (support/childpeers.h), thin
// enough to be called in a process just forked from the test, where nothing but the
// system may be called (no allocation, no locks): BSD sockets on Linux
// (floodsockets_unix.cpp), Winsock on Windows (floodsockets_win.cpp); what they share is
// in floodsockets.cpp.
namespace floodsockets {

using Socket = qintptr;
inline constexpr Socket kNone = -1;

// Starts connecting to 127.0.0.1:port without waiting for it; kNone with `error` set
// where the system refused at once.
Socket startConnecting(quint16 port, int& error);
// Connects to 127.0.0.1:port and waits for it; kNone where it failed.
Socket connectAndWait(quint16 port);
// A socket listening on a free loopback port, which `port` tells; kNone where it failed.
Socket listenOnLoopback(quint16& port);
// The next connection on a listening socket, waited for.
Socket acceptOne(Socket listening);

struct Polled
{
    Socket socket = kNone;
    bool writing = false; // waits to be able to write (a connection under way), else to read
    bool ready = false;
};
// Waits at most `ms` until one of `sockets` is ready, and marks the ready ones.
void poll(Polled* sockets, int count, int ms);

// From now on its calls return at once instead of waiting.
void stopWaiting(Socket socket);
// The system's code of the last call that failed on this thread.
int lastError();

// The outcome of a connection that was under way: 0, or the system's code.
int connectError(Socket socket);
void endSending(Socket socket);
// Sends what the system takes now: how much, 0 where it would have to wait, -1 where
// it failed.
qsizetype sendSome(Socket socket, const char* data, qsizetype size);
// Sends all of it, waiting where the system needs to.
void sendAll(Socket socket, const char* data, qsizetype size);

enum class Received
{
    Bytes,
    Again, // nothing now
    Ended, // the peer's orderly end
    Failed,
};
Received receive(Socket socket, char* buffer, qsizetype size, qsizetype& count, int& error);

// Closes it: in order, or with a reset (a linger of zero).
void close(Socket socket, bool reset);

// A monotonic clock, in milliseconds.
qint64 nowMs();

// The system's receive, for `receive`: how much came, 0 at the peer's orderly end, -1
// where it failed (its code in `lastError`).
qsizetype receiveOnce(Socket socket, char* buffer, qsizetype size);
// Whether the failed receive's code means only that nothing is there yet.
bool receiveWouldWait(int error);

} // namespace floodsockets
