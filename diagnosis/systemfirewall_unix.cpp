/*
 * Answers the firewall questions on Linux from two sources. ufw's state is read directly and
 * reported at once, while questions to firewalld are passed on to FirewalldQuery. Advice for a
 * server names both tools' commands.
 */
#include "diagnosis/systemfirewall.h"

#include "diagnosis/firewall.h"
#include "diagnosis/firewalldquery.h"

namespace systemfirewall {

using diagnosis::Finding;
using enum diagnosis::FindingId;

// Keeps the two limits from drifting apart: a change to one alone does not compile.
static_assert(kLimitMs == FirewalldQuery::kLimitMs);

QList<Finding> atOnce(quint16 port, bool server)
{
    QList<Finding> findings;
    // Without a known state the list stays empty; with ufw off, a server gets UfwDisabled and no
    // command.
    if (const std::optional<bool> ufw = firewall::readUfwEnabled()) {
        findings.append({*ufw ? UfwEnabled : UfwDisabled, {QString::number(port)}});
        if (*ufw && server)
            findings.append({OpenPortCommand,
                             {QString::number(port), firewall::ufwOpenCommand(port, firewall::ufwProfileInstalled())}});
    }
    return findings;
}

Finding openOnServer(quint16 port)
{
    return {OpenPortOnServer,
            {QString::number(port), firewall::firewalldOpenCommand(port, {}, firewall::firewalldServiceInstalled()),
             firewall::ufwOpenCommand(port, firewall::ufwProfileInstalled())}};
}

void askOnce(const QString& interface, quint16 port, bool askPort, int limitMs,
             const std::function<void(const Finding&)>& found, const std::function<void()>& finished)
{
    FirewalldQuery::askOnce(interface, port, askPort, limitMs, found, finished);
}

Finding silent(qint64 ms)
{
    return FirewalldQuery::busSilent(ms);
}

} // namespace systemfirewall
