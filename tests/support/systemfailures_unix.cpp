/*
 * Pairs each Linux code with the C library's English words written out, so the expected text does
 * not change with the locale.
 */
#include "support/systemfailures.h"

#include <cerrno>
#include <netdb.h>

namespace systemfailures {

SystemFailure connectionRefused()
{
    return {ECONNREFUSED, QStringLiteral("Connection refused")};
}

SystemFailure addressInUse()
{
    return {EADDRINUSE, QStringLiteral("Address already in use")};
}

SystemFailure timedOut()
{
    return {ETIMEDOUT, QStringLiteral("Connection timed out")};
}

SystemFailure hostUnreachable()
{
    return {EHOSTUNREACH, QStringLiteral("No route to host")};
}

SystemFailure networkUnreachable()
{
    return {ENETUNREACH, QStringLiteral("Network is unreachable")};
}

SystemFailure networkDown()
{
    return {ENETDOWN, QStringLiteral("Network is down")};
}

// From here on the codes are getaddrinfo()'s EAI_ values, not errno's. In glibc they are negative
// (EAI_NONAME is -2), so they cannot be mistaken for the positive errno values above, and
// strerror() has no words for them.
SystemFailure noSuchName()
{
    return {EAI_NONAME, QStringLiteral("Name or service not known")};
}

SystemFailure nameServerSilent()
{
    return {EAI_AGAIN, QStringLiteral("Temporary failure in name resolution")};
}

QString nameServerSilentQtText()
{
    // Qt passes the resolver's words on.
    return QStringLiteral("Temporary failure in name resolution");
}

SystemFailure lookupFailed()
{
    return {EAI_FAIL, QStringLiteral("Non-recoverable failure in name resolution")};
}

} // namespace systemfailures
