#pragma once

// What several benchmarks start from: the chat window as the program shows it, and a
// peer that a server session has admitted.

#include "benchsupport.h"
#include "chat/loginsettings.h"
#include "chat/timestamp.h"
#include "loopbackpeer.h"
#include "ui/frmmain.h"

#include <memory>

class ChatSession;

namespace bench {

// The chat window, shown and on the screen, with a silent desktop. Its own role (a
// server on a free port) starts with the window and stays idle: the benchmarks drive
// sessions of their own that write into its log, or write into the log themselves.
struct ShownChatWindow
{
    ShownChatWindow();

    ChatLog& log() { return window.chatLog(); }

    SilentDesktop desktop;
    Timestamps timestamps;
    LoginSettings settings;
    TfrmMain window{settings, desktop, timestamps};
};

// Starts `server`'s role (a server on a free port) and connects a blasting peer to it;
// returns the peer once the server has admitted it, or null when it never is.
std::unique_ptr<BlastingPeer> admittedPeer(ChatSession& server);

} // namespace bench
