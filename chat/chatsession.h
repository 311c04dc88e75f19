#pragma once

#include "chat/clientrole.h"
#include "chat/orderedlog.h"
#include "chat/serverrole.h"

#include <QByteArray>

class ChatLog;
class Desktop;
class Timestamps;
struct LoginSettings;

// The conversation of one run: the role chosen in the connection dialog, and sending.
class ChatSession
{
public:
    // Entries and beeps reach `log` and `desktop` in the order of their events.
    ChatSession(const LoginSettings& settings, ChatLog& log, Desktop& desktop, const Timestamps& timestamps);

    // The log as the conversation writes to it; whatever else writes to the chat log
    // while the session runs goes through here too, so that it keeps its place.
    OrderedLog& log() { return m_log; }

    // Starts the chosen role. Raises SocketError when it cannot start.
    void StartRole();

    // Sends the text of the input box (code page 936, line breaks CR LF) to the peer
    // and logs it as the user's own message. When there is no one to send to, logs
    // why instead and returns false: the caller keeps the text.
    bool Send(const QByteArray& text);

    // Stops listening (dropping any admitted client without a log entry), then closes
    // the client's connection.
    void Close();

private:
    OrderedLog m_log; // first: the roles write to it

public:
    ServerRole server;
    ClientRole client;

private:
    const LoginSettings& m_settings;
    const Timestamps& m_timestamps;
};
