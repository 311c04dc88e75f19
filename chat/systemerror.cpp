#include "chat/systemerror.h"

#include <QCoreApplication>
#include <cerrno>
#include <cstring>
#include <system_error>

#ifdef Q_OS_UNIX
#include <netdb.h>
#endif

namespace {

SystemError fromErrc(std::errc errc)
{
    const std::error_code code = std::make_error_code(errc);
    return {code.value(), QString::fromLocal8Bit(code.message())};
}

// Whether Qt's text for a socket error is the given one of its socket engine's texts.
bool saysQt(const QString& qtErrorString, const char* engineText)
{
    return qtErrorString.contains(QLatin1String(engineText), Qt::CaseInsensitive) ||
           qtErrorString.contains(QCoreApplication::translate("QNativeSocketEngine", engineText));
}

} // namespace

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
        return fromErrc(std::errc::network_down);
    default:
        return fromErrc(std::errc::io_error);
    }
}

std::optional<int> resolverCodeOf(const QString& qtErrorString)
{
#ifdef Q_OS_UNIX
    for (const int candidate :
         {EAI_AGAIN, EAI_FAIL, EAI_MEMORY, EAI_SYSTEM, EAI_SERVICE, EAI_FAMILY, EAI_SOCKTYPE, EAI_BADFLAGS}) {
        if (qtErrorString == QString::fromLocal8Bit(gai_strerror(candidate)))
            return candidate;
    }
#else
    Q_UNUSED(qtErrorString);
#endif
    return std::nullopt;
}

SystemError lookupErrorFor(QHostInfo::HostInfoError error, const QString& qtErrorString)
{
#ifdef Q_OS_UNIX
    // Qt folds "no such name" answers into HostNotFound; for any other failure its text
    // is the resolver's own, which names the code.
    const int code =
        error == QHostInfo::HostNotFound ? EAI_NONAME : resolverCodeOf(qtErrorString).value_or(EAI_FAIL);
    return {code, QString::fromLocal8Bit(gai_strerror(code))};
#else
    Q_UNUSED(error);
    return {static_cast<int>(std::errc::host_unreachable), qtErrorString};
#endif
}

SystemError noIPv4AddressError()
{
#if defined(Q_OS_UNIX) && defined(EAI_ADDRFAMILY)
    return {EAI_ADDRFAMILY, QString::fromLocal8Bit(gai_strerror(EAI_ADDRFAMILY))};
#else
    return fromErrc(std::errc::address_family_not_supported);
#endif
}

SocketError socketCallError(const SystemError& error, const char* api)
{
    // One arg() call: a system text that happens to hold "%2" must stay as it is.
    return SocketError(QStringLiteral("Windows socket error: %1 (%2), on API '%3'")
                           .arg(error.text, QString::number(error.code), QLatin1String(api)));
}

SocketError asynchronousSocketError(int code)
{
    return SocketError(QStringLiteral("Asynchronous socket error %1").arg(code));
}

SocketError noAddressSpecified()
{
    return SocketError(QStringLiteral("No address specified"));
}
