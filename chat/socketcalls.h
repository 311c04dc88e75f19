#pragma once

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

} // namespace socketcalls
