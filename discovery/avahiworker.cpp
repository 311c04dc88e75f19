#include "discovery/avahiworker.h"

#include "discovery/lanservices.h"

#include <QElapsedTimer>
#include <QSysInfo>
#include <QThread>
#include <QTimer>
#include <QtEndian>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <cstdio>
#include <utility>

namespace {

// After a failure (no bus, a daemon that does not answer, one that refused), the next
// attempt comes after this long, doubled with each further failure up to the most.
constexpr int retryFirstMs = 1000;
constexpr int retryMostMs = 15000;
// A client that is still waiting for the daemon after this long was not told that the
// daemon is missing (that takes no time): the daemon did not answer it.
constexpr qint64 answerlessMs = 5000;

AvahiStringList* toStringList(const QList<QByteArray>& items)
{
    // Avahi's lists grow at the front: add from the back to keep the order.
    AvahiStringList* list = nullptr;
    for (auto item = items.crbegin(); item != items.crend(); ++item)
        list = avahi_string_list_add_arbitrary(list, reinterpret_cast<const uint8_t*>(item->constData()),
                                               size_t(item->size()));
    return list;
}

QList<QByteArray> fromStringList(AvahiStringList* list)
{
    QList<QByteArray> items;
    for (; list; list = avahi_string_list_get_next(list))
        items << QByteArray(reinterpret_cast<const char*>(avahi_string_list_get_text(list)),
                            qsizetype(avahi_string_list_get_size(list)));
    return items;
}

} // namespace

AvahiWorker::AvahiWorker(std::shared_ptr<AvahiShared> shared)
    : m_shared(std::move(shared)), m_poll(new AvahiQtPoll(&m_shared->gate, this)), m_retry(new QTimer(this)),
      m_retryMs(retryFirstMs), m_catalog(new ServiceCatalog(*this, this)), m_busyUpdate(new QTimer(this))
{
    m_retry->setSingleShot(true);
    connect(m_retry, &QTimer::timeout, this, [this] {
        m_poll->run([this] {
            if (m_browsing || m_announcing)
                ensureClient();
        });
    });
    // A refused client flips the admission off and on again within one notification:
    // only the state at the end of it goes out.
    m_busyUpdate->setSingleShot(true);
    m_busyUpdate->setInterval(0);
    connect(m_busyUpdate, &QTimer::timeout, this, [this] { m_poll->run([this] { publishBusy(); }); });

    relay(m_catalog);
}

AvahiWorker::~AvahiWorker()
{
    release();
}

void AvahiWorker::release()
{
    m_busyUpdate->stop();
    m_browser = nullptr;
    m_resolvers.clear();
    m_hostResolvers.clear(); // freed with the client
    m_group = nullptr;
    m_added = false;
    if (m_client) {
        avahi_client_free(m_client);
        m_client = nullptr;
    }
}

void AvahiWorker::later(int ms, const std::function<void()>& work)
{
    QTimer::singleShot(ms, this, [this, work] { m_poll->run(work); });
}

bool AvahiWorker::ensureClient()
{
    if (m_client)
        return true;
    if (m_retry->isActive() || m_restartPending)
        return false;
    int error = 0;
    // Without NO_FAIL a bus without the daemon would be an error; with it the client
    // waits for the daemon to come onto the bus. A missing bus fails at once; both are
    // tried again later.
    QElapsedTimer waited;
    waited.start();
    AvahiClient* client =
        avahi_client_new(m_poll->api(), AVAHI_CLIENT_NO_FAIL, &AvahiWorker::clientChanged, this, &error);
    m_client = client;
    if (client && avahi_client_get_state(client) == AVAHI_CLIENT_CONNECTING &&
        waited.elapsed() >= answerlessMs) {
        // A daemon that is on the bus but did not answer within the library's 25 s
        // looks just like one that is not there yet, and nothing tells this client when
        // it answers again: the next client asks it.
        avahi_client_free(client);
        m_client = client = nullptr;
        error = AVAHI_ERR_TIMEOUT;
    }
    if (!client) {
        report(m_announcing ? "announce this server" : "look for servers", error);
        notServing();
        m_retry->start(m_retryMs);
        m_retryMs = std::min(m_retryMs * 2, retryMostMs);
        return false;
    }
    return true;
}

