#pragma once

#include <QByteArray>

// Every text the chat log can show, as code page 936 bytes. host and address are the
// peer's host name and dotted IPv4 address (either may be empty); T is a timestamp.
namespace entries {

QByteArray welcome();
QByteArray serverStarted();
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

// What the server sends to a client it turns away.
QByteArray refusalText();

} // namespace entries
