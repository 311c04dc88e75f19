#include "discovery/avahilan.h"

#include <QSysInfo>
#include <QtEndian>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <cstdio>

namespace {

// How long a service whose resolution failed waits before it is resolved again.
constexpr int resolveAgainMs = 5000;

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

QString instanceId(AvahiIfIndex interface, AvahiProtocol protocol, const char* name, const char* domain)
{
    return QStringLiteral("%1/%2/%3/%4")
        .arg(interface)
        .arg(protocol)
        .arg(QString::fromUtf8(domain), QString::fromUtf8(name));
}

} // namespace

AvahiLan::AvahiLan()
{
    m_resolveAgain.setSingleShot(true);
    m_resolveAgain.setInterval(resolveAgainMs);
    connect(&m_resolveAgain, &QTimer::timeout, this, [this] {
        for (auto it = m_instances.cbegin(); it != m_instances.cend(); ++it) {
            if (!it->resolver)
                resolve(it.key());
        }
    });
    // A refused client flips the admission off and on again within one notification:
    // only the state at the end of it goes out.
    m_busyUpdate.setSingleShot(true);
    m_busyUpdate.setInterval(0);
    connect(&m_busyUpdate, &QTimer::timeout, this, [this] { publishBusy(); });
}

AvahiLan::~AvahiLan()
{
    // Frees the browser, the resolvers and the entry group with it; the daemon withdraws
    // the announcement.
    if (m_client)
        avahi_client_free(m_client);
}

bool AvahiLan::ensureClient()
{
    if (m_client)
        return true;
    if (m_unavailable)
        return false;
    int error = 0;
    // Without NO_FAIL a bus without the daemon would be an error; with it the client
    // waits for the daemon. A missing bus still fails, at once: there is nothing to wait on.
    AvahiClient* client =
        avahi_client_new(m_poll.api(), AVAHI_CLIENT_NO_FAIL, &AvahiLan::clientChanged, this, &error);
    m_client = client;
    if (!client) {
        m_unavailable = true;
        report(m_announcing ? "announce this server" : "look for servers", error);
        return false;
    }
    return true;
}

void AvahiLan::reconnect()
{
    if (m_client && avahi_client_get_state(m_client) == AVAHI_CLIENT_FAILURE) {
        avahi_client_free(m_client);
        m_client = nullptr;
    }
    if (m_browsing || m_announcing)
        ensureClient();
}

bool AvahiLan::running() const
{
    return m_client && avahi_client_get_state(m_client) == AVAHI_CLIENT_S_RUNNING;
}

void AvahiLan::clientChanged(AvahiClient* client, AvahiClientState state, void* self)
{
    auto* lan = static_cast<AvahiLan*>(self);
    // Also called from inside avahi_client_new, before it has returned the client.
    lan->m_client = client;
    switch (state) {
    case AVAHI_CLIENT_S_RUNNING:
        if (lan->m_browsing)
            lan->startBrowser();
        if (lan->m_announcing)
            lan->publish();
        break;
    case AVAHI_CLIENT_S_REGISTERING:
    case AVAHI_CLIENT_S_COLLISION:
        // The daemon is settling its host name again; our service follows once it runs.
        if (lan->m_group)
            avahi_entry_group_reset(lan->m_group);
        lan->m_added = false;
        break;
    case AVAHI_CLIENT_CONNECTING:
        // The daemon is gone or not there yet; the client waits for it.
        lan->daemonGone();
        break;
    case AVAHI_CLIENT_FAILURE:
        lan->daemonGone();
        if (avahi_client_errno(client) == AVAHI_ERR_DISCONNECTED) {
            // The bus itself went away. This client is done for; a new one, made after
            // this callback has returned, waits for bus and daemon to come back.
            QTimer::singleShot(0, lan, [lan] { lan->reconnect(); });
        } else {
            lan->report("reach the Avahi daemon", avahi_client_errno(client));
        }
        break;
    }
}

