/*
 * Each append or beep becomes an item at the back of one queue, which is written out from the
 * front for as long as the front item is ready. An item still waiting for a name stops this and
 * sets the timer for the end of its wait. That timer, a settled name or the next push then tries
 * the front again. An item's bytes are counted when it is queued and taken off when it leaves.
 */
#include "chat/orderedlog.h"

#include "chat/desktop.h"
#include "chat/peernames.h"

#include <QScopedValueRollback>
#include <chrono>

OrderedLog::OrderedLog(ChatLog& log, Desktop& desktop) : m_log(log), m_desktop(desktop)
{
    m_waitOver.setSingleShot(true);
    m_waitOver.setTimerType(Qt::PreciseTimer);
    connect(&m_waitOver, &QTimer::timeout, this, &OrderedLog::writeReadyFromEventLoop);
}

void OrderedLog::AppendEntry(const QByteArray& entry, EntryOrigin origin)
{
    push({Item::Kind::Entry, origin, entry, {}, {}});
}

void OrderedLog::AppendEntry(NamedEntry entry, EntryOrigin origin)
{
    push({Item::Kind::Entry, origin, {}, {}, std::move(entry)});
}

void OrderedLog::AppendMessageBlock(const MessageBlock& block)
{
    push({Item::Kind::MessageBlock, EntryOrigin::Program, {}, block, {}});
}

void OrderedLog::AppendMessageBlock(NamedEntry header, const MessageBlock& block)
{
    push({Item::Kind::MessageBlock, EntryOrigin::Program, {}, block, std::move(header)});
}

void OrderedLog::beep()
{
    push({Item::Kind::Beep, EntryOrigin::Program, {}, {}, {}});
}

void OrderedLog::follow(const PeerNames& names)
{
    connect(&names, &PeerNames::settled, this, &OrderedLog::writeReadyFromEventLoop);
}

int OrderedLog::waiting() const
{
    int entries = 0;
    for (const Item& item : m_items)
        entries += item.kind == Item::Kind::MessageBlock ? 3 : 1;
    return entries;
}

bool OrderedLog::Item::ready() const
{
    return !named.host || named.host->ready();
}

void OrderedLog::push(Item item)
{
    m_waitingBytes += item.bytes();
    m_items.push_back(std::move(item));
    writeReady();
}

void OrderedLog::writeReadyFromEventLoop()
{
    // No appender is waiting above a timer or signal to take an exception, so guarded() does;
    // push() lets one reach its caller.
    guarded(m_desktop, [this] { writeReady(); });
}

void OrderedLog::writeReady()
{
    // An entry or a beep that is written may run code that appends again; the loop
    // below takes that in its turn.
    if (m_writing)
        return;
    // Put back even when a write throws, or nothing would be written again.
    const QScopedValueRollback writing(m_writing, true);
    while (!m_items.empty()) {
        if (!m_items.front().ready()) {
            using namespace std::chrono;
            // Rounded up: 0.4 ms left becomes 1 ms, where 0 would fire before the deadline and
            // find the entry still waiting.
            const auto left =
                ceil<milliseconds>(m_items.front().named.host->waitUntil().remainingTimeAsDuration());
            m_waitOver.start(std::max(left, milliseconds(0)));
            return;
        }
        Item item = std::move(m_items.front());
        m_items.pop_front();
        // Taken off before write() fills in a named text, while bytes() still gives what push()
        // added.
        m_waitingBytes -= item.bytes();
        write(item);
    }
    m_waitOver.stop();
}

void OrderedLog::write(Item& item)
{
    switch (item.kind) {
    case Item::Kind::Entry:
        if (item.named.host)
            item.text = item.named.text(item.named.host->name());
        m_log.AppendEntry(item.text, item.origin);
        break;
    case Item::Kind::MessageBlock:
        if (item.named.host) {
            item.block.sender = item.named.host->name();
            item.block.header = item.named.text(item.block.sender);
        }
        m_log.AppendMessageBlock(item.block);
        break;
    case Item::Kind::Beep:
        m_desktop.beep();
        break;
    }
}
