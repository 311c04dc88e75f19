#pragma once

#include "background/backgroundthread.h"
#include "discovery/dnssdcalls_win.h"
#include "discovery/servicecatalog.h"
#include "discovery/threadedlan.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHash>
#include <QString>
#include <memory>
#include <optional>
#include <unordered_map>

class QTimer;
struct DnssdInbox;
struct DnssdAnswer;

// How the DNS-SD side on Windows keeps its bounds; the tests make it quicker.
struct DnssdTuning
{
    ServiceCatalog::Limits catalog;
    // A call the system has not answered after this long is given up and cancelled: a
    // resolution, a lookup of a name, a registration or its end.
    int answerMs = 5000;
    // The instances browsing may have heard of before the worker takes them: beyond,
    // new names are dropped, so that a flood of announcements costs bounded memory
    // however fast it comes. Names heard again only update what waits.
    int heardMost = 512;
    // Lookups of .local names at once; more are answered with nothing at once.
    int lookupsMost = 8;
    // A call that failed is made again after this long, doubled up to the most.
    int retryFirstMs = 1000;
    int retryMostMs = 15000;
    // At the program's end, how long the withdrawal of the announcement waits for the
    // system to confirm it.
    int goodbyeMs = 1000;
    // An instance not heard of again within its record's TTL is gone; one whose
    // record told none (found by a typed name) after this long.
    qint64 lifeMs = 75 * 60 * 1000;
};

// The DNS-SD side of DnssdLan, on a thread of its own: it makes Windows' calls and
// takes their answers, which the system delivers on threads of its own into an inbox
// that this thread empties. Nothing here runs on the UI thread. Destroyed on its thread
// when that stops: everything in flight is cancelled, and the announcement withdrawn.
//
// Every call is given a context that names it, never a pointer to anything: an answer
// that comes after its call was cancelled, or after everything here has gone, finds
// nobody to hand it to and is only freed.
class DnssdWorker : public LanWorker, private ServiceResolvers
{
    Q_OBJECT

public:
    // `api` must live as long as the process (see DnssdCalls::system): answers that come
    // late are freed through it.
    DnssdWorker(const DnssdCalls& api, BackgroundThread::Address thread, const DnssdTuning& tuning);
    ~DnssdWorker() override;

    void startBrowsing(quint64 generation) override;
    void stopBrowsing() override;
    void lookFor(const QString& typedText) override;
    void resolveHostName(const QString& name) override;
    void announce(quint16 port, bool busy) override;
    void setBusy(bool busy) override;
    void withdraw() override;

private:
    enum class Kind
    {
        Browse,
        Resolve,
        Lookup,
        Register,
        Deregister,
    };
    struct Call;
    struct Registration;
    // Tries a failed call again, later and later while it keeps failing.
    class Retry
    {
    public:
        Retry(QTimer* timer, const DnssdTuning& tuning);
        void later();
        void succeeded();
        // Nothing to try again: what failed is not wished any more.
        void reset();
        bool waiting() const;
        QTimer* timer() const { return m_timer; }

    private:
        QTimer* m_timer;
        const int m_firstMs;
        const int m_mostMs;
        int m_nextMs;
    };
    // When an instance that is not heard of again counts as gone.
    struct Life
    {
        ServiceKey key;
        qint64 until = 0;
        qint64 ms = 0;
    };

    bool startResolving(quint64 ticket, const ServiceKey& key) override;
    void stopResolving(quint64 ticket) override;

    // A call about to be made, with its context; given up after answerMs where `due`.
    Call& open(Kind kind, bool due);
    // Nobody wants the call's answers any more.
    void close(void* context);
    void armDeadline();
    void giveUp();
    // Takes what the system's threads have left in the inbox.
    void drain();
    void take(const DnssdAnswer& answer);

    void startBrowse();
    void stopBrowse();
    void heard(const QByteArray& name, DWORD ttl);
    void armExpiry();
    void expire();
    void cancelLookups();

    void reconcile();
    void startRegistration();
    void registered(DWORD status);
    void startDeregistration();
    void dropRegistration();
    void sayGoodbye();

    // Writes the one line on stderr that says what does not work, the first time only.
    void report(const char* what, const char* call, DWORD status);
    qint64 now() const { return m_clock.elapsed(); }

    const DnssdCalls& m_api;
    const DnssdTuning m_tuning;
    const std::shared_ptr<DnssdInbox> m_inbox;
    QElapsedTimer m_clock;
    std::unordered_map<void*, std::unique_ptr<Call>> m_inFlight; // by context
    QTimer* m_deadline;
    bool m_reported = false;

    bool m_browsing = false;
    void* m_browse = nullptr; // the browsing call's context
    Retry m_browseRetry;
    ServiceCatalog* m_catalog;
    QHash<quint64, void*> m_resolving; // the catalog's tickets
    QHash<QString, Life> m_lives;      // of the instances the catalog keeps
    QTimer* m_expiry;

    bool m_announcing = false;
    quint16 m_port = 0;
    bool m_busy = false;
    std::unique_ptr<Registration> m_registration;
    Retry m_announceRetry;
    QTimer* m_busyUpdate;
};
