/*
 * Counts this process's open descriptors by listing their links in /proc/self/fd.
 */
#include "support/openhandles.h"

#include <QDir>
#include <QFileInfo>

int openDescriptorCount()
{
    // Without QDir::System, Qt leaves out links to no real file, such as sockets.
    return int(QDir(QStringLiteral("/proc/self/fd"))
                   .entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)
                   .size());
}

int openSocketCount()
{
    int sockets = 0;
    const QFileInfoList descriptors = QDir(QStringLiteral("/proc/self/fd"))
                                          .entryInfoList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System);
    // Qt puts a directory before the link's target, hence contains().
    for (const QFileInfo& descriptor : descriptors)
        sockets += descriptor.symLinkTarget().contains(QLatin1String("socket:"));
    return sockets;
}