bool AvahiWorker::running() const
{
    return m_client && !m_restartPending && avahi_client_get_state(m_client) == AVAHI_CLIENT_S_RUNNING;
}

void AvahiWorker::failed(const char* what, int error)
{
    report(what, error);
    notServing();
    if (m_restartPending)
        return;
    m_restartPending = true;
    later(0, [this] {
        m_restartPending = false;
        dropClient();
        if (m_browsing || m_announcing) {
            m_retry->start(m_retryMs);
            m_retryMs = std::min(m_retryMs * 2, retryMostMs);
        }
    });
}

void AvahiWorker::dropClient()
{
    release();
    m_catalog->clear();
}

void AvahiWorker::clientChanged(AvahiClient* client, AvahiClientState state, void* self)
{
    auto* worker = static_cast<AvahiWorker*>(self);
    // Also called from inside avahi_client_new, before it has returned the client.
    worker->m_client = client;
    switch (state) {
    case AVAHI_CLIENT_S_RUNNING:
        worker->m_shared->served = true;
        worker->m_retryMs = retryFirstMs;
        if (worker->m_browsing)
            worker->startBrowser();
        if (worker->m_announcing)
            worker->publish();
        break;
    case AVAHI_CLIENT_S_REGISTERING:
    case AVAHI_CLIENT_S_COLLISION:
        // The daemon is settling its host name again; our service follows once it runs.
        if (worker->m_group)
            avahi_entry_group_reset(worker->m_group);
        worker->m_added = false;
        break;
    case AVAHI_CLIENT_CONNECTING:
        // The daemon is gone or not there yet; the client waits for it.
        worker->daemonGone();
        break;
    case AVAHI_CLIENT_FAILURE:
        // The bus went away, or the daemon failed us: this client is done for.
        worker->failed("reach the Avahi daemon", avahi_client_errno(client));
        break;
    }
}

void AvahiWorker::daemonGone()
{
    stopBrowser();
    dropGroup();
    notServing();
}

// Browsing

void AvahiWorker::startBrowsing(quint64 generation)
{
    stopBrowser();
    m_generation = generation;
    m_browsing = true;
    if (ensureClient())
        startBrowser();
}

void AvahiWorker::stopBrowsing()
{
    m_browsing = false;
    stopBrowser();
    dropHostResolvers();
}

void AvahiWorker::lookFor(const QString& typedText)
{
    if (m_browsing)
        m_catalog->lookFor(typedText);
}

void AvahiWorker::startBrowser()
{
    if (m_browser || !running())
        return;
    m_browser = avahi_service_browser_new(m_client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, lan::serviceType,
                                          nullptr, AvahiLookupFlags(0), &AvahiWorker::browserEvent, this);
    if (!m_browser) {
        failed("look for servers", avahi_client_errno(m_client));
        return;
    }
    const char* ownName = avahi_client_get_host_name_fqdn(m_client);
    emit serving(m_generation, true, QString::fromUtf8(ownName ? ownName : ""));
    startHostResolvers();
}

void AvahiWorker::notServing()
{
    if (!m_browsing)
        return;
    emit serving(m_generation, false, QString());
    for (const QString& name : std::exchange(m_hostsToResolve, {}))
        emit hostResolved(m_generation, name, QHostAddress());
    dropHostResolvers();
}

// Host names

void AvahiWorker::resolveHostName(const QString& name)
{
    if (!m_browsing) {
        emit hostResolved(m_generation, name, QHostAddress());
        return;
    }
    m_hostsToResolve << name;
    if (m_browser)
        startHostResolvers();
}

void AvahiWorker::startHostResolvers()
{
    for (const QString& name : std::exchange(m_hostsToResolve, {})) {
        // Asked for as IPv4, the one kind a client connects to.
        AvahiHostNameResolver* resolver =
            avahi_host_name_resolver_new(m_client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, name.toUtf8().constData(),
                                         AVAHI_PROTO_INET, AvahiLookupFlags(0), &AvahiWorker::hostEvent, this);
        if (resolver)
            m_hostResolvers.insert(resolver, name);
        else
            emit hostResolved(m_generation, name, QHostAddress());
    }
}

