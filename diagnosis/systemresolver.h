#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>

// A name looked up through the system's resolver, as the connection check tells its
// outcomes apart: found, no such name, or a name server that failed or did not answer.
// On Linux through Qt's lookup; on Windows through GetAddrInfoW itself, since Qt reports
// a name server that did not answer (WSATRY_AGAIN) as a name that does not exist there.
// Blocks for as long as the name servers make it: on a thread of its own.
namespace systemresolver {

struct Answer
{
    enum class Failure
    {
        None,
        NoSuchName,
        // The name server did not answer, or failed: `words` says how, in the system's words.
        NameServer,
    };
    QList<QHostAddress> addresses;
    Failure failure = Failure::None;
    QString words;
};

Answer lookUp(const QString& host);

} // namespace systemresolver
