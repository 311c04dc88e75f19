#pragma once

#include <QString>
#include <functional>

class QHostInfo;

// Every lookup of the system's name service goes through here: the client's lookup of
// the server's name as well as peers' names. The system's resolver blocks until it has
// an answer, for many seconds where a name server does not answer, and cannot be
// interrupted; so each lookup runs on one of a few background threads of our own (at
// most 8 at once, the rest wait their turn), and the answer comes back through the
// event loop. A lookup that still runs when the program ends is abandoned there.
namespace systemlookups {

// `done` gets the answer (whose lookupId() is the id returned) from the event loop of
// the calling thread, never inside this call.
int lookUp(const QString& nameOrAddress, std::function<void(const QHostInfo&)> done);
// The answer is no longer wanted: `done` is not called.
void abort(int id);

} // namespace systemlookups
