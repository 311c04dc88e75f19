#pragma once

#include <QHostAddress>
#include <QList>
#include <QSet>
#include <QString>
#include <functional>

class QHostInfo;

// The name services behind a peer's host name. They answer later, from the event loop
// of the thread that asked, never inside the call: a name server may take seconds to
// answer, or never answer, and the window must not wait for it. The system's are used
// in the program; tests answer with their own.
class NameLookups
{
public:
    virtual ~NameLookups() = default;

    // Looks up the name registered for `address`; `done` gets it, or an empty text when
    // there is none. Returns an id for abort().
    virtual int reverse(const QHostAddress& address, std::function<void(const QString& name)> done) = 0;
    // Looks up every address `name` resolves to; `done` gets them, none when the name
    // does not resolve. Returns an id for abort().
    virtual int forward(const QString& name,
                        std::function<void(const QList<QHostAddress>& addresses)> done) = 0;
    // The answer is no longer wanted: `done` is not called. (The system's resolver
    // cannot be stopped: a lookup it has been given runs to its end all the same.)
    virtual void abort(int id) = 0;
};

// The system's name services through Qt, whose lookups run in Qt's own threads.
class SystemNameLookups : public NameLookups
{
public:
    // Answers that come after this object has gone are dropped.
    ~SystemNameLookups() override;

    int reverse(const QHostAddress& address, std::function<void(const QString& name)> done) override;
    int forward(const QString& name, std::function<void(const QList<QHostAddress>& addresses)> done) override;
    void abort(int id) override;

private:
    int start(const QString& nameOrAddress, std::function<void(const QHostInfo&)> done);

    QSet<int> m_waiting; // lookups whose answer is still wanted
};

// The host name to show for a peer at `address` whose reverse lookup gave `name` and
// whose forward lookup of that name gave `resolved`: the name, in code page 936, only
// when it resolves back to the peer. A peer controls its own reverse name, so an
// unconfirmed name is not shown; the result is then empty, as for an address without
// a name. An address posing as a name is no name either.
QByteArray confirmedHostName(const QHostAddress& address, const QString& name,
                             const QList<QHostAddress>& resolved);
// Whether a reverse name is worth confirming: not empty and not an address.
bool isPlausibleHostName(const QString& name);

// Every lookup of Qt's name service goes through here. A lookup that has started runs
// to its end in Qt's thread pool whatever happens: aborting it only drops its answer,
// and when the program ends, Qt waits for it. These keep count of the lookups whose
// answer has not come, so that the program can end at once instead.
namespace systemlookups {

// `done` gets the answer from the event loop, never inside this call.
int lookUp(const QString& nameOrAddress, std::function<void(const QHostInfo&)> done);
// The answer is no longer wanted: `done` is not called.
void abort(int id);
// Whether a lookup may still run: one whose answer has not come, aborted or not.
bool anyMayStillRun();

} // namespace systemlookups
