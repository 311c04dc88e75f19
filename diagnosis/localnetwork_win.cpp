#include "diagnosis/localnetwork.h"

// The routes, the listening sockets and their holders are not read on Windows yet.
namespace localnetwork {

QList<Route> readRoutes()
{
    return {};
}

QHostAddress sourceAddressFor(const QHostAddress&)
{
    return {};
}

QList<Listener> readListeners(quint16)
{
    return {};
}

QList<Holder> readHolders(quint64)
{
    return {};
}

} // namespace localnetwork
