#pragma once

#include "chat/chatlog.h"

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
QByteArray receivedByClientHeader(const QByteArray& T);
QByteArray ownMessageHeader(const QByteArray& T);
QByteArray noClientOnline();
QByteArray notConnectedToServer();

// What the server sends to a client it turns away.
QByteArray refusalText();

} // namespace entries

// A message block: the header, the message itself and an empty entry. The program
// writes the header; the message, and the line break after it, are the person's.
void appendMessageBlock(ChatLog& log, const QByteArray& header, const QByteArray& body);
// The part of a message block after its header: the message and the empty entry.
void appendMessageBody(ChatLog& log, const QByteArray& body);
