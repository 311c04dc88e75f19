#include "chat/hostnames.h"

#include "chat/cp936.h"

#include <QHostInfo>

const NameLookups& NameLookups::system()
{
    static const NameLookups lookups{
        [](const QHostAddress& address) {
            const QHostInfo info = QHostInfo::fromName(address.toString());
            // Without a name Qt answers with the address itself; that is no name.
            if (info.error() != QHostInfo::NoError || info.hostName() == address.toString())
                return QString();
            return info.hostName();
        },
        [](const QString& name) {
            const QHostInfo info = QHostInfo::fromName(name);
            return info.error() == QHostInfo::NoError ? info.addresses() : QList<QHostAddress>();
        },
    };
    return lookups;
}

QByteArray confirmedHostName(const QHostAddress& address, const NameLookups& lookups)
{
    const QString name = lookups.reverse(address);
    if (name.isEmpty())
        return {};
    QHostAddress literal;
    if (literal.setAddress(name))
        return {}; // an address posing as a name
    for (const QHostAddress& resolved : lookups.forward(name)) {
        if (resolved.isEqual(address, QHostAddress::ConvertV4MappedToIPv4))
            return cp936::encode(name);
    }
    return {};
}
