/*
 * Looks a name up with GetAddrInfoW between its own WSAStartup and WSACleanup, and turns the
 * result code into addresses, a missing name or a name server failure.
 */
#include "diagnosis/systemresolver.h"

#include "diagnosis/systemwords.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

namespace systemresolver {

Answer lookUp(const QString& host)
{
    Answer answer;
    WSADATA data;
    if (const int started = WSAStartup(MAKEWORD(2, 2), &data); started != 0) {
        // Returns without WSACleanup, which pairs only with a successful start.
        answer.failure = Answer::Failure::NameServer;
        answer.words = systemwords::connectFailure(started);
        return answer;
    }
    ADDRINFOW hints{};
    hints.ai_family = AF_UNSPEC;
    // One socket type, or each address could come back once per type.
    hints.ai_socktype = SOCK_STREAM;
    ADDRINFOW* found = nullptr;
    const std::wstring name = host.toStdWString();
    const int result = GetAddrInfoW(name.c_str(), nullptr, &hints, &found);
    if (result == 0) {
        for (const ADDRINFOW* each = found; each; each = each->ai_next) {
            const QHostAddress address(each->ai_addr);
            // Keeps the resolver's order and each address once; null ones, which QHostAddress
            // could not read, are dropped.
            if (!address.isNull() && !answer.addresses.contains(address))
                answer.addresses << address;
        }
        FreeAddrInfoW(found);
    } else if (result == WSAHOST_NOT_FOUND || result == WSANO_DATA) {
        // The name server answered: no such name, or none with an address.
        answer.failure = Answer::Failure::NoSuchName;
    } else {
        // WSATRY_AGAIN: no name server answered in time.
        answer.failure = Answer::Failure::NameServer;
        answer.words = systemwords::connectFailure(result);
    }
    WSACleanup();
    return answer;
}

} // namespace systemresolver
