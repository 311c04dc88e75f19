#include "chat/systemerror.h"

#include <winsock2.h>
#include <windows.h>

namespace {

// The system ends its words with a full stop and a line break; the messages that quote
// them have their own punctuation around them.
QString withoutTheEnd(QString words)
{
    while (!words.isEmpty() && (words.back().isSpace() || words.back() == u'.' || words.back() == u'。'))
        words.chop(1);
    return words;
}

// The code with the system's words for it, or Qt's where the system has none.
SystemError fromCode(int code, const QString& qtErrorString = QString())
{
    const QString words = systemText(code);
    return {code, words.isEmpty() ? qtErrorString : words};
}

} // namespace

QString systemText(int code)
{
    wchar_t* text = nullptr;
    // Language 0: the user's language, else the system's, else English.
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, DWORD(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    const QString words = length ? QString::fromWCharArray(text, int(length)) : QString();
    LocalFree(text);
    return withoutTheEnd(words);
}

SystemError systemErrorFor(QAbstractSocket::SocketError error, const QString& qtErrorString)
{
    using E = QAbstractSocket::SocketError;
    switch (error) {
    case E::ConnectionRefusedError:
        return fromCode(WSAECONNREFUSED, qtErrorString);
    case E::RemoteHostClosedError:
        return fromCode(WSAECONNRESET, qtErrorString);
    case E::HostNotFoundError:
        return fromCode(WSAEHOSTUNREACH, qtErrorString);
    case E::SocketAccessError:
        return fromCode(WSAEACCES, qtErrorString);
    case E::SocketResourceError:
        return fromCode(WSAENOBUFS, qtErrorString);
    case E::SocketTimeoutError:
        return fromCode(WSAETIMEDOUT, qtErrorString);
    case E::AddressInUseError:
        return fromCode(WSAEADDRINUSE, qtErrorString);
    case E::SocketAddressNotAvailableError:
        return fromCode(WSAEADDRNOTAVAIL, qtErrorString);
    case E::UnsupportedSocketOperationError:
        return fromCode(WSAEAFNOSUPPORT, qtErrorString);
    case E::NetworkError:
        // Qt folds several system errors into this one kind; its wording, in English or
        // as translated, still tells them apart.
        if (saysQt(qtErrorString, "Connection timed out"))
            return fromCode(WSAETIMEDOUT, qtErrorString);
        if (saysQt(qtErrorString, "Host unreachable"))
            return fromCode(WSAEHOSTUNREACH, qtErrorString);
        if (saysQt(qtErrorString, "Network unreachable"))
            return fromCode(WSAENETUNREACH, qtErrorString);
        return fromCode(WSAENETDOWN, qtErrorString);
    default:
        return fromCode(WSAEINVAL, qtErrorString);
    }
}

std::optional<int> resolverCodeOf(const QString& qtErrorString)
{
    // Qt's text for a lookup that failed otherwise than for want of the name is the
    // system's own for the code (gai_strerror() asks the message table).
    const QString said = withoutTheEnd(qtErrorString);
    if (said.isEmpty())
        return std::nullopt;
    for (const int candidate : {int(WSATRY_AGAIN), int(WSANO_RECOVERY), int(WSANO_DATA), int(WSA_NOT_ENOUGH_MEMORY),
                                int(WSAEAFNOSUPPORT), int(WSAEINVAL), int(WSAESOCKTNOSUPPORT), int(WSATYPE_NOT_FOUND)}) {
        if (systemText(candidate) == said)
            return candidate;
    }
    return std::nullopt;
}

SystemError lookupErrorFor(QHostInfo::HostInfoError error, const QString& qtErrorString)
{
    // Qt folds "no such name", "no answer" (WSATRY_AGAIN) and "no address" into HostNotFound.
    return fromCode(error == QHostInfo::HostNotFound ? WSAHOST_NOT_FOUND
                                                     : resolverCodeOf(qtErrorString).value_or(WSANO_RECOVERY),
                    qtErrorString);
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
