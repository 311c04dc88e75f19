#pragma once

#include <QAbstractSocket>
#include <QtGlobal>

// The few socket calls that Qt has no call for, on the system's own socket.
namespace socketcalls {

// Ends our direction of the connection: the peer reads what is left and then sees the
// end, while we can still read. A socket that is gone already has nothing to end.
void endSending(qintptr socket);

// A second descriptor of a listening socket, for a new socket engine to take over;
// -1 where the platform has none to give (the old engine then goes on). The caller owns
// it: closeSocket() gives it back where nobody took it.
qintptr duplicateListening(qintptr socket);
void closeSocket(qintptr socket);

// Whether a failure that Qt reports while its connect call runs is one that the system's
// connect call itself returned, rather than one the system reports later (the refusal of
// a connection that was under way, when it comes back at once, as it does on loopback).
bool failedInTheCall(QAbstractSocket::SocketError error);

} // namespace socketcalls
