/*
 * Decides which announced instances are kept and when each is resolved. Browser events, answers,
 * failures and typed text change the entries or the waiting list and then call pump, the one place
 * that starts resolutions and sets the wake timer. A ticket ties the two tables together: m_active
 * says what it was started for, and an entry's ticket says that it is being resolved. An answer
 * whose ticket has left m_active is dropped. Listeners follow it all through the appeared,
 * resolved and left signals.
 */
#include "discovery/servicecatalog.h"

#include "discovery/lanservices.h"

#include <algorithm>
#include <limits>
#include <tuple>

QString ServiceKey::id() const
{
    // Domain and name go in with one two-argument arg call, because they come from the network:
    // chained calls would replace a "%4" inside the domain with the name.
    return QStringLiteral("%1/%2/%3/%4")
        .arg(interface)
        .arg(protocol)
        .arg(QString::fromUtf8(domain), QString::fromUtf8(name));
}

ServiceCatalog::ServiceCatalog(ServiceResolvers& resolvers, const Limits& limits, QObject* parent)
    : QObject(parent), m_resolvers(resolvers), m_limits(limits), m_typing(this), m_wake(this)
{
    m_clock.start();
    m_typing.setSingleShot(true);
    m_typing.setInterval(m_limits.typingPauseMs);
    connect(&m_typing, &QTimer::timeout, this, &ServiceCatalog::startTypedLookups);
    m_wake.setSingleShot(true);
    connect(&m_wake, &QTimer::timeout, this, &ServiceCatalog::pump);
}

QList<QByteArray> ServiceCatalog::typedNames(const QString& typedText)
{
    // The limit of a DNS label, in bytes and not characters: 21 Chinese characters of three UTF-8
    // bytes each just fit, 22 make 66 bytes and are left out as typed.
    constexpr qsizetype labelBytes = 63;
    const QString text = typedText.trimmed();
    QList<QByteArray> names;
    if (text.isEmpty())
        return names;
    const QByteArray asTyped = text.toUtf8();
    if (asTyped.size() <= labelBytes)
        names << asTyped;
    const QByteArray announced = lan::instanceName(text).toUtf8();
    if (!names.contains(announced))
        names << announced;
    return names;
}

void ServiceCatalog::found(const ServiceKey& key)
{
    const QString id = key.id();
    if (m_entries.contains(id))
        return;
    // Typed entries have their own bound, so they take no room here: with 256 allowed and 3 typed
    // among 258 entries, 255 count and one more is kept.
    const auto typed =
        std::count_if(m_entries.cbegin(), m_entries.cend(), [](const Entry& e) { return e.typed; });
    // Beyond the bound the instance is not kept: only a typed name finds it now.
    if (m_entries.size() - typed >= m_limits.maxServices)
        return;
    insert(key, false);
    pump();
}

void ServiceCatalog::lost(const ServiceKey& key)
{
    const auto it = m_entries.find(key.id());
    if (it == m_entries.end())
        return;
    remove(it);
    pump();
}

// The key must not be in m_entries yet; both callers look first. The returned pointer holds only
// until m_entries changes again, which is why room is made before the new entry is added.
ServiceCatalog::Entry* ServiceCatalog::insert(const ServiceKey& key, bool typed)
{
    if (typed) {
        // The oldest instance found by a typed name makes room for the new one.
        auto oldest = m_entries.end();
        int count = 0;
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
            if (!it->typed)
                continue;
            ++count;
            if (oldest == m_entries.end() || it->order < oldest->order)
                oldest = it;
        }
        if (count >= m_limits.maxTyped && oldest != m_entries.end())
            remove(oldest);
    }
    const QString id = key.id();
    Entry& entry = m_entries[id];
    entry.key = key;
    entry.order = ++m_nextOrder;
    entry.typed = typed;
    entry.dueAt = now();
    emit serviceAppeared(id, QString::fromUtf8(key.name));
    return &entry;
}

std::optional<QString> ServiceCatalog::endResolution(quint64 ticket)
{
    const auto active = m_active.constFind(ticket);
    if (active == m_active.cend())
        return std::nullopt;
    const QString id = active->id;
    m_active.erase(active);
    m_resolvers.stopResolving(ticket);
    return id;
}

