#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <utility>

// Who wrote an entry: the program itself (the welcome and status lines, arrivals and
// departures, the header of every message) or a person (the text of a message, sent or
// received). The log draws the two apart, so that no text a peer sends can pass for a
// line the program wrote, such as the header of the user's own message.
enum class EntryOrigin
{
    Program,
    Message
};

// Who wrote a message: the person at the other end, or the user of this copy.
enum class MessageAuthor
{
    Peer,
    User
};

// A message as the log shows it: three entries, the header line, the message itself
// and an empty entry. The program writes the header; the message, and the line break
// after it, are the person's.
struct MessageBlock
{
    MessageBlock() = default;
    MessageBlock(QByteArray header_, QByteArray body_, MessageAuthor author_ = MessageAuthor::Peer)
        : header(std::move(header_)), body(std::move(body_)), author(author_)
    {
    }

    QByteArray header;
    QByteArray body;
    MessageAuthor author = MessageAuthor::Peer;
    // A peer's message: who sent it, as the header names them (the peer's host name on
    // a server, empty when it has none; "服务端" on a client), and from which address
    // (empty where the header does not say).
    QByteArray sender;
    QByteArray senderAddress;
};

// The chat log as the chat sees it: a text of code page 936 lines separated by CR LF,
// to which entries are only ever appended.
class ChatLog
{
public:
    virtual ~ChatLog() = default;

    // Appends one entry (see LogTail::textToInsert for what exactly is inserted).
    virtual void AppendEntry(const QByteArray& entry, EntryOrigin origin) = 0;
    // Appends a message block's three entries.
    virtual void AppendMessageBlock(const MessageBlock& block);

    // Bytes of entries given to the log that it has not shown yet. While they are more
    // than kMostUnshownBytes, the conversation takes no more text from the network
    // (backpressure): a peer that sends faster than the log can show fills the network's
    // buffers, not the program's memory.
    virtual qsizetype unshownBytes() const { return 0; }
    static constexpr qsizetype kMostUnshownBytes = 4 * 1024 * 1024;
    bool mayTakeMore() const { return unshownBytes() < kMostUnshownBytes; }
};

// The end of the log, which is all that decides how the next entry is joined to it.
// Keeping the last two bytes instead of reading the log back makes an append cost the
// size of the entry, however long the chat has run.
class LogTail
{
public:
    // The bytes to insert at the end of the log for `entry`: the entry and CR LF when
    // the log is empty or ends with CR LF, otherwise CR LF and the entry. The inserted
    // text ends at its first zero byte.
    QByteArray textToInsert(QByteArrayView entry) const;

    // Records that `inserted` was put at the end of the log.
    void append(QByteArrayView inserted);
    void clear() { m_size = 0; }

    bool endsWithLineBreak() const
    {
        return m_size == 0 || (m_size >= 2 && m_last[0] == '\r' && m_last[1] == '\n');
    }

private:
    char m_last[2] = {0, 0}; // the log's last two bytes, oldest first
    int m_size = 0;          // how many of them exist (0, 1 or 2)
};
