#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <functional>

// The name services behind a peer's host name. The system's are used in the program;
// tests answer with their own.
struct NameLookups
{
    // The name registered for an address, or an empty text when there is none.
    std::function<QString(const QHostAddress&)> reverse;
    // Every address a name resolves to.
    std::function<QList<QHostAddress>(const QString&)> forward;

    static const NameLookups& system();
};

// The host name to show for a peer: its reverse-lookup name, but only when that name
// resolves back to the same address. A peer controls its own reverse name, so an
// unconfirmed name is not shown; the result is then empty, as for an address without
// a name. Both lookups wait for their answer.
QByteArray confirmedHostName(const QHostAddress& address, const NameLookups& lookups = NameLookups::system());