void AvahiLan::daemonGone()
{
    if (m_browser) {
        avahi_service_browser_free(m_browser);
        m_browser = nullptr;
    }
    forgetInstances();
    dropGroup();
}

// Browsing

void AvahiLan::startBrowsing()
{
    m_browsing = true;
    if (ensureClient())
        startBrowser();
}

void AvahiLan::stopBrowsing()
{
    m_browsing = false;
    if (m_browser) {
        avahi_service_browser_free(m_browser);
        m_browser = nullptr;
    }
    forgetInstances();
}

void AvahiLan::startBrowser()
{
    if (m_browser || !running())
        return;
    m_browser = avahi_service_browser_new(m_client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, lan::serviceType,
                                          nullptr, AvahiLookupFlags(0), &AvahiLan::browserEvent, this);
    if (!m_browser)
        report("look for servers", avahi_client_errno(m_client));
}

void AvahiLan::browserEvent(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol,
                            AvahiBrowserEvent event, const char* name, const char*, const char* domain,
                            AvahiLookupResultFlags, void* self)
{
    auto* lan = static_cast<AvahiLan*>(self);
    switch (event) {
    case AVAHI_BROWSER_NEW: {
        const QString id = instanceId(interface, protocol, name, domain);
        if (lan->m_instances.contains(id))
            break;
        lan->m_instances.insert(id, Instance{interface, protocol, QByteArray(name), QByteArray(domain)});
        emit lan->serviceAppeared(id, QString::fromUtf8(name));
        lan->resolve(id);
        break;
    }
    case AVAHI_BROWSER_REMOVE: {
        const QString id = instanceId(interface, protocol, name, domain);
        const auto it = lan->m_instances.constFind(id);
        if (it == lan->m_instances.cend())
            break;
        if (it->resolver)
            avahi_service_resolver_free(it->resolver);
        lan->m_instances.erase(it);
        emit lan->serviceLeft(id);
        break;
    }
    case AVAHI_BROWSER_FAILURE:
        lan->report("look for servers", avahi_client_errno(lan->m_client));
        // Freed once this callback has returned; whatever it found is gone with it. It
        // is made again when the daemon comes back or browsing starts over.
        QTimer::singleShot(0, lan, [lan] {
            if (lan->m_browser) {
                avahi_service_browser_free(lan->m_browser);
                lan->m_browser = nullptr;
            }
            lan->forgetInstances();
        });
        break;
    case AVAHI_BROWSER_ALL_FOR_NOW:
    case AVAHI_BROWSER_CACHE_EXHAUSTED:
        break;
    }
}

void AvahiLan::resolve(const QString& id)
{
    auto it = m_instances.find(id);
    if (it == m_instances.end() || it->resolver || !running())
        return;
    // The resolver stays: it reports again whenever the TXT record or the address changes.
    it->resolver = avahi_service_resolver_new(m_client, it->interface, it->protocol, it->name.constData(),
                                              lan::serviceType, it->domain.constData(), AVAHI_PROTO_INET,
                                              AvahiLookupFlags(0), &AvahiLan::resolverEvent, this);
    if (!it->resolver && !m_resolveAgain.isActive())
        m_resolveAgain.start();
}

void AvahiLan::resolverEvent(AvahiServiceResolver* resolver, AvahiIfIndex, AvahiProtocol,
                             AvahiResolverEvent event, const char*, const char*, const char*,
                             const char* hostName, const AvahiAddress* address, uint16_t port,
                             AvahiStringList* txt, AvahiLookupResultFlags, void* self)
{
    auto* lan = static_cast<AvahiLan*>(self);
    auto it = lan->m_instances.begin();
    while (it != lan->m_instances.end() && it->resolver != resolver)
        ++it;
    if (it == lan->m_instances.end())
        return;

    if (event == AVAHI_RESOLVER_FAILURE) {
        // Usually a timeout: the server did not answer in time. Tried again later, for
        // as long as the service is on the network.
        avahi_service_resolver_free(resolver);
        it->resolver = nullptr;
        if (!lan->m_resolveAgain.isActive())
            lan->m_resolveAgain.start();
        return;
    }
    if (!address || address->proto != AVAHI_PROTO_INET)
        return;
    const QHostAddress ipv4(qFromBigEndian<quint32>(address->data.ipv4.address));
    emit lan->serviceResolved(it.key(), QString::fromUtf8(hostName ? hostName : ""), ipv4, port,
                              lan::txtSaysBusy(fromStringList(txt)));
}

