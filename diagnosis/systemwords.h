#pragma once

#include <QString>

// The system's own words for what failed, as the connection check shows them: in the
// locale's character set on Linux (the C library's words), in the user's language on
// Windows (the system's message table).
namespace systemwords {

// For a failed lookup, of which Qt's text is `qtErrorString`.
QString lookupFailure(const QString& qtErrorString);
// For the error of a connection attempt: errno on Linux, Windows Sockets' code on Windows.
QString connectFailure(int error);

} // namespace systemwords
