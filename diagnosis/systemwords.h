#pragma once

#include "diagnosis/findings.h"

#include <QString>

// The system's own words for what failed, as the connection check shows them: in the
// locale's character set on Linux (the C library's words), in the user's language on
// Windows (the system's message table). And the rows of the findings table whose words
// name the system's own services, where those differ by platform.
namespace systemwords {

// For a failed lookup, of which Qt's text is `qtErrorString`.
QString lookupFailure(const QString& qtErrorString);
// For the error of a connection attempt: errno on Linux, Windows Sockets' code on Windows.
QString connectFailure(int error);
// For a code of the system's own: errno on Linux; on Windows a system error, a Windows
// Sockets code or a COM result (HRESULT), with the code after the words ("0x80004001").
QString codeWords(long code);

// The rows that speak of the local network's names and announcements (Avahi on Linux,
// Windows' DNS-SD calls on Windows) and of a port whose holder the system does not tell
// (Linux's /proc tells it only to the holder's user and to root; Windows' table names it
// for anyone, where it knows it).
struct Rows
{
    diagnosis::FindingId resolvedOnLan;     // %1 name, %2 address, %3 milliseconds
    diagnosis::FindingId notOnLocalNetwork; // %1 name, %2 seconds
    diagnosis::FindingId noLocalName;
    diagnosis::FindingId lanUnavailable;
    diagnosis::FindingId portHeldUntold; // %1 port
};
const Rows& rows();

} // namespace systemwords
