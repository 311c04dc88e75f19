#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <optional>

// One announced instance as the daemon names it: the interface and protocol it was seen
// on, its instance name and its domain. A typed lookup asks for any interface and
// protocol (both -1) and an empty domain (the default one).
struct ServiceKey
{
    int interface = -1;
    int protocol = -1;
    QByteArray name;
    QByteArray domain;

    QString id() const;
};

// What the catalog asks of the daemon: one resolution at a time per ticket. The answer
// comes back through ServiceCatalog::resolved or resolveFailed with the same ticket.
class ServiceResolvers
{
public:
    virtual ~ServiceResolvers() = default;

    // Returns false when the daemon refused to start it (too many objects, or it does
    // not answer); the catalog then waits a while before it asks again.
    virtual bool startResolving(quint64 ticket, const ServiceKey& key) = 0;
    // Ends a resolution, answered or not; nothing more comes back for the ticket.
    virtual void stopResolving(quint64 ticket) = 0;
};

// The servers a browser has seen, kept within bounds however many the network
// announces: at most maxServices instances, each resolved on demand by one of at most
// maxResolvers resolutions at a time, and resolved again after a while so a change of
// its busy state shows. A resolution is short-lived: the daemon holds a handful of our
// objects, not one per service, so a flood of announcements cannot make it refuse us.
//
// A name typed by the user is resolved directly, after a short pause in typing: a server
// that the bound left out (it came after a flood) is still found by its name.
class ServiceCatalog : public QObject
{
    Q_OBJECT

public:
    struct Limits
    {
        int maxServices = 256;
        int maxResolvers = 4;
        // Lookups of typed names run besides those, at most this many: a flood whose
        // resolutions all hang until they time out does not hold them up.
        int maxTypedLookups = 2;
        // Instances found by a typed name, kept beyond maxServices; the oldest go first.
        int maxTyped = 8;
        int typingPauseMs = 400;
        // A resolved instance is resolved again once its answer is this old, or once
        // it is as many times 100 ms old as there are instances, whichever is longer.
        int refreshMs = 3000;
        // After a failed resolution, the instance waits this long, doubled with each
        // further failure up to maxRetryMs.
        int retryMs = 5000;
        int maxRetryMs = 60000;
        // After the daemon refused, no resolution starts for this long, doubled while
        // it keeps refusing up to maxRefusedMs.
        int refusedMs = 1000;
        int maxRefusedMs = 30000;
    };

    ServiceCatalog(ServiceResolvers& resolvers, const Limits& limits, QObject* parent = nullptr);
    explicit ServiceCatalog(ServiceResolvers& resolvers, QObject* parent = nullptr)
        : ServiceCatalog(resolvers, Limits{}, parent)
    {
    }

    // From the browser.
    void found(const ServiceKey& key);
    void lost(const ServiceKey& key);
    // From a resolution. key is where the answer came from (for a typed name, the
    // interface, protocol and domain it was found on).
    void resolved(quint64 ticket, const ServiceKey& key, const QString& hostName, const QHostAddress& address,
                  quint16 port, bool busy);
    void resolveFailed(quint64 ticket);

    // The text in the server name box: after a pause in typing, the instance names it
    // may stand for are resolved directly.
    void lookFor(const QString& typedText);
    // Every instance is reported gone and every resolution stopped (browsing ends, or
    // the daemon went away).
    void clear();

    int size() const { return int(m_entries.size()); }

    // The instance names a typed text may stand for: the text itself, and the name a
    // server on a computer of that name announces.
    static QList<QByteArray> typedNames(const QString& typedText);

signals:
    void serviceAppeared(const QString& id, const QString& name);
    void serviceResolved(const QString& id, const QString& hostName, const QHostAddress& address,
                         quint16 port, bool busy);
    void serviceLeft(const QString& id);

private:
    struct Entry
    {
        ServiceKey key;
        quint64 order = 0;  // when it came: the older are resolved first
        bool typed = false; // found by a typed name beyond the bound
        bool resolvedOnce = false;
        quint64 ticket = 0; // the resolution running for it, if any
        qint64 dueAt = 0;   // when it should be resolved (again)
        int failures = 0;
    };
    struct Active
    {
        QString id;         // the entry it resolves, or empty for a typed name
        QByteArray name;    // the typed name
        bool typed = false; // for a typed name (a known entry's, too)
    };

    Entry* insert(const ServiceKey& key, bool typed);
    // Ends the resolution of ticket and returns the id of the entry it was for (empty
    // for a typed name); nothing when it had been ended before its answer came.
    std::optional<QString> endResolution(quint64 ticket);
    void remove(QHash<QString, Entry>::iterator it);
    void startTypedLookups();
    void pump();
    bool start(const ServiceKey& key, const Active& active, quint64& ticket);
    int running(bool typed) const;
    qint64 refreshAfter() const;
    qint64 now() const { return m_clock.elapsed(); }

    ServiceResolvers& m_resolvers;
    const Limits m_limits;
    QElapsedTimer m_clock;
    QHash<QString, Entry> m_entries;
    QHash<quint64, Active> m_active;
    QList<Active> m_typedWanted; // typed names (or known entries of that name) waiting
    QString m_typedText;
    quint64 m_nextTicket = 0;
    quint64 m_nextOrder = 0;
    qint64 m_refusedUntil = 0;
    int m_refusedMs = 0;
    QTimer m_typing;
    QTimer m_wake; // the next moment something is due
};
