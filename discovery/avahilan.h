#pragma once

#include "discovery/avahipoll.h"
#include "discovery/lanservices.h"

#include <QHash>
#include <QTimer>
#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>

// Announcing and browsing through the Avahi daemon, over the system D-Bus, on the
// thread that creates it (the UI thread).
//
// Nothing is asked of the daemon until the first announce or startBrowsing. Without a
// system bus or without a daemon nothing is announced and nothing is found; that costs
// one line on stderr at most (none where the bus runs and only the daemon is missing:
// its arrival is then awaited and used). A daemon that restarts is followed: the
// announcement is made again and browsing starts over.
class AvahiLan : public ServiceBrowser, public ServiceAnnouncer
{
    Q_OBJECT

public:
    AvahiLan();
    ~AvahiLan() override;

    void startBrowsing() override;
    void stopBrowsing() override;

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

    struct Instance
    {
        AvahiIfIndex interface;
        AvahiProtocol protocol;
        QByteArray name;
        QByteArray domain;
        AvahiServiceResolver* resolver = nullptr;
    };

    bool ensureClient();
    void reconnect();
    bool running() const;
    void daemonGone();
    void startBrowser();
    void stopBrowser();
    void resolve(const QString& id);
    void forgetInstances();
    void publish();
    void addService();
    void publishBusy();
    void dropGroup();
    // Writes the one line on stderr that says what does not work, the first time only.
    void report(const char* what, int error);

    AvahiQtPoll m_poll;
    AvahiClient* m_client = nullptr;
    bool m_unavailable = false; // no bus to reach a daemon on: give up for this run
    bool m_reported = false;    // the one line on stderr has been written

    bool m_browsing = false;
    AvahiServiceBrowser* m_browser = nullptr;
    QHash<QString, Instance> m_instances;
    QTimer m_resolveAgain; // after a resolver failed

    bool m_announcing = false;
    quint16 m_port = 0;
    bool m_busy = false;
    bool m_publishedBusy = false;
    QByteArray m_name; // the instance name, changed after a collision
    AvahiEntryGroup* m_group = nullptr;
    bool m_added = false; // the service is in the group and committed
    QTimer m_busyUpdate;
};