void ServiceCatalog::remove(QHash<QString, Entry>::iterator it)
{
    if (it->ticket) {
        m_active.remove(it->ticket);
        m_resolvers.stopResolving(it->ticket);
    }
    // Copied first, since erasing destroys the key. The signal comes after the erase, so listeners
    // find the entry already gone.
    const QString id = it.key();
    m_entries.erase(it);
    emit serviceLeft(id);
}

void ServiceCatalog::resolved(quint64 ticket, const ServiceKey& key, const QString& hostName,
                              const QHostAddress& address, quint16 port, bool busy)
{
    const std::optional<QString> wantedId = endResolution(ticket);
    if (!wantedId)
        return;

    // A lookup by typed name has an empty id, so its entry is sought under the key that answered.
    // That may be an instance announced meanwhile; if not, a typed entry is made.
    const QString id = wantedId->isEmpty() ? key.id() : *wantedId;
    auto it = m_entries.find(id);
    Entry* entry = it == m_entries.end() ? nullptr : &*it;
    if (!entry && wantedId->isEmpty())
        entry = insert(key, true);
    if (entry) {
        entry->ticket = 0;
        entry->resolvedOnce = true;
        entry->failures = 0;
        entry->dueAt = now() + refreshAfter();
        emit serviceResolved(id, hostName, address, port, busy);
    }
    pump();
}

void ServiceCatalog::resolveFailed(quint64 ticket)
{
    const std::optional<QString> id = endResolution(ticket);
    if (!id)
        return;
    const auto it = m_entries.find(*id);
    // A failed lookup by typed name has no entry to schedule and is not repeated until
    // startTypedLookups runs again.
    if (!id->isEmpty() && it != m_entries.end()) {
        // Usually a server that did not answer in time; it is asked again less and
        // less often for as long as it is on the network.
        it->ticket = 0;
        // By default the waits are 5, 10, 20 and 40 seconds, then 60, where 80 is cut. Stopping at
        // 16 doublings keeps the shift within 64 bits however many failures follow.
        const int doublings = std::min(it->failures++, 16);
        it->dueAt = now() + std::min<qint64>(qint64(m_limits.retryMs) << doublings, m_limits.maxRetryMs);
    }
    pump();
}

void ServiceCatalog::lookFor(const QString& typedText)
{
    m_typedText = typedText;
    m_typing.start();
}

void ServiceCatalog::startTypedLookups()
{
    const QList<QByteArray> names = typedNames(m_typedText);
    // Lookups for what was typed before are of no use any more.
    QList<quint64> outdated;
    // Only lookups without an entry are ended; one started for a known entry still refreshes it.
    // Tickets are collected first because removing them here would invalidate the iterator.
    for (auto it = m_active.cbegin(); it != m_active.cend(); ++it) {
        if (it->id.isEmpty() && !names.contains(it->name))
            outdated << it.key();
    }
    for (quint64 ticket : std::as_const(outdated)) {
        m_active.remove(ticket);
        m_resolvers.stopResolving(ticket);
    }
    m_typedWanted.clear();
    for (const QByteArray& name : names) {
        bool known = false;
        // One name can stand under several ids, one for each interface, protocol and domain, so
        // the search goes on after a hit.
        for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it) {
            if (it->key.name != name)
                continue;
            known = true;
            // A known one is resolved now, ahead of the others, unless it is already.
            if (!it->ticket)
                m_typedWanted << Active{it.key(), {}, true};
        }
        const bool running = std::any_of(m_active.cbegin(), m_active.cend(),
                                         [&](const Active& active) { return active.name == name; });
        if (!known && !running)
            m_typedWanted << Active{{}, name, true};
    }
    pump();
}

int ServiceCatalog::running(bool typed) const
{
    return int(std::count_if(m_active.cbegin(), m_active.cend(),
                             [typed](const Active& active) { return active.typed == typed; }));
}

