#pragma once

#include "chat/namelookups.h"
#include "chat/systemnamelookups.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <deque>
#include <memory>

// The host name of one connection's peer, as it becomes known. Lines that name the
// peer wait for it until the connection's wait is over; after that they show an empty
// host, as for an address without a name. A name that comes later still serves the
// connection's later lines.
class PeerName
{
public:
    // A name that is known from the start (empty: no name).
    static std::shared_ptr<const PeerName> known(const QByteArray& name = QByteArray());

    explicit PeerName(QDeadlineTimer waitUntil) : m_waitUntil(waitUntil) {}

    bool isKnown() const { return m_known; }
    // The confirmed name, in code page 936; empty while it is not known, and when the
    // peer has none.
    const QByteArray& name() const { return m_name; }
    // Until when lines wait for the name.
    QDeadlineTimer waitUntil() const { return m_waitUntil; }
    // Whether a line that names the peer can be shown now.
    bool ready() const { return m_known || m_waitUntil.hasExpired(); }

private:
    friend class PeerNames;
    void settle(const QByteArray& name)
    {
        m_name = name;
        m_known = true;
    }

    QDeadlineTimer m_waitUntil;
    QByteArray m_name;
    bool m_known = false;
};

// Confirmed host names of peers, looked up off the UI thread when a connection is
// accepted. A result, "no name" included, serves every connection from that address
// for a while; connections from an address whose lookup is under way share it.
//
// What a flood of connections can cost is bounded: only so many lookups run at once
// (one that waits for a silent name server holds one of Qt's lookup threads for
// seconds); other addresses wait in a queue of ours, also bounded, and one whose
// connections have all stopped waiting before its turn is not looked up at all; and
// only so many results are kept.
class PeerNames : public QObject
{
    Q_OBJECT

public:
    struct Limits
    {
        int waitMs = 1500;         // how long lines wait for a connection's name
        int reuseMs = 60'000;      // how long a result serves new connections
        int mostRunning = 8;       // lookups at once (Qt's pool has 20 threads for all)
        int mostQueued = 256;      // addresses waiting for their turn
        int mostRemembered = 1024; // results kept
    };

    explicit PeerNames(QObject* parent = nullptr);
    explicit PeerNames(const Limits& limits, QObject* parent = nullptr);
    // Lookups still running are abandoned.
    ~PeerNames() override;

    const Limits& limits() const { return m_limits; }

    // The name services to use, in place of the system's; set before the first lookup.
    // They must outlive this object, which aborts what still runs when it goes.
    void setNameLookups(NameLookups& lookups) { m_lookups = &lookups; }

    // The name of the peer at `address`, for a connection accepted now. A null address
    // (the peer had gone before its connection was taken) has no name.
    std::shared_ptr<const PeerName> nameOf(const QHostAddress& address);

    // How many lookups run right now, and how many addresses wait for their turn.
    int running() const { return m_running; }
    int queued() const { return int(m_queue.size()); }

signals:
    // A name that connections were waiting for has become known.
    void settled();

private:
    enum class State
    {
        Queued,
        Running,
        Known
    };
    struct Entry
    {
        State state = State::Queued;
        int ticket = 0; // which lookup of this address an answer belongs to
        int lookupId = -1;
        QByteArray name;
        QDeadlineTimer waitUntil;  // queued or running: the latest wait of its connections
        QDeadlineTimer reuseUntil; // known: until when the result serves new connections
        QList<std::weak_ptr<PeerName>> waiting;
    };

    void startQueued();
    void dropQueuedThatNobodyWaitsFor();
    void start(const QHostAddress& address, Entry& entry);
    void reverseDone(const QHostAddress& address, int ticket, const QString& name);
    void finish(const QHostAddress& address, int ticket, const QByteArray& name);
    void forgetOldResults();

    const Limits m_limits;
    SystemNameLookups m_system;
    NameLookups* m_lookups = &m_system;
    QHash<QHostAddress, Entry> m_entries;
    std::deque<QHostAddress> m_queue;
    int m_running = 0;
    int m_tickets = 0;
};
