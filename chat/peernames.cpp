/*
 * Caches host names by peer address and lets connections from the same address share one lookup. A
 * request reuses a stored result, joins the entry's waiting list, or queues the address.
 * startQueued turns queued addresses into running lookups, each a reverse query and then a forward
 * one, and finish stores the result, settles the waiting names and starts the next. Entries go
 * from Queued to Running to Known; running ones are never erased, which keeps m_running in step
 * with them.
 */
#include "chat/peernames.h"

#include "chat/hostnameconfirmation.h"

#include <algorithm>

std::shared_ptr<const PeerName> PeerName::known(const QByteArray& name)
{
    auto known = std::make_shared<PeerName>(QDeadlineTimer(0));
    known->settle(name);
    return known;
}

PeerNames::PeerNames(QObject* parent) : PeerNames(Limits(), parent) {}

PeerNames::PeerNames(const Limits& limits, QObject* parent) : QObject(parent), m_limits(limits) {}

PeerNames::~PeerNames()
{
    for (const Entry& entry : std::as_const(m_entries)) {
        // Callbacks of running lookups capture this object, so they must not outlive it; entries
        // in other states have no lookup to abort.
        if (entry.state == State::Running)
            m_lookups->abort(entry.lookupId);
    }
}

std::shared_ptr<const PeerName> PeerNames::nameOf(const QHostAddress& peer)
{
    if (peer.isNull())
        return PeerName::known();
    // A peer that reaches us over IPv6 as an IPv4-mapped address is its IPv4 address.
    bool isV4 = false;
    const quint32 v4 = peer.toIPv4Address(&isV4);
    const QHostAddress address = isV4 ? QHostAddress(v4) : peer;

    auto name = std::make_shared<PeerName>(QDeadlineTimer(m_limits.waitMs, Qt::PreciseTimer));
    auto found = m_entries.find(address);
    // An expired result counts as absent, so the address is looked up afresh below.
    if (found != m_entries.end() && found->state == State::Known && found->reuseUntil.hasExpired()) {
        m_entries.erase(found);
        found = m_entries.end();
    }
    if (found != m_entries.end()) {
        if (found->state == State::Known) {
            name->settle(found->name);
        } else {
            found->waiting.append(name);
            // Keeping the latest deadline stops a queued address from being discarded while its
            // newest connection still waits.
            found->waitUntil = std::max(found->waitUntil, name->waitUntil());
        }
        return name;
    }

    if (m_queue.size() >= std::size_t(m_limits.mostQueued))
        dropQueuedThatNobodyWaitsFor();
    if (m_queue.size() >= std::size_t(m_limits.mostQueued))
        return name; // no lookup: its lines show an empty host once their wait is over
    forgetOldResults();
    Entry entry;
    entry.waitUntil = name->waitUntil();
    entry.waiting.append(name);
    // The entry must exist before startQueued runs, which skips queued addresses that have none.
    m_entries.insert(address, entry);
    m_queue.push_back(address);
    startQueued();
    return name;
}

void PeerNames::startQueued()
{
    while (m_running < m_limits.mostRunning && !m_queue.empty()) {
        const QHostAddress address = m_queue.front();
        m_queue.pop_front();
        const auto found = m_entries.find(address);
        if (found == m_entries.end() || found->state != State::Queued)
            continue;
        // Its connections have stopped waiting: a lookup would only fill the cache,
        // and under a flood the lookups that someone still waits for come first.
        if (found->waitUntil.hasExpired()) {
            m_entries.erase(found);
            continue;
        }
        start(address, *found);
    }
}

void PeerNames::dropQueuedThatNobodyWaitsFor()
{
    std::erase_if(m_queue, [this](const QHostAddress& address) {
        const auto found = m_entries.find(address);
        if (found == m_entries.end() || found->state != State::Queued)
            return true;
        if (!found->waitUntil.hasExpired())
            return false;
        m_entries.erase(found);
        return true;
    });
}

void PeerNames::start(const QHostAddress& address, Entry& entry)
{
    entry.state = State::Running;
    // Tickets start at 1 and a queued entry holds 0, so an answer matches only the lookup it was
    // started for.
    entry.ticket = ++m_tickets;
    ++m_running;
    // The answers never come inside these calls, so the entry is still as left here.
    entry.lookupId = m_lookups->reverse(address, [this, address, ticket = entry.ticket](const QString& name) {
        reverseDone(address, ticket, name);
    });
}

void PeerNames::reverseDone(const QHostAddress& address, int ticket, const QString& name)
{
    const auto found = m_entries.find(address);
    if (found == m_entries.end() || found->ticket != ticket)
        return;
    // An implausible name skips the forward query but still goes through finish, which frees the
    // running slot.
    if (!isPlausibleHostName(name)) {
        finish(address, ticket, QByteArray());
        return;
    }
    // The forward query keeps the same slot and ticket; the new id lets the destructor abort
    // whichever query is under way.
    found->lookupId =
        m_lookups->forward(name, [this, address, ticket, name](const QList<QHostAddress>& resolved) {
            finish(address, ticket, confirmedHostName(address, name, resolved));
        });
}

void PeerNames::finish(const QHostAddress& address, int ticket, const QByteArray& name)
{
    const auto found = m_entries.find(address);
    if (found == m_entries.end() || found->ticket != ticket)
        return;
    --m_running;
    found->state = State::Known;
    found->lookupId = -1;
    found->name = name;
    found->reuseUntil = QDeadlineTimer(m_limits.reuseMs);
    bool anyoneWaiting = false;
    for (const std::weak_ptr<PeerName>& waiting : std::as_const(found->waiting)) {
        // A connection that has dropped its name leaves an expired pointer, which is skipped.
        if (const std::shared_ptr<PeerName> connection = waiting.lock()) {
            connection->settle(name);
            anyoneWaiting = true;
        }
    }
    found->waiting.clear();
    // The freed slot is refilled first and the signal comes last, so handlers that call nameOf
    // find the state complete.
    startQueued();
    if (anyoneWaiting)
        emit settled();
}

void PeerNames::forgetOldResults()
{
    if (m_entries.size() < m_limits.mostRemembered)
        return;
    m_entries.removeIf([](const std::pair<const QHostAddress&, Entry&>& entry) {
        return entry.second.state == State::Known && entry.second.reuseUntil.hasExpired();
    });
    // Queued and running entries count towards the size but cannot be evicted, so the limit can be
    // exceeded when no known result is left. All results get the same reuse time, so the earliest
    // expiry marks the oldest.
    while (m_entries.size() >= m_limits.mostRemembered) {
        auto oldest = m_entries.end();
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
            if (it->state == State::Known &&
                (oldest == m_entries.end() || it->reuseUntil < oldest->reuseUntil))
                oldest = it;
        }
        if (oldest == m_entries.end())
            return;
        m_entries.erase(oldest);
    }
}
