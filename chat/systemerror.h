#pragma once

#include "chat/entries.h"
#include "chat/errors.h"

#include <QAbstractSocket>
#include <QHostInfo>
#include <QString>
#include <optional>

// The operating system's number and wording for a socket failure. Qt reports its own
// error kinds; these map them back to the system's codes, which is what users and peers'
// logs speak of: errno values and their strerror texts on Linux, Windows Sockets' codes
// (WSAECONNREFUSED, 10061) and the system's own words for them on Windows.
struct SystemError
{
    int code = 0;
    QString text;
};

// The system's own words for one of its codes, without the full stop and line break that
// the system ends them with: strerror()'s for an errno value on Linux; on Windows the
// system's message table's, in the language of the user's Windows, for a Windows Sockets
// code (WSAECONNREFUSED) or any other system error code (GetLastError()). Empty where the
// system has no words for the code (wine lacks many of Windows Sockets').
QString systemText(int code);

// The code of a failure that Qt reports as `error`, with the system's words for it, or
// Qt's own (`qtErrorString`) where the system has none.
SystemError systemErrorFor(QAbstractSocket::SocketError error, const QString& qtErrorString);
SystemError lookupErrorFor(QHostInfo::HostInfoError error, const QString& qtErrorString);
// The resolver's code (EAI_AGAIN, say) whose words Qt's text for a failed lookup is, where
// it is one: Qt reads gai_strerror()'s words as UTF-8 whatever the locale's character
// set, so the code is what tells them in any.
std::optional<int> resolverCodeOf(const QString& qtErrorString);
// The system's answer for a name that resolved, but to no IPv4 address.
SystemError noIPv4AddressError();
// What a client's failure to connect comes to, in the chat log's words: `code` is the
// system's, of the lookup where `lookup`, else of the connection.
entries::ConnectCause connectCauseOf(bool lookup, int code);
// Whether Qt's text for a socket error is the given one of its socket engine's texts, in
// English or as translated.
bool saysQt(const QString& qtErrorString, const char* engineText);

// "Windows socket error: <text> (<code>), on API '<api>'": a call failed at once.
SocketError socketCallError(const SystemError& error, const char* api);
// "Asynchronous socket error <code>": a notification reported a failure.
SocketError asynchronousSocketError(int code);
// Connecting was asked for with an empty server name.
SocketError noAddressSpecified();
