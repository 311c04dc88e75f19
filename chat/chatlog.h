#pragma once

#include <QByteArray>
#include <QByteArrayView>

// Who wrote an entry: the program itself (the welcome and status lines, arrivals and
// departures, the header of every message) or a person (the text of a message, sent or
// received). The log draws the two apart, so that no text a peer sends can pass for a
// line the program wrote, such as the header of the user's own message.
enum class EntryOrigin
{
    Program,
    Message
};

// The chat log as the chat sees it: a text of code page 936 lines separated by CR LF,
// to which entries are only ever appended.
class ChatLog
{
public:
    virtual ~ChatLog() = default;

    // Appends one entry (see LogTail::textToInsert for what exactly is inserted).
    virtual void AppendEntry(const QByteArray& entry, EntryOrigin origin) = 0;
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