// Typed lookups go first and have their own slots, then entries that are due fill the rest. It
// must run after any change that frees a slot or makes something due, or waiting work stays where
// it is.
void ServiceCatalog::pump()
{
    m_wake.stop();
    const qint64 moment = now();
    if (moment < m_refusedUntil) {
        m_wake.start(int(m_refusedUntil - moment));
        return;
    }
    while (!m_typedWanted.isEmpty() && running(true) < m_limits.maxTypedLookups) {
        const Active wanted = m_typedWanted.takeFirst();
        Entry* entry = nullptr;
        // The entry may have left, or begun resolving, since it was queued.
        if (!wanted.id.isEmpty()) {
            const auto it = m_entries.find(wanted.id);
            if (it == m_entries.end() || it->ticket)
                continue;
            entry = &*it;
        }
        quint64 ticket = 0;
        if (!start(entry ? entry->key : ServiceKey{-1, -1, wanted.name, {}}, wanted, ticket)) {
            // Back at the head, so it is the first to be tried after the wait; start has already
            // set m_wake for that.
            m_typedWanted.prepend(wanted);
            return;
        }
        if (entry)
            entry->ticket = ticket;
    }
    while (running(false) < m_limits.maxResolvers) {
        // Never resolved before the others, then the longest due, then the oldest.
        Entry* next = nullptr;
        for (Entry& entry : m_entries) {
            if (entry.ticket || entry.dueAt > moment)
                continue;
            // False sorts before true: an entry never resolved and due at 900 goes before a
            // resolved one due at 100.
            if (!next || std::tuple(entry.resolvedOnce, entry.dueAt, entry.order) <
                             std::tuple(next->resolvedOnce, next->dueAt, next->order))
                next = &entry;
        }
        if (!next)
            break;
        quint64 ticket = 0;
        if (!start(next->key, Active{next->key.id(), {}, false}, ticket))
            return;
        // Marks the entry as taken; without this the loop would pick it again for the next slot.
        next->ticket = ticket;
    }
    if (running(false) >= m_limits.maxResolvers)
        return; // the next answer pumps again
    qint64 earliest = std::numeric_limits<qint64>::max();
    for (const Entry& entry : std::as_const(m_entries)) {
        if (!entry.ticket)
            earliest = std::min(earliest, entry.dueAt);
    }
    if (earliest != std::numeric_limits<qint64>::max())
        m_wake.start(int(std::clamp<qint64>(earliest - moment, 0, std::numeric_limits<int>::max())));
}

bool ServiceCatalog::start(const ServiceKey& key, const Active& active, quint64& ticket)
{
    // Counting starts at 1, so 0 can mean no resolution.
    ticket = ++m_nextTicket;
    m_active.insert(ticket, active);
    if (m_resolvers.startResolving(ticket, key)) {
        m_refusedMs = 0;
        return true;
    }
    m_active.remove(ticket);
    ticket = 0;
    // Refused, usually for too many objects of ours at the daemon: wait, longer each
    // time it refuses again.
    m_refusedMs = m_refusedMs ? std::min(m_refusedMs * 2, m_limits.maxRefusedMs) : m_limits.refusedMs;
    // By default 1, 2, 4, 8 and 16 seconds, then 30; one accepted start brings it back to 1.
    m_refusedUntil = now() + m_refusedMs;
    m_wake.start(m_refusedMs);
    return false;
}

void ServiceCatalog::clear()
{
    m_typing.stop();
    m_wake.stop();
    m_typedWanted.clear();
    // Both tables are emptied before any resolver or listener is called. The ticket counter goes
    // on, so a number from before cannot match a later resolution.
    const QList<quint64> tickets = m_active.keys();
    m_active.clear();
    for (quint64 ticket : tickets)
        m_resolvers.stopResolving(ticket);
    const QList<QString> ids = m_entries.keys();
    m_entries.clear();
    m_refusedUntil = 0;
    m_refusedMs = 0;
    for (const QString& id : ids)
        emit serviceLeft(id);
}

qint64 ServiceCatalog::refreshAfter() const
{
    // Keeps refreshes to about ten a second at most: up to 30 entries the default 3000 ms holds,
    // and 256 entries wait 25600 ms.
    return std::max<qint64>(m_limits.refreshMs, qint64(100) * m_entries.size());
}
