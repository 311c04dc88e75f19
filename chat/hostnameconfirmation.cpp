/*
 * Accepts a peer's reverse name only if one of that name's forward addresses equals the peer's.
 */
#include "chat/hostnameconfirmation.h"

#include "chat/cp936.h"

bool isPlausibleHostName(const QString& name)
{
    QHostAddress literal;
    return !name.isEmpty() && !literal.setAddress(name);
}

QByteArray confirmedHostName(const QHostAddress& address, const QString& name,
                             const QList<QHostAddress>& resolved)
{
    if (!isPlausibleHostName(name))
        return {};
    for (const QHostAddress& candidate : resolved) {
        if (candidate.isEqual(address, QHostAddress::ConvertV4MappedToIPv4))
            return cp936::encode(name);
    }
    return {};
}
