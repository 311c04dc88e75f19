#include "chat/systemerror.h"

#include <winsock2.h>
#include <windows.h>

namespace {

// The code with the system's own words for it, in the language of the user's Windows.
SystemError fromCode(int code)
{
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, DWORD(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    // The system ends its words with a full stop and a line break; the message that
    // quotes them has its own punctuation around them.
    QString words = length ? QString::fromWCharArray(text, int(length)).trimmed() : QString();
    LocalFree(text);
    if (words.endsWith(u'.') || words.endsWith(u'。'))
        words.chop(1);
    return {code, words};
}

} // namespace

SystemError systemErrorFor(QAbstractSocket::SocketError error, const QString& qtErrorString)
{
    using E = QAbstractSocket::SocketError;
    switch (error) {
    case E::ConnectionRefusedError:
        return fromCode(WSAECONNREFUSED);
    case E::RemoteHostClosedError:
        return fromCode(WSAECONNRESET);
    case E::HostNotFoundError:
        return fromCode(WSAEHOSTUNREACH);
    case E::SocketAccessError:
        return fromCode(WSAEACCES);
    case E::SocketResourceError:
        return fromCode(WSAENOBUFS);
    case E::SocketTimeoutError:
        return fromCode(WSAETIMEDOUT);
    case E::AddressInUseError:
        return fromCode(WSAEADDRINUSE);
    case E::SocketAddressNotAvailableError:
        return fromCode(WSAEADDRNOTAVAIL);
    case E::UnsupportedSocketOperationError:
        return fromCode(WSAEAFNOSUPPORT);
    case E::NetworkError:
        // Qt folds several system errors into this one kind; its wording, in English or
        // as translated, still tells them apart.
        if (saysQt(qtErrorString, "Connection timed out"))
            return fromCode(WSAETIMEDOUT);
        if (saysQt(qtErrorString, "Host unreachable"))
            return fromCode(WSAEHOSTUNREACH);
        if (saysQt(qtErrorString, "Network unreachable"))
            return fromCode(WSAENETUNREACH);
        return fromCode(WSAENETDOWN);
    default:
        return fromCode(WSAEINVAL);
    }
}

std::optional<int> resolverCodeOf(const QString& qtErrorString)
{
    // Qt's text for a failed lookup on Windows is the system's own for the code.
    QString said = qtErrorString.trimmed();
    if (said.endsWith(u'.') || said.endsWith(u'。'))
        said.chop(1);
    for (const int candidate : {int(WSATRY_AGAIN), int(WSANO_RECOVERY), int(WSANO_DATA), int(WSA_NOT_ENOUGH_MEMORY)}) {
        if (!said.isEmpty() && fromCode(candidate).text == said)
            return candidate;
    }
    return std::nullopt;
}

SystemError lookupErrorFor(QHostInfo::HostInfoError error, const QString& qtErrorString)
{
    return fromCode(error == QHostInfo::HostNotFound ? WSAHOST_NOT_FOUND
                                                     : resolverCodeOf(qtErrorString).value_or(WSANO_RECOVERY));
}

SystemError noIPv4AddressError()
{
    return fromCode(WSANO_DATA);
}

entries::ConnectCause connectCauseOf(bool lookup, int code)
{
    using entries::ConnectCause;
    if (lookup) {
        switch (code) {
        case WSAHOST_NOT_FOUND:
            return ConnectCause::NoSuchName;
        case WSANO_DATA:
            return ConnectCause::NoIPv4Address;
        default:
            return ConnectCause::NameNotLookedUp;
        }
    }
    switch (code) {
    case WSAECONNREFUSED:
        return ConnectCause::Refused;
    case WSAETIMEDOUT:
        return ConnectCause::TimedOut;
    case WSAENETUNREACH:
        return ConnectCause::NoRoute;
    case WSAEHOSTUNREACH:
        return ConnectCause::HostUnreachable;
    default:
        return ConnectCause::Other;
    }
}
