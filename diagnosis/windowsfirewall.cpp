/*
 * Turns a snapshot of the firewall's state into findings, and builds the netsh commands that some
 * of them carry. findingsOf goes from the broadest cause to the narrowest and returns at the first
 * that settles the matter: profiles, then rules, then the default action. It matches rules with
 * sameProgram and portsCover, and words its results with profileNames and the command builders.
 * Nothing here runs a command or asks the system, and no state is kept between calls.
 */
#include "diagnosis/windowsfirewall.h"

#include <algorithm>

namespace windowsfirewall {

using diagnosis::Finding;
using enum diagnosis::FindingId;

// Bits are tested one by one, so 0x6 gives "private, public"; 0 gives an empty string, and unknown
// bits are ignored.
QString profileNames(long profiles)
{
    QStringList names;
    if (profiles & kDomain)
        names << QStringLiteral("domain");
    if (profiles & kPrivate)
        names << QStringLiteral("private");
    if (profiles & kPublic)
        names << QStringLiteral("public");
    return names.join(QStringLiteral(", "));
}

bool portsCover(const QString& localPorts, quint16 port)
{
    const QString all = localPorts.trimmed();
    // A rule that names no ports is not limited by port, just like "*".
    if (all.isEmpty() || all == u'*')
        return true;
    for (const QString& item : all.split(u',')) {
        const QStringList ends = item.trimmed().split(u'-');
        bool fromOk = false;
        bool toOk = false;
        const uint from = ends.value(0).trimmed().toUInt(&fromOk);
        // A single port is a range of one. For "9000-11000,12000" and port 12000, the first item
        // fails and the second gives 12000 to 12000, which matches.
        const uint to = ends.size() == 2 ? ends[1].trimmed().toUInt(&toOk) : from;
        // Keywords ("RPC", "IPHTTPS", "Teredo") name ports that Windows picks for its own.
        if (fromOk && (ends.size() == 1 || (ends.size() == 2 && toOk)) && from <= port && port <= to)
            return true;
    }
    return false;
}

bool sameProgram(const QString& ruleProgram, const QString& program)
{
    const auto normal = [](QString path) { return path.replace(u'/', u'\\').trimmed(); };
    return normal(ruleProgram).compare(normal(program), Qt::CaseInsensitive) == 0;
}

QString letProgramInCommand(const QString& program)
{
    // Both values go into one arg call, so a "%1" inside the program's path is not taken for a
    // placeholder.
    return QStringLiteral("netsh advfirewall firewall add rule name=\"%1\" dir=in action=allow program=\"%2\" enable=yes")
        .arg(QString::fromUtf8(kRuleName), program);
}

QString openPortCommand(quint16 port)
{
    return QStringLiteral(
               "netsh advfirewall firewall add rule name=\"%1\" dir=in action=allow protocol=TCP localport=%2 enable=yes")
        .arg(QString::fromUtf8(kRuleName))
        .arg(port);
}

QString unblockAllCommand()
{
    // "blockinbound" still blocks what no rule allows, but lets the allowing rules count again.
    return QStringLiteral("netsh advfirewall set currentprofile firewallpolicy blockinbound,allowoutbound");
}

QList<Finding> findingsOf(const State& state, quint16 port, const QString& program, bool server)
{
    const QString portText = QString::number(port);
    QList<Finding> findings;
    // Captures findings by reference: when the rules could not be read, WindowsFirewallOn is
    // already in the list and stays ahead of these.
    const auto notAsked = [&] {
        findings << Finding{WindowsFirewallNotAsked, {state.failure}};
        if (server)
            findings << Finding{LetProgramInCommand, {portText, letProgramInCommand(program)}};
        return findings;
    };
    if (!state.profilesRead)
        return notAsked();

    long inUse = 0;
    long on = 0;
    long blockingAll = 0;
    // Stays true only if every enabled profile allows by default; one that blocks is enough to
    // clear it.
    bool allowByDefault = true;
    for (const Profile& profile : state.current) {
        inUse |= profile.type;
        if (!profile.enabled)
            continue;
        on |= profile.type;
        if (profile.blockAllInbound)
            blockingAll |= profile.type;
        allowByDefault = allowByDefault && profile.allowInboundByDefault;
    }
    if (on == 0)
        return {Finding{WindowsFirewallOff, {profileNames(inUse)}}};
    findings << Finding{WindowsFirewallOn, {profileNames(on)}};
    if (!server)
        return findings;
    if (blockingAll != 0)
        return findings << Finding{WindowsFirewallBlocksAll, {portText, profileNames(blockingAll), unblockAllCommand()}};
    if (!state.rulesRead)
        return notAsked();

    // One enabled profile in common is enough for a rule to apply; profiles that are switched off
    // do not count.
    const auto applies = [&](const Rule& rule) {
        return rule.enabled && (rule.profiles & on) != 0 && (rule.protocol == kTcp || rule.protocol == kAnyProtocol) &&
               (rule.program.isEmpty() || sameProgram(rule.program, program)) && rule.service.isEmpty() &&
               portsCover(rule.localPorts, port);
    };
    // A rule that blocks wins over every rule that allows.
    const auto blocking = std::find_if(state.rules.cbegin(), state.rules.cend(),
                                       [&](const Rule& rule) { return !rule.allow && applies(rule); });
    if (blocking != state.rules.cend())
        return findings << Finding{WindowsFirewallRuleBlocks, {portText, blocking->name, letProgramInCommand(program)}};
    const auto allowing = std::find_if(state.rules.cbegin(), state.rules.cend(),
                                       [&](const Rule& rule) { return rule.allow && applies(rule); });
    if (allowing != state.rules.cend())
        return findings << Finding{WindowsFirewallRuleAllows, {portText, allowing->name}};
    if (allowByDefault)
        return findings << Finding{WindowsFirewallAllowsByDefault, {portText, profileNames(on)}};
    return findings << Finding{WindowsFirewallPortClosed, {portText, profileNames(on), letProgramInCommand(program)}};
}

} // namespace windowsfirewall
