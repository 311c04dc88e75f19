#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>

// A peer controls its own reverse name: whoever runs the name server for its address
// can register any name there, the name of another computer included. So a reverse
// name counts only when it resolves back to the peer.

// The host name to show for a peer at `address` whose reverse lookup gave `name` and
// whose forward lookup of that name gave `resolved`: the name, in code page 936, only
// when it resolves back to the peer. An unconfirmed name is not shown; the result is
// then empty, as for an address without a name. An address posing as a name is no
// name either.
QByteArray confirmedHostName(const QHostAddress& address, const QString& name,
                             const QList<QHostAddress>& resolved);
// Whether a reverse name is worth confirming: not empty and not an address.
bool isPlausibleHostName(const QString& name);
