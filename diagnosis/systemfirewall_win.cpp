#include "diagnosis/systemfirewall.h"

namespace systemfirewall {

using diagnosis::Finding;
using enum diagnosis::FindingId;

// Windows Firewall is not asked yet.
QList<Finding> atOnce(quint16, bool)
{
    return {};
}

Finding openOnServer(quint16 port)
{
    return {OpenPortOnServer, {QString::number(port), QString(), QString()}};
}

void askOnce(const QString&, quint16, bool, int, const std::function<void(const Finding&)>&,
             const std::function<void()>& finished)
{
    finished();
}

Finding silent(qint64 ms)
{
    return {FirewalldSilent, {QStringLiteral("Windows Firewall"), QString::number(ms / 1000)}};
}

} // namespace systemfirewall
