/*
 * Runs each entry through the tail rule, so the text, the lists and the desktop's events agree by
 * the time onAppend looks at them.
 */
#include "support/recorders.h"

#include "chat/cp936.h"

void RecordingLog::AppendEntry(const QByteArray& entry, EntryOrigin origin)
{
    entries << entry;
    origins << origin;
    const QByteArray inserted = m_tail.textToInsert(entry);
    m_tail.append(inserted);
    text += inserted;
    if (m_desktop)
        m_desktop->events << QStringLiteral("entry: ") + entryText(entry);
    if (onAppend)
        onAppend(entry);
}

QString entryText(const QByteArray& cp936Bytes)
{
    return cp936::decode(cp936Bytes);
}
