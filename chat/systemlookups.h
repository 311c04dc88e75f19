#pragma once

#include <QString>
#include <functional>

class QHostInfo;

// Every lookup of Qt's name service goes through here: the client's lookup of the
// server's name as well as peers' names. A lookup that has started runs to its end in
// Qt's thread pool whatever happens: aborting it only drops its answer, and when the
// program ends, Qt waits for it. These keep count of the lookups whose answer has not
// come, so that the program can end at once instead.
namespace systemlookups {

// `done` gets the answer from the event loop, never inside this call.
int lookUp(const QString& nameOrAddress, std::function<void(const QHostInfo&)> done);
// The answer is no longer wanted: `done` is not called.
void abort(int id);
// Whether a lookup may still run: one whose answer has not come, aborted or not.
bool anyMayStillRun();

} // namespace systemlookups
