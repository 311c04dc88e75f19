#include "platform/processclock.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <algorithm>
#include <ctime>
#include <unistd.h>

std::optional<qint64> processAgeMs()
{
    // The process's start, in clock ticks since the system booted, is the 22nd field of
    // its stat file; the second, its name in parentheses, may hold spaces and
    // parentheses itself, so the fields are counted after its last ")".
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray text = stat.readAll();
    const qsizetype nameEnd = text.lastIndexOf(')');
    if (nameEnd < 0)
        return std::nullopt;
    const QList<QByteArray> fields = text.mid(nameEnd + 1).simplified().split(' ');
    constexpr qsizetype startField = 22 - 3; // fields[0] is the third, the state
    bool ok = false;
    const qint64 startTicks = fields.value(startField).toLongLong(&ok);
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    timespec now{};
    if (!ok || ticksPerSecond <= 0 || ::clock_gettime(CLOCK_BOOTTIME, &now) != 0)
        return std::nullopt;
    const qint64 nowMs = qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    return std::max<qint64>(0, nowMs - startTicks * 1000 / ticksPerSecond);
}
