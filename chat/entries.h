#pragma once

#include <QByteArray>

// Every text the chat log can show, as code page 936 bytes. host and address are the
// peer's host name and dotted IPv4 address (either may be empty); T is a timestamp.
namespace entries {

QByteArray welcome();
QByteArray serverStarted();
// The program's line after serverStarted() where the port's low 16 bits are 0 and the
// system has picked the port: which one, to tell the other side.
QByteArray systemChosePort(quint16 port);
QByteArray clientAdmitted(const QByteArray& host, const QByteArray& address);
QByteArray clientRefused(const QByteArray& host, const QByteArray& address);
QByteArray clientGone(const QByteArray& host, const QByteArray& address);
QByteArray receivedByServerHeader(const QByteArray& T, const QByteArray& host);
// What a received message's header says after its timestamp: who sent it.
QByteArray receivedFrom(const QByteArray& sender);
QByteArray receivedByClientHeader(const QByteArray& T);
// How a client's log names the sender of what arrives: "服务端".
QByteArray theServer();
QByteArray ownMessageHeader(const QByteArray& T);
QByteArray noClientOnline();
QByteArray notConnectedToServer();

// Why a client could not connect to its server, as the line after the failure boxes
// says it.
enum class ConnectCause
{
    NoSuchName,     // the name server knows no such name
    NameNotLookedUp, // the lookup failed otherwise: no answer, an error
    NoIPv4Address,
    Refused,
    TimedOut,
    NoRoute,
    HostUnreachable,
    Other,
};

// The program's line after a client's failure to connect: what failed, why in plain
// words, and where to find out more. address is empty where the name gave none, and
// left out where host is that address.
QByteArray cannotConnect(const QByteArray& host, const QByteArray& address, quint16 port, ConnectCause cause);

// What the server sends to a client it turns away.
QByteArray refusalText();

} // namespace entries