void AvahiWorker::hostEvent(AvahiHostNameResolver* resolver, AvahiIfIndex, AvahiProtocol,
                            AvahiResolverEvent event, const char*, const AvahiAddress* address,
                            AvahiLookupResultFlags, void* self)
{
    auto* worker = static_cast<AvahiWorker*>(self);
    // A failure is a timeout: no computer answered for the name.
    const bool found = event == AVAHI_RESOLVER_FOUND && address && address->proto == AVAHI_PROTO_INET;
    worker->answerHost(resolver, found ? QHostAddress(qFromBigEndian<quint32>(address->data.ipv4.address))
                                       : QHostAddress());
}

void AvahiWorker::answerHost(AvahiHostNameResolver* resolver, const QHostAddress& address)
{
    const auto found = m_hostResolvers.constFind(resolver);
    if (found == m_hostResolvers.constEnd())
        return;
    const QString name = found.value();
    m_hostResolvers.erase(found);
    // Freeing a resolver inside its own callback is what the library expects.
    avahi_host_name_resolver_free(resolver);
    emit hostResolved(m_generation, name, address);
}

void AvahiWorker::dropHostResolvers()
{
    for (auto it = m_hostResolvers.cbegin(); it != m_hostResolvers.cend(); ++it) {
        emit hostResolved(m_generation, it.value(), QHostAddress());
        avahi_host_name_resolver_free(it.key());
    }
    m_hostResolvers.clear();
}

void AvahiWorker::stopBrowser()
{
    if (m_browser) {
        avahi_service_browser_free(m_browser);
        m_browser = nullptr;
    }
    m_catalog->clear();
}

void AvahiWorker::browserEvent(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol,
                               AvahiBrowserEvent event, const char* name, const char*, const char* domain,
                               AvahiLookupResultFlags, void* self)
{
    auto* worker = static_cast<AvahiWorker*>(self);
    switch (event) {
    case AVAHI_BROWSER_NEW:
        worker->m_catalog->found(ServiceKey{interface, protocol, QByteArray(name), QByteArray(domain)});
        break;
    case AVAHI_BROWSER_REMOVE:
        worker->m_catalog->lost(ServiceKey{interface, protocol, QByteArray(name), QByteArray(domain)});
        break;
    case AVAHI_BROWSER_FAILURE:
        worker->failed("look for servers", avahi_client_errno(worker->m_client));
        break;
    case AVAHI_BROWSER_ALL_FOR_NOW:
    case AVAHI_BROWSER_CACHE_EXHAUSTED:
        break;
    }
}

bool AvahiWorker::startResolving(quint64 ticket, const ServiceKey& key)
{
    bool started = false;
    m_poll->run([&] {
        if (!running())
            return;
        // The address is asked for as IPv4, the one kind a client connects to.
        AvahiServiceResolver* resolver = avahi_service_resolver_new(
            m_client, key.interface, key.protocol, key.name.constData(), lan::serviceType,
            key.domain.isEmpty() ? nullptr : key.domain.constData(), AVAHI_PROTO_INET, AvahiLookupFlags(0),
            &AvahiWorker::resolverEvent, this);
        if (resolver) {
            m_resolvers.insert(ticket, resolver);
            started = true;
            return;
        }
        const int error = avahi_client_errno(m_client);
        // Too many objects of ours at the daemon: the catalog waits and asks again.
        // Anything else means the daemon does not serve us any more.
        if (error == AVAHI_ERR_TOO_MANY_OBJECTS)
            report("look for servers", error);
        else
            failed("look for servers", error);
    });
    return started;
}

void AvahiWorker::stopResolving(quint64 ticket)
{
    m_poll->run([&] {
        if (AvahiServiceResolver* resolver = m_resolvers.take(ticket))
            avahi_service_resolver_free(resolver);
    });
}

void AvahiWorker::resolverEvent(AvahiServiceResolver* resolver, AvahiIfIndex interface,
                                AvahiProtocol protocol, AvahiResolverEvent event, const char* name,
                                const char*, const char* domain, const char* hostName,
                                const AvahiAddress* address, uint16_t port, AvahiStringList* txt,
                                AvahiLookupResultFlags, void* self)
{
    auto* worker = static_cast<AvahiWorker*>(self);
    const quint64 ticket = worker->m_resolvers.key(resolver, 0);
    if (!ticket)
        return;
    // A failure is usually a timeout: the server did not answer in time.
    if (event == AVAHI_RESOLVER_FAILURE || !address || address->proto != AVAHI_PROTO_INET) {
        worker->m_catalog->resolveFailed(ticket);
        return;
    }
    const QHostAddress ipv4(qFromBigEndian<quint32>(address->data.ipv4.address));
    worker->m_catalog->resolved(ticket, ServiceKey{interface, protocol, QByteArray(name), QByteArray(domain)},
                                QString::fromUtf8(hostName ? hostName : ""), ipv4, port,
                                lan::txtSaysBusy(fromStringList(txt)));
}

