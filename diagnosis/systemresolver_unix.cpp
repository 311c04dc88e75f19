/*
 * Blocks in Qt's lookup and sorts its result into found, no such name or name server failure.
 */
#include "diagnosis/systemresolver.h"

#include "diagnosis/systemwords.h"

#include <QHostInfo>

namespace systemresolver {

Answer lookUp(const QString& host)
{
    const QHostInfo info = QHostInfo::fromName(host);
    Answer answer;
    answer.addresses = info.addresses();
    if (info.error() == QHostInfo::HostNotFound) {
        answer.failure = Answer::Failure::NoSuchName;
    } else if (info.error() != QHostInfo::NoError) {
        // Every other error lands here, and only here are words set.
        answer.failure = Answer::Failure::NameServer;
        answer.words = systemwords::lookupFailure(info.errorString());
    }
    return answer;
}

} // namespace systemresolver
