#include "support/systemfailures.h"

#include "chat/systemerror.h"

#include <winsock2.h>
#include <ws2tcpip.h>

// The system's words come from its message table, in the language of the user's Windows,
// and differ between versions of Windows (and wine): they are asked for, not written here.
namespace systemfailures {
namespace {

SystemFailure failure(int code)
{
    return {code, systemText(code)};
}

} // namespace

SystemFailure connectionRefused()
{
    return failure(WSAECONNREFUSED); // 10061
}

SystemFailure addressInUse()
{
    return failure(WSAEADDRINUSE); // 10048
}

SystemFailure timedOut()
{
    return failure(WSAETIMEDOUT); // 10060
}

SystemFailure hostUnreachable()
{
    return failure(WSAEHOSTUNREACH); // 10065
}

SystemFailure networkUnreachable()
{
    return failure(WSAENETUNREACH); // 10051
}

SystemFailure networkDown()
{
    return failure(WSAENETDOWN); // 10050
}

SystemFailure noSuchName()
{
    return failure(WSAHOST_NOT_FOUND); // 11001
}

SystemFailure nameServerSilent()
{
    return failure(WSATRY_AGAIN); // 11002
}

QString nameServerSilentQtText()
{
    // The resolver's words as Qt passes them on: gai_strerror()'s, with the system's end.
    return QString::fromWCharArray(gai_strerrorW(WSATRY_AGAIN));
}

SystemFailure lookupFailed()
{
    return failure(WSANO_RECOVERY); // 11003
}

} // namespace systemfailures
