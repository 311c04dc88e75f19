#pragma once

#include <QString>
#include <QStringList>
#include <span>

// What the connection check finds out, as one table: every finding the check can make is
// a row here, with its words in both languages. A finding names its row and fills in the
// row's placeholders (%1, %2, ...) with what it found: names, addresses, ports, times,
// commands. Those are the same in every language, so a finding is made once and said in
// the language of wherever it is shown.
namespace diagnosis {

enum class Language
{
    English,
    Chinese
};

// Where a finding belongs.
enum class Section
{
    ThisComputer,
    Name,
    Port,
    Lan,
    Firewall,
};

// How a finding bears on the connection.
enum class Weight
{
    Info,    // a fact to go by
    Fine,    // this part works
    Problem, // this keeps the two copies apart; the text says what to do
};

enum class FindingId
{
    // This computer
    InterfaceAddress, // %1 interface, %2 address/prefix, %3 subnet/prefix
    NoAddress,
    DefaultRoute,       // %1 interface, %2 gateway
    DefaultRouteTunnel, // %1 interface, %2 gateway
    NoDefaultRoute,
    HostName,        // %1 host name
    LocalName,       // %1 the .local name
    NoLocalName,     // the daemon that knows it does not serve
    AddressesToGive, // %1 port, %2 names and addresses
    ThisCopyListens, // %1 port
    ServerListensHere, // %1 port, %2 program, %3 process id
    PortHeldByOther,   // %1 port, %2 program, %3 process id
    PortHeldUnknown,   // %1 port
    PortHeldUntold,    // %1 port
    NothingListensHere, // %1 port

    // The name
    NameIsAddress,    // %1 address
    ResolvedBySystem, // %1 name, %2 address, %3 milliseconds
    ResolvedByAvahi,  // %1 name, %2 address, %3 milliseconds
    ResolvedByDnsSd,  // %1 name, %2 address, %3 milliseconds
    NoSuchName,       // %1 name
    NameServerSilent, // %1 name, %2 what the resolver said
    NameNoAnswerInTime, // %1 name, %2 seconds
    NoIPv4Address,    // %1 name
    IPv6Address,      // %1 address
    NotOnLocalNetwork, // %1 name, %2 seconds
    NotFoundByDnsSd,   // %1 name, %2 seconds
    AnnouncedUnderName, // %1 host, %2 address, %3 port
    OnSubnet,         // %1 address, %2 interface, %3 subnet/prefix
    OwnAddress,       // %1 address
    OtherNetwork,     // %1 address
    ViaTunnel,        // %1 address, %2 interface

    // The port
    ConnectedNow,   // %1 target, %2 port
    FreeServer,     // %1 target, %2 port
    BusyServer,     // %1 target, %2 port, %3 the refusal text
    NotAServer,     // %1 target, %2 port, %3 the start of what it sent
    ClosedAtOnce,   // %1 target, %2 port
    Refused,        // %1 target, %2 port
    TimedOut,       // %1 target, %2 port, %3 seconds
    NoRoute,        // %1 target, %2 port
    HostUnreachable, // %1 target, %2 port
    ConnectFailed,  // %1 target, %2 port, %3 the system's words
    PortNotTried,   // %1 port

    // The LAN
    ServerAnnouncedFree, // %1 host, %2 address, %3 port
    ServerAnnouncedBusy, // %1 host, %2 address, %3 port
    NoServerAnnounced,   // %1 seconds
    AnnouncedOnOtherPort, // %1 host, %2 announced port, %3 tried port
    AnnouncedOnThisPort,  // %1 host, %2 port
    LanUnavailable,
    NoLocalNameDnsSd,
    LanUnavailableDnsSd,

    // The firewall
    UfwEnabled,  // %1 port
    UfwDisabled,
    FirewalldNotRunning,
    FirewalldZone,        // %1 interface, %2 zone
    FirewalldDefaultZone, // %1 zone
    FirewalldServiceOpen, // %1 port, %2 zone
    FirewalldPortOpen,    // %1 port, %2 zone, %3 the zone's port entry
    FirewalldZoneAccepts, // %1 port, %2 zone
    FirewalldPortClosed,  // %1 port, %2 zone, %3 command
    FirewalldAdminOnly,   // %1 port, %2 command that shows the zone
    FirewalldSilent,      // %1 who on the system bus, %2 seconds
    FirewalldNoSystemBus, // %1 what went wrong, in the bus library's words
    FirewalldNotAsked,    // %1 what went wrong, in the bus library's or the callee's words
    OpenPortCommand,      // %1 port, %2 command
    OpenPortOnServer,     // %1 port, %2 command for firewalld, %3 command for ufw
    WindowsFirewallOff,   // %1 profiles
    WindowsFirewallOn,    // %1 profiles
    WindowsFirewallBlocksAll,       // %1 port, %2 profiles, %3 command
    WindowsFirewallRuleBlocks,      // %1 port, %2 the rule's name, %3 command
    WindowsFirewallRuleAllows,      // %1 port, %2 the rule's name
    WindowsFirewallAllowsByDefault, // %1 port, %2 profiles
    WindowsFirewallPortClosed,      // %1 port, %2 profiles, %3 command
    WindowsFirewallNotAsked,        // %1 what went wrong, in the system's words
    WindowsFirewallSilent,          // %1 seconds
    LetProgramInCommand,            // %1 port, %2 command
    OpenPortOnWindowsServer, // %1 port, %2 command for Windows, %3 for firewalld, %4 for ufw
};

struct FindingRow
{
    FindingId id;
    Section section;
    Weight weight;
    const char* english;
    const char* chinese;
};

// Every row, in the order of FindingId.
std::span<const FindingRow> findingTable();
const FindingRow& rowOf(FindingId id);

struct Finding
{
    FindingId id;
    QStringList values; // %1, %2, ... in order

    Section section() const { return rowOf(id).section; }
    Weight weight() const { return rowOf(id).weight; }
    bool operator==(const Finding&) const = default;
};

// The row's words with the values put in, once each: a value that holds "%1" stays as it
// is, and its control, format and line-separating characters are written out
// (chat/showntext.h), so that no value can drive a terminal or turn a line around.
QString findingText(const Finding& finding, Language language);
QString sectionName(Section section, Language language);
// A finding as one line: its section, a mark for a problem, its words.
QString findingLine(const Finding& finding, Language language);

// How the check ended, in one sentence: how long it took and how many problems it found.
QString summaryText(int problems, qint64 elapsedMs, Language language);
// Shown while the check runs.
QString runningText(Language language);

} // namespace diagnosis
