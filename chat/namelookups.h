#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>
#include <functional>

// The name services behind a peer's host name. They answer later, from the event loop
// of the thread that asked, never inside the call: a name server may take seconds to
// answer, or never answer, and the window must not wait for it. The program uses the
// system's (SystemNameLookups); tests answer with their own.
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