// Announcing

void AvahiWorker::announce(quint16 port, bool busy)
{
    dropGroup();
    m_announcing = true;
    m_port = port;
    m_busy = busy;
    m_name.clear();
    if (ensureClient())
        publish();
}

void AvahiWorker::setBusy(bool busy)
{
    m_busy = busy;
    if (m_announcing)
        m_busyUpdate->start();
}

void AvahiWorker::withdraw()
{
    m_announcing = false;
    m_busyUpdate->stop();
    dropGroup();
}

void AvahiWorker::publish()
{
    if (!running())
        return;
    if (!m_group) {
        m_group = avahi_entry_group_new(m_client, &AvahiWorker::groupChanged, this);
        if (!m_group) {
            failed("announce this server", avahi_client_errno(m_client));
            return;
        }
    }
    if (!m_added)
        addService();
}

void AvahiWorker::addService()
{
    if (m_name.isEmpty()) {
        const char* host = avahi_client_get_host_name(m_client);
        m_name = lan::instanceName(host ? QString::fromUtf8(host) : QSysInfo::machineHostName()).toUtf8();
    }
    const QList<QByteArray> txt = lan::txtRecord(m_busy);
    int error = 0;
    for (;;) {
        AvahiStringList* list = toStringList(txt);
        error = avahi_entry_group_add_service_strlst(m_group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                     AvahiPublishFlags(0), m_name.constData(),
                                                     lan::serviceType, nullptr, nullptr, m_port, list);
        avahi_string_list_free(list);
        if (error != AVAHI_ERR_COLLISION)
            break;
        // Another service of this name on this computer: take the next free one.
        char* alternative = avahi_alternative_service_name(m_name.constData());
        m_name = alternative;
        avahi_free(alternative);
    }
    if (error >= 0)
        error = avahi_entry_group_commit(m_group);
    if (error < 0) {
        failed("announce this server", error);
        return;
    }
    m_added = true;
    m_publishedBusy = m_busy;
}

void AvahiWorker::groupChanged(AvahiEntryGroup* group, AvahiEntryGroupState state, void* self)
{
    auto* worker = static_cast<AvahiWorker*>(self);
    if (group != worker->m_group)
        return;
    switch (state) {
    case AVAHI_ENTRY_GROUP_COLLISION: {
        // Another computer on the network uses the name: take the next one.
        char* alternative = avahi_alternative_service_name(worker->m_name.constData());
        worker->m_name = alternative;
        avahi_free(alternative);
        avahi_entry_group_reset(group);
        worker->m_added = false;
        worker->addService();
        break;
    }
    case AVAHI_ENTRY_GROUP_FAILURE:
        worker->failed("announce this server", avahi_client_errno(avahi_entry_group_get_client(group)));
        break;
    case AVAHI_ENTRY_GROUP_UNCOMMITED:
    case AVAHI_ENTRY_GROUP_REGISTERING:
    case AVAHI_ENTRY_GROUP_ESTABLISHED:
        break;
    }
}

void AvahiWorker::publishBusy()
{
    if (!m_added || m_busy == m_publishedBusy || !running())
        return;
    AvahiStringList* list = toStringList(lan::txtRecord(m_busy));
    const int error = avahi_entry_group_update_service_txt_strlst(
        m_group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0), m_name.constData(),
        lan::serviceType, nullptr, list);
    avahi_string_list_free(list);
    if (error < 0)
        failed("announce this server", error);
    else
        m_publishedBusy = m_busy;
}

void AvahiWorker::dropGroup()
{
    if (m_group) {
        avahi_entry_group_free(m_group);
        m_group = nullptr;
    }
    m_added = false;
}

void AvahiWorker::report(const char* what, int error)
{
    // One line per run at most: the chat works without any of this.
    if (m_shared->reported.exchange(true))
        return;
    std::fprintf(stderr, "vexlo-chat: cannot %s on the local network: %s\n", what, avahi_strerror(error));
}
