#pragma once

#include "chat/chatlog.h"

#include <QString>

class Announcer;
class ChatLogView;

// What a screen reader says of the log, so that a user who cannot see it learns at once
// of everything that reaches it, wherever the focus is.
namespace spoken {

// The most characters said of one entry or message; the rest is in the log.
constexpr int kMostCharacters = 500;

// An entry outside a message block (the welcome, a client's arrival or departure, "no
// one to send to"): its text as the log shows it.
QString entry(const QByteArray& entry);
// A message from the other side: who sent it, as its header says without the time, then
// its text, line breaks as spaces. Where a server knows no name for its client, the
// client's address stands in for it.
QString message(const MessageBlock& block);

} // namespace spoken

// Says every entry and every message of the other side as it reaches the log. The user's
// own messages are not said again: they were just typed.
void announceLog(ChatLogView& log, Announcer& announcer);