void AvahiLan::forgetInstances()
{
    m_resolveAgain.stop();
    const QList<QString> ids = m_instances.keys();
    for (const Instance& instance : std::as_const(m_instances)) {
        if (instance.resolver)
            avahi_service_resolver_free(instance.resolver);
    }
    m_instances.clear();
    for (const QString& id : ids)
        emit serviceLeft(id);
}

// Announcing

void AvahiLan::announce(quint16 port, bool busy)
{
    dropGroup();
    m_announcing = true;
    m_port = port;
    m_busy = busy;
    m_name.clear();
    if (ensureClient())
        publish();
}

void AvahiLan::setBusy(bool busy)
{
    m_busy = busy;
    if (m_announcing)
        m_busyUpdate.start();
}

void AvahiLan::withdraw()
{
    m_announcing = false;
    m_busyUpdate.stop();
    dropGroup();
}

void AvahiLan::publish()
{
    if (!running())
        return;
    if (!m_group) {
        m_group = avahi_entry_group_new(m_client, &AvahiLan::groupChanged, this);
        if (!m_group) {
            report("announce this server", avahi_client_errno(m_client));
            return;
        }
    }
    if (!m_added)
        addService();
}

void AvahiLan::addService()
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
        report("announce this server", error);
        return;
    }
    m_added = true;
    m_publishedBusy = m_busy;
}

void AvahiLan::groupChanged(AvahiEntryGroup* group, AvahiEntryGroupState state, void* self)
{
    auto* lan = static_cast<AvahiLan*>(self);
    if (group != lan->m_group)
        return;
    switch (state) {
    case AVAHI_ENTRY_GROUP_COLLISION: {
        // Another computer on the network uses the name: take the next one.
        char* alternative = avahi_alternative_service_name(lan->m_name.constData());
        lan->m_name = alternative;
        avahi_free(alternative);
        avahi_entry_group_reset(group);
        lan->m_added = false;
        lan->addService();
        break;
    }
    case AVAHI_ENTRY_GROUP_FAILURE:
        lan->report("announce this server", avahi_client_errno(avahi_entry_group_get_client(group)));
        break;
    case AVAHI_ENTRY_GROUP_UNCOMMITED:
    case AVAHI_ENTRY_GROUP_REGISTERING:
    case AVAHI_ENTRY_GROUP_ESTABLISHED:
        break;
    }
}

void AvahiLan::publishBusy()
{
    if (!m_added || m_busy == m_publishedBusy)
        return;
    AvahiStringList* list = toStringList(lan::txtRecord(m_busy));
    const int error = avahi_entry_group_update_service_txt_strlst(
        m_group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0), m_name.constData(),
        lan::serviceType, nullptr, list);
    avahi_string_list_free(list);
    if (error < 0)
        report("announce this server", error);
    else
        m_publishedBusy = m_busy;
}

void AvahiLan::dropGroup()
{
    if (m_group) {
        avahi_entry_group_free(m_group);
        m_group = nullptr;
    }
    m_added = false;
}

void AvahiLan::report(const char* what, int error)
{
    // One line per run at most: the chat works without any of this.
    if (m_reported)
        return;
    m_reported = true;
    std::fprintf(stderr, "vexlo-chat: cannot %s on the local network: %s\n", what, avahi_strerror(error));
}
