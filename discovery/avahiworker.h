#pragma once

#include "discovery/avahipoll.h"
#include "discovery/servicecatalog.h"
#include "discovery/threadedlan.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <functional>
#include <memory>

class QTimer;

// The Avahi side of AvahiLan. Every call into Avahi's client library may wait for the
// system bus or the daemon, so this object lives on a thread of its own and the UI
// thread only posts work to it (AvahiLan); nothing here is ever called there. It is
// destroyed there too, when that thread stops: it lets go of the daemon then.

// What the two sides share; it lives as long as either of them.
struct AvahiShared
{
    AvahiPollGate gate;
    std::atomic<bool> reported{false}; // the one line on stderr has been written
    std::atomic<bool> served{false};   // the daemon has served us at least once
};

// Everything that talks to the daemon, on the thread of its own. Each piece of work
// runs inside the gate, so the UI side can tell whether it may be waiting for the
// daemon, and none starts once the UI side has gone.
class AvahiWorker : public LanWorker, private ServiceResolvers
{
    Q_OBJECT

public:
    explicit AvahiWorker(std::shared_ptr<AvahiShared> shared);
    ~AvahiWorker() override;

    // Runs the wishes of the UI side inside the gate.
    void run(const std::function<void()>& wish) override { m_poll->run(wish); }

    void startBrowsing(quint64 generation) override;
    void stopBrowsing() override;
    void lookFor(const QString& typedText) override;
    void resolveHostName(const QString& name) override;
    void announce(quint16 port, bool busy) override;
    void setBusy(bool busy) override;
    void withdraw() override;

private:
    static void clientChanged(AvahiClient* client, AvahiClientState state, void* self);
    static void groupChanged(AvahiEntryGroup* group, AvahiEntryGroupState state, void* self);
    static void browserEvent(AvahiServiceBrowser* browser, AvahiIfIndex interface, AvahiProtocol protocol,
                             AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                             AvahiLookupResultFlags flags, void* self);
    static void resolverEvent(AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol protocol,
                              AvahiResolverEvent event, const char* name, const char* type,
                              const char* domain, const char* hostName, const AvahiAddress* address,
                              uint16_t port, AvahiStringList* txt, AvahiLookupResultFlags flags, void* self);
    static void hostEvent(AvahiHostNameResolver* resolver, AvahiIfIndex interface, AvahiProtocol protocol,
                          AvahiResolverEvent event, const char* name, const AvahiAddress* address,
                          AvahiLookupResultFlags flags, void* self);

    bool startResolving(quint64 ticket, const ServiceKey& key) override;
    void stopResolving(quint64 ticket) override;

    // Runs on a timer of this thread, inside the gate.
    void later(int ms, const std::function<void()>& work);
    bool ensureClient();
    bool running() const;
    // After a call that failed or a client that failed: starts over with a new client,
    // after a while, once this callback or call has returned.
    void failed(const char* what, int error);
    void dropClient();
    void daemonGone();
    void startBrowser();
    void stopBrowser();
    // Browsing cannot be served (no bus, no daemon, a daemon that failed us): says so,
    // and answers the host names asked for with nothing.
    void notServing();
    void startHostResolvers();
    void answerHost(AvahiHostNameResolver* resolver, const QHostAddress& address);
    void dropHostResolvers();
    void publish();
    void addService();
    void publishBusy();
    void dropGroup();
    // Writes the one line on stderr that says what does not work, the first time only.
    void report(const char* what, int error);
    // Lets go of the daemon without asking it anything: the client library closes the
    // connection before it frees the browser, the resolvers and the entry group, and
    // the daemon withdraws the announcement when our connection closes.
    void release();

    const std::shared_ptr<AvahiShared> m_shared; // outlives the poll that uses its gate
    AvahiQtPoll* m_poll;
    AvahiClient* m_client = nullptr;
    QTimer* m_retry;
    int m_retryMs;
    bool m_restartPending = false;

    bool m_browsing = false;
    AvahiServiceBrowser* m_browser = nullptr;
    ServiceCatalog* m_catalog;
    QHash<quint64, AvahiServiceResolver*> m_resolvers;
    QStringList m_hostsToResolve; // asked for before the daemon serves
    QHash<AvahiHostNameResolver*, QString> m_hostResolvers;

    bool m_announcing = false;
    quint16 m_port = 0;
    bool m_busy = false;
    bool m_publishedBusy = false;
    QByteArray m_name; // the instance name, changed after a collision
    AvahiEntryGroup* m_group = nullptr;
    bool m_added = false; // the service is in the group and committed
    QTimer* m_busyUpdate;
};
