#include "chat/orderedlog.h"

#include "chat/desktop.h"
#include "chat/entries.h"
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
    push({Item::Kind::Entry, entry, {}, origin});
}

void OrderedLog::AppendEntry(NamedEntry entry, EntryOrigin origin)
{
    push({Item::Kind::NamedEntry, {}, std::move(entry), origin});
}

void OrderedLog::beep()
{
    push({Item::Kind::Beep, {}, {}, EntryOrigin::Program});
}

void OrderedLog::follow(const PeerNames& names)
{
    connect(&names, &PeerNames::settled, this, &OrderedLog::writeReadyFromEventLoop);
}

void OrderedLog::push(Item item)
{
    m_items.push_back(std::move(item));
    writeReady();
}

void OrderedLog::writeReadyFromEventLoop()
{
    guarded(m_desktop, [this] { writeReady(); });
}

void OrderedLog::writeReady()
{
    // An entry or a beep that is written may run code that appends again; the loop
    // below takes that in its turn.
    if (m_writing)
        return;
    const QScopedValueRollback writing(m_writing, true);
    while (!m_items.empty()) {
        Item& first = m_items.front();
        if (first.kind == Item::Kind::NamedEntry && !first.named.host->ready()) {
            using namespace std::chrono;
            const auto left = ceil<milliseconds>(first.named.host->waitUntil().remainingTimeAsDuration());
            m_waitOver.start(std::max(left, milliseconds(0)));
            return;
        }
        const Item item = std::move(first);
        m_items.pop_front();
        switch (item.kind) {
        case Item::Kind::Entry:
            m_log.AppendEntry(item.text, item.origin);
            break;
        case Item::Kind::NamedEntry:
            m_log.AppendEntry(item.named.text(item.named.host->name()), item.origin);
            break;
        case Item::Kind::Beep:
            m_desktop.beep();
            break;
        }
    }
    m_waitOver.stop();
}

void appendMessageBlock(OrderedLog& log, NamedEntry header, const QByteArray& body)
{
    log.AppendEntry(std::move(header), EntryOrigin::Program);
    appendMessageBody(log, body);
}
