/*
 * Joins entries to the log with CR LF, judging by its last two bytes.
 */
#include "chat/chatlog.h"

QByteArray LogTail::textToInsert(QByteArrayView entry) const
{
    QByteArray text;
    text.reserve(entry.size() + 2);
    if (endsWithLineBreak()) {
        text.append(entry);
        text.append("\r\n");
    } else {
        text.append("\r\n");
        text.append(entry);
    }
    // Cutting after the join can lose the line break: "ab\0c" on an empty log inserts "ab", so the
    // next entry starts with CR LF.
    if (const qsizetype zero = text.indexOf('\0'); zero >= 0)
        text.truncate(zero);
    return text;
}

void LogTail::append(QByteArrayView inserted)
{
    for (char c : inserted.last(qMin<qsizetype>(inserted.size(), 2))) {
        m_last[0] = m_last[1];
        m_last[1] = c;
        m_size = qMin(m_size + 1, 2);
    }
}

void ChatLog::AppendMessageBlock(const MessageBlock& block)
{
    AppendEntry(block.header, EntryOrigin::Program);
    AppendEntry(block.body, EntryOrigin::Message);
    AppendEntry(QByteArray(), EntryOrigin::Message);
}
