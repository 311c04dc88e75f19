#pragma once

#include "chat/chatlog.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>
#include <deque>
#include <functional>
#include <memory>

class Desktop;
class PeerName;
class PeerNames;

// An entry whose text names a peer: made from the peer's host name once it is known,
// or from an empty host once the connection's wait for it is over.
struct NamedEntry
{
    std::shared_ptr<const PeerName> host;
    std::function<QByteArray(const QByteArray& host)> text;
};

// The chat log and the beep as the chat writes to them: entries and beeps in the order
// of the events that caused them. An entry that names a peer waits until the peer's
// name is known or its connection's wait is over, and everything after it waits
// behind it, from any connection: the log reads in the order in which things happened.
// An entry with nothing waiting before it goes into the log at once.
//
// Only the joining of the name into the text waits: whatever else the entry says (the
// time, the address, the bytes received) was taken when its event happened.
class OrderedLog : public QObject, public ChatLog
{
    Q_OBJECT

public:
    OrderedLog(ChatLog& log, Desktop& desktop);

    void AppendEntry(const QByteArray& entry, EntryOrigin origin) override;
    void AppendEntry(NamedEntry entry, EntryOrigin origin);
    void AppendMessageBlock(const MessageBlock& block) override;
    // A message block whose header names the peer: the header, and the block's sender,
    // are filled in once the name is known.
    void AppendMessageBlock(NamedEntry header, const MessageBlock& block);
    // The system's default alert sound, once the entries before it are in the log.
    void beep();

    // Entries wait for the names of these peers.
    void follow(const PeerNames& names);

    // How many entries (three for a message block) and beeps wait for their turn.
    int waiting() const;
    // What waits here and what the log has not shown yet.
    qsizetype unshownBytes() const override { return m_waitingBytes + m_log.unshownBytes(); }

private:
    struct Item
    {
        enum class Kind
        {
            Entry,
            MessageBlock,
            Beep
        };
        Kind kind;
        EntryOrigin origin = EntryOrigin::Program;
        QByteArray text;    // Entry
        MessageBlock block; // MessageBlock
        NamedEntry named;   // an entry's text or a block's header, when it names a peer

        bool ready() const;
        qsizetype bytes() const { return text.size() + block.header.size() + block.body.size(); }
    };

    void push(Item item);
    void writeReady();
    void writeReadyFromEventLoop();
    void write(Item& item);

    ChatLog& m_log;
    Desktop& m_desktop;
    std::deque<Item> m_items;
    QTimer m_waitOver; // the first waiting entry's wait is over
    bool m_writing = false;
    qsizetype m_waitingBytes = 0;
};
