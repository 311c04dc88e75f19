/*
 * Turns Qt's error kinds into errno values or resolver EAI_ codes, each paired with the system's
 * words, and sorts those codes into causes for the chat log. A refused connection, for example,
 * becomes ECONNREFUSED with its system text, which connectCauseOf then reports as Refused. The
 * functions share no state, only the codes: one produced here must keep its case in
 * connectCauseOf, or its cause falls back to a general one.
 */
#include "chat/systemerror.h"

#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <system_error>

namespace {

SystemError fromErrc(std::errc errc)
{
    // On Linux the generic category's values are the errno values themselves, so the result can be
    // compared with ECONNREFUSED and the like.
    const int code = std::make_error_code(errc).value();
    return {code, systemText(code)};
}

} // namespace

QString systemText(int code)
{
    return QString::fromLocal8Bit(std::generic_category().message(code));
}

SystemError systemErrorFor(QAbstractSocket::SocketError error, const QString& qtErrorString)
{
    using E = QAbstractSocket::SocketError;
    switch (error) {
    case E::ConnectionRefusedError:
        return fromErrc(std::errc::connection_refused);
    case E::RemoteHostClosedError:
        return fromErrc(std::errc::connection_reset);
    case E::HostNotFoundError:
        return fromErrc(std::errc::host_unreachable);
    case E::SocketAccessError:
        return fromErrc(std::errc::permission_denied);
    case E::SocketResourceError:
        return fromErrc(std::errc::too_many_files_open);
    case E::SocketTimeoutError:
        return fromErrc(std::errc::timed_out);
    case E::AddressInUseError:
        return fromErrc(std::errc::address_in_use);
    case E::SocketAddressNotAvailableError:
        return fromErrc(std::errc::address_not_available);
    case E::UnsupportedSocketOperationError:
        return fromErrc(std::errc::address_family_not_supported);
    case E::NetworkError:
        // Qt folds several system errors into this one kind; its wording, in English or
        // as translated, still tells them apart.
        if (saysQt(qtErrorString, "Connection timed out"))
            return fromErrc(std::errc::timed_out);
        if (saysQt(qtErrorString, "Host unreachable"))
            return fromErrc(std::errc::host_unreachable);
        if (saysQt(qtErrorString, "Network unreachable"))
            return fromErrc(std::errc::network_unreachable);
        // None of the known wordings matched; connectCauseOf has no case for ENETDOWN and yields
        // Other.
        return fromErrc(std::errc::network_down);
    default:
        return fromErrc(std::errc::io_error);
    }
}

std::optional<int> resolverCodeOf(const QString& qtErrorString)
{
    // EAI_NONAME and EAI_ADDRFAMILY are not candidates: lookupErrorFor and noIPv4AddressError set
    // them without reading a text.
    for (const int candidate :
         {EAI_AGAIN, EAI_FAIL, EAI_MEMORY, EAI_SYSTEM, EAI_SERVICE, EAI_FAMILY, EAI_SOCKTYPE, EAI_BADFLAGS}) {
        if (qtErrorString == QString::fromLocal8Bit(gai_strerror(candidate)))
            return candidate;
    }
    return std::nullopt;
}

// A text that matches no candidate counts as EAI_FAIL, which connectCauseOf reports as
// NameNotLookedUp.
SystemError lookupErrorFor(QHostInfo::HostInfoError error, const QString& qtErrorString)
{
    // Qt folds "no such name" answers into HostNotFound; for any other failure its text
    // is the resolver's own, which names the code.
    const int code =
        error == QHostInfo::HostNotFound ? EAI_NONAME : resolverCodeOf(qtErrorString).value_or(EAI_FAIL);
    return {code, QString::fromLocal8Bit(gai_strerror(code))};
}

SystemError noIPv4AddressError()
{
    return {EAI_ADDRFAMILY, QString::fromLocal8Bit(gai_strerror(EAI_ADDRFAMILY))};
}

entries::ConnectCause connectCauseOf(bool lookup, int code)
{
    using entries::ConnectCause;
    // Resolver codes and errno values are separate numberings, so the flag must say which one the
    // code belongs to before it is compared.
    if (lookup) {
        switch (code) {
        case EAI_NONAME:
            return ConnectCause::NoSuchName;
        case EAI_ADDRFAMILY:
            return ConnectCause::NoIPv4Address;
        default:
            return ConnectCause::NameNotLookedUp;
        }
    }
    switch (code) {
    case ECONNREFUSED:
        return ConnectCause::Refused;
    case ETIMEDOUT:
        return ConnectCause::TimedOut;
    case ENETUNREACH:
        return ConnectCause::NoRoute;
    case EHOSTUNREACH:
        return ConnectCause::HostUnreachable;
    default:
        return ConnectCause::Other;
    }
}

