#pragma once

#include "diagnosis/findings.h"

#include <QList>
#include <QString>

// What Windows Firewall lets in, as any user can learn it from its policy (INetFwPolicy2:
// the profiles in use, whether the firewall is on for each, and its rules), and the
// commands that let the program or a port in. Read on Windows by systemfirewall_win.cpp;
// what it means is worked out here, on any platform, so that tests give it states of
// their own.
namespace windowsfirewall {

// The name of the rule that the installer adds and the commands below add.
inline constexpr char kRuleName[] = "Vexlo在线聊天";

// The profiles, as bits (NET_FW_PROFILE_TYPE2).
inline constexpr long kDomain = 0x1;
inline constexpr long kPrivate = 0x2;
inline constexpr long kPublic = 0x4;
// A rule's protocols (IANA's numbers; NET_FW_IP_PROTOCOL_ANY for any).
inline constexpr long kTcp = 6;
inline constexpr long kAnyProtocol = 256;

struct Profile
{
    long type = 0;
    bool enabled = false;
    bool blockAllInbound = false; // "Blocks all incoming connections", even those the rules allow
    bool allowInboundByDefault = false;
};

// An inbound rule.
struct Rule
{
    QString name;
    bool enabled = false;
    bool allow = false; // or it blocks
    long profiles = 0;
    long protocol = kAnyProtocol;
    QString program;    // its ApplicationName, environment variables expanded; empty for any
    QString service;    // empty where it is not a service's
    QString localPorts; // "*", "10000", "9000-11000,12000", or keywords such as "RPC"
};

struct State
{
    // Where asking failed: the question and the system's words for what went wrong.
    QString failure;
    bool profilesRead = false;
    QList<Profile> current; // the profiles in use
    bool rulesRead = false;
    QList<Rule> rules; // the inbound ones
};

// The profiles' names as netsh writes them ("private", "domain, public").
QString profileNames(long profiles);
// Whether a rule's LocalPorts take TCP port `port`.
bool portsCover(const QString& localPorts, quint16 port);
// Whether a rule's program is `program`: Windows' paths, in any case, with either slash.
bool sameProgram(const QString& ruleProgram, const QString& program);

// What the check says of it: whether the firewall is on for the profiles in use; for a
// server copy (`server`) that is `program`, whether a rule lets TCP `port` in, and where
// none does, or asking failed, the command that lets the program in.
QList<diagnosis::Finding> findingsOf(const State& state, quint16 port, const QString& program, bool server);

// The commands, for a command prompt that runs as an administrator.
QString letProgramInCommand(const QString& program);
QString openPortCommand(quint16 port);
QString unblockAllCommand();

} // namespace windowsfirewall
