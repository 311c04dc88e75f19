#pragma once

#include "chat/clientrole.h"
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
    ChatSession(const LoginSettings& settings, ChatLog& log, Desktop& desktop, const Timestamps& timestamps);

    // Starts the chosen role. Raises SocketError when it cannot start.
    void StartRole();

    // Sends the text of the input box (code page 936, line breaks CR LF) to the peer
    // and logs it as the user's own message. When there is no one to send to, logs
    // why instead and returns false: the caller keeps the text.
    bool Send(const QByteArray& text);

    // Stops listening (dropping any admitted client without a log entry), then closes
    // the client's connection.
    void Close();

    ServerRole server;
    ClientRole client;

private:
    const LoginSettings& m_settings;
    ChatLog& m_log;
    const Timestamps& m_timestamps;
};
