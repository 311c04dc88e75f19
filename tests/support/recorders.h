#pragma once

#include "chat/chatlog.h"
#include "chat/desktop.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

// Stands in for the desktop: records every beep, error display and notice in the
// order they happen, so a test can check the sequence of entries and sounds.
class RecordingDesktop : public Desktop
{
public:
    void beep() override { events << QStringLiteral("beep"); }
    void showError(const QString& message) override
    {
        errors << message;
        events << QStringLiteral("error: ") + message;
        if (onBox)
            onBox();
    }
    void showNotice(const QString& text) override
    {
        notices << text;
        events << QStringLiteral("notice: ") + text;
        if (onBox)
            onBox();
    }

    int beeps() const { return int(events.count(QStringLiteral("beep"))); }

    QStringList events;
    QStringList errors;
    QStringList notices;
    // Runs while a box would be up, as a modal loop would let other events run.
    std::function<void()> onBox;
};

// Stands in for the log window: keeps the entries as they were appended, and the
// log's text as the append rule builds it. Entries are also written into the
// desktop's event list, when one is given, so order against beeps can be checked.
class RecordingLog : public ChatLog
{
public:
    explicit RecordingLog(RecordingDesktop* desktop = nullptr) : m_desktop(desktop) {}

    void AppendEntry(const QByteArray& entry, EntryOrigin origin) override;
    // What the log says it has not shown yet, as a window that falls behind would.
    qsizetype unshownBytes() const override
    {
        ++askedForBacklog;
        return backlog;
    }

    QList<QByteArray> entries;
    qsizetype backlog = 0;
    mutable int askedForBacklog = 0;
    QList<EntryOrigin> origins; // one for each of `entries`
    QByteArray text;            // the whole log as code page 936 bytes
    // Runs when an entry has been appended, to look at what holds at that moment.
    std::function<void(const QByteArray& entry)> onAppend;

private:
    RecordingDesktop* m_desktop;
    LogTail m_tail;
};

// An entry as readable text, for failure messages and comparisons.
QString entryText(const QByteArray& cp936Bytes);

// An entry as RecordingLog writes it into the desktop's event list.
inline QString entryEvent(const QByteArray& entry)
{
    return QStringLiteral("entry: ") + entryText(entry);
}
