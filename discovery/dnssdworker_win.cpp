#include "discovery/dnssdworker_win.h"

#include "discovery/lanservices.h"

#include <QHostAddress>
#include <QList>
#include <QSysInfo>
#include <QTimer>
#include <QtEndian>
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// What the system's threads leave for the worker: the latest word of each instance that
// browsing heard of, and the answers of the other calls. Shared with the routes of the
// calls in flight, so it outlives the worker as long as an answer is on its way.
struct DnssdAnswer
{
    void* context = nullptr;
    DWORD status = ERROR_SUCCESS;
    QString hostName;
    QHostAddress address; // IPv4, or null
    quint16 port = 0;
    QList<QByteArray> txt;
};

struct DnssdInbox
{
    DnssdInbox(BackgroundThread::Address worker, int most) : thread(std::move(worker)), heardMost(most) {}

    // From a system thread: `put` runs under the lock; the worker is woken once for
    // whatever has come until it looks.
    template <typename Put>
    void deliver(Put put)
    {
        bool wake = false;
        {
            const std::lock_guard lock(mutex);
            put();
            arrived.notify_all();
            wake = !std::exchange(wakePosted, true);
        }
        if (wake)
            thread.post(drain);
    }

    void heardOf(const QList<std::pair<QByteArray, DWORD>>& names)
    {
        deliver([&] {
            for (const auto& [name, ttl] : names) {
                if (heard.size() < heardMost || heard.contains(name))
                    heard.insert(name, ttl);
            }
        });
    }

    void answered(DnssdAnswer answer)
    {
        deliver([&] {
            // A browsing that fails again and again before the worker looks says so once.
            const bool known = std::any_of(answers.cbegin(), answers.cend(),
                                           [&](const DnssdAnswer& a) { return a.context == answer.context; });
            if (!known)
                answers << std::move(answer);
        });
    }

    // Waits until the call of `context` is answered, or until `deadline`.
    std::optional<DnssdAnswer> waitFor(void* context, QDeadlineTimer deadline)
    {
        std::unique_lock lock(mutex);
        std::optional<DnssdAnswer> found;
        const auto there = [&] {
            const auto it = std::find_if(answers.begin(), answers.end(),
                                         [&](const DnssdAnswer& a) { return a.context == context; });
            if (it == answers.end())
                return false;
            found = std::move(*it);
            answers.erase(it);
            return true;
        };
        arrived.wait_for(lock, std::chrono::milliseconds(deadline.remainingTime()), there);
        return found;
    }

    const BackgroundThread::Address thread;
    const qsizetype heardMost;
    std::function<void()> drain; // set once, before any call is made

    std::mutex mutex;
    std::condition_variable arrived;
    QHash<QByteArray, DWORD> heard; // instance name → the TTL it was last heard with; 0: gone
    QList<DnssdAnswer> answers;
    bool wakePosted = false;
};

namespace {

constexpr char localDomain[] = "local";
constexpr qsizetype labelBytes = 63;
// What one answer of the system's is read of at the most: a record list is one packet's,
// but nothing here depends on the system keeping it small.
constexpr int recordsMost = 256;
constexpr DWORD propertiesMost = 64;

// The calls in flight of every DnssdWorker of the process, by the context they were
// given: a number, never a pointer. It carries the table the call was made through
// (its slot), so that an answer that comes after everything that asked has gone is
// still freed through the right table. Made once and never destroyed: the system's
// threads may answer while the process ends.
class Routes
{
public:
    static Routes& all()
    {
        static auto* const routes = new Routes;
        return *routes;
    }

    // `result` is a lookup's, which the system writes into until it answers.
    void* open(const DnssdCalls& api, const std::shared_ptr<DnssdInbox>& inbox,
               std::unique_ptr<DNS_QUERY_RESULT> result = {})
    {
        const std::lock_guard lock(m_mutex);
        auto slot = std::find(m_tables.cbegin(), m_tables.cend(), &api) - m_tables.cbegin();
        if (slot == qsizetype(m_tables.size()))
            m_tables.push_back(&api);
        const quint64 id = ++m_last;
        m_routes.emplace(id, Route{inbox, std::move(result)});
        return reinterpret_cast<void*>(quintptr(quint64(slot) << idBits | id));
    }

    // Nobody wants the call's answers any more. A lookup's route stays until the
    // system answers, for the result the system writes into.
    void close(void* context)
    {
        const std::lock_guard lock(m_mutex);
        const auto it = m_routes.find(idOf(context));
        if (it == m_routes.end())
            return;
        if (it->second.result)
            it->second.inbox.reset();
        else
            m_routes.erase(it);
    }

    struct Found
    {
        const DnssdCalls* api = nullptr;
        std::shared_ptr<DnssdInbox> inbox; // null where nobody wants the answer
        std::unique_ptr<DNS_QUERY_RESULT> result;
    };
    // For an answer of the system's: the table it is freed through, and the inbox of
    // whoever still wants it. The last answer of a call ends its route and gives back
    // what the route held.
    Found answer(void* context, bool last)
    {
        const std::lock_guard lock(m_mutex);
        Found found;
        const quint64 slot = quint64(reinterpret_cast<quintptr>(context)) >> idBits;
        if (slot < m_tables.size())
            found.api = m_tables[slot];
        const auto it = m_routes.find(idOf(context));
        if (it == m_routes.end())
            return found;
        found.inbox = it->second.inbox.lock();
        if (last) {
            found.result = std::move(it->second.result);
            m_routes.erase(it);
        }
        return found;
    }

private:
    struct Route
    {
        std::weak_ptr<DnssdInbox> inbox;
        std::unique_ptr<DNS_QUERY_RESULT> result;
    };
    static constexpr int idBits = 56;
    static quint64 idOf(void* context)
    {
        return quint64(reinterpret_cast<quintptr>(context)) & ((quint64(1) << idBits) - 1);
    }

    std::mutex m_mutex;
    std::vector<const DnssdCalls*> m_tables;
    std::unordered_map<quint64, Route> m_routes;
    quint64 m_last = 0;
};

QString fromWide(const wchar_t* text)
{
    return text ? QString::fromWCharArray(text) : QString();
}

// The service type's own name, and an instance's in full: its label (a dot or a
// backslash in it escaped, as DNS-SD writes them), the type and the domain.
QString typeName()
{
    return QString::fromLatin1(lan::serviceType) + u'.' + QLatin1String(localDomain);
}

QString instanceFullName(const QByteArray& label, const QByteArray& domain)
{
    QByteArray escaped;
    for (const char c : label) {
        if (c == '.' || c == '\\')
            escaped += '\\';
        escaped += c;
    }
    return QString::fromUtf8(escaped) + u'.' + QLatin1String(lan::serviceType) + u'.' +
           QString::fromUtf8(domain.isEmpty() ? QByteArray(localDomain) : domain);
}

// The instance label of a full name of our type, unescaped (\. \\ \DDD); nothing for
// a name of another type, an empty label, or one longer than a DNS label holds.
std::optional<QByteArray> instanceLabel(const QString& fullName)
{
    QString name = fullName;
    if (name.endsWith(u'.'))
        name.chop(1);
    const QString suffix = u'.' + typeName();
    if (!name.endsWith(suffix, Qt::CaseInsensitive))
        return std::nullopt;
    const QByteArray escaped = name.left(name.size() - suffix.size()).toUtf8();
    QByteArray label;
    for (qsizetype i = 0; i < escaped.size(); ++i) {
        if (escaped[i] != '\\' || i + 1 == escaped.size()) {
            label += escaped[i];
            continue;
        }
        const QByteArray digits = escaped.mid(i + 1, 3);
        const bool number = digits.size() == 3 && std::all_of(digits.cbegin(), digits.cend(), [](char c) {
                          return c >= '0' && c <= '9';
                      });
        const int value = number ? digits.toInt() : 0;
        if (number && value <= 255) {
            label += char(value);
            i += 3;
        } else {
            label += escaped[++i];
        }
    }
    if (label.isEmpty() || label.size() > labelBytes)
        return std::nullopt;
    return label;
}

QHostAddress fromIp4(IP4_ADDRESS address)
{
    // In the order of the network, as in_addr holds it.
    return QHostAddress(qFromBigEndian<quint32>(address));
}

// What the system's threads call with the answers. They touch nothing but the routes
// and the inbox they lead to, and free what they were given through the table.

VOID WINAPI onBrowsed(DWORD status, PVOID context, PDNS_RECORD records)
{
    const Routes::Found found = Routes::all().answer(context, false);
    if (found.inbox) {
        if (status != ERROR_SUCCESS) {
            DnssdAnswer ended;
            ended.context = context;
            ended.status = status;
            found.inbox->answered(std::move(ended));
        } else {
            // A PTR record of our type names an instance; a TTL of 0 says it has gone.
            QList<std::pair<QByteArray, DWORD>> names;
            int count = 0;
            for (const DNS_RECORDW* record = records; record && count < recordsMost;
                 record = record->pNext, ++count) {
                if (record->wType != DNS_TYPE_PTR)
                    continue;
                if (const auto label = instanceLabel(fromWide(record->Data.PTR.pNameHost)))
                    names.append({*label, record->dwTtl});
            }
            if (!names.isEmpty())
                found.inbox->heardOf(names);
        }
    }
    if (records && found.api)
        found.api->free(records, DnsFreeRecordList);
}

// The one answer of a call that hands over an instance, ours to free: `read` takes what
// it says.
template <typename Read>
void answerWithInstance(DWORD status, PVOID context, PDNS_SERVICE_INSTANCE instance, Read read)
{
    const Routes::Found found = Routes::all().answer(context, true);
    if (found.inbox) {
        DnssdAnswer answer;
        answer.context = context;
        answer.status = status;
        if (status == ERROR_SUCCESS && instance)
            read(answer, *instance);
        found.inbox->answered(std::move(answer));
    }
    if (instance && found.api)
        found.api->freeInstance(instance);
}

VOID WINAPI onResolved(DWORD status, PVOID context, PDNS_SERVICE_INSTANCE instance)
{
    answerWithInstance(status, context, instance, [](DnssdAnswer& answer, const DNS_SERVICE_INSTANCE& found) {
        answer.hostName = fromWide(found.pszHostName);
        if (found.ip4Address)
            answer.address = fromIp4(*found.ip4Address);
        answer.port = found.wPort;
        for (DWORD i = 0; i < std::min(found.dwPropertyCount, propertiesMost); ++i) {
            QByteArray item = fromWide(found.keys ? found.keys[i] : nullptr).toUtf8();
            if (found.values && found.values[i])
                item += '=' + fromWide(found.values[i]).toUtf8();
            answer.txt << item;
        }
    });
}

VOID WINAPI onRegistered(DWORD status, PVOID context, PDNS_SERVICE_INSTANCE instance)
{
    // The instance registered says nothing that was not asked for.
    answerWithInstance(status, context, instance, [](DnssdAnswer&, const DNS_SERVICE_INSTANCE&) {});
}

// The first IPv4 address among the records, or null.
QHostAddress firstIp4(const DNS_RECORDW* records)
{
    int count = 0;
    for (const DNS_RECORDW* record = records; record && count < recordsMost; record = record->pNext, ++count) {
        if (record->wType == DNS_TYPE_A)
            return fromIp4(record->Data.A.IpAddress);
    }
    return {};
}

VOID WINAPI onLookedUp(PVOID context, PDNS_QUERY_RESULT results)
{
    Routes::Found found = Routes::all().answer(context, true);
    // The system writes into the result it was given; read what it hands over.
    DNS_QUERY_RESULT* result = results ? results : found.result.get();
    if (found.inbox) {
        DnssdAnswer answer;
        answer.context = context;
        answer.status = result ? DWORD(result->QueryStatus) : DWORD(ERROR_INVALID_DATA);
        if (result && result->QueryStatus == ERROR_SUCCESS)
            answer.address = firstIp4(result->pQueryRecords);
        found.inbox->answered(std::move(answer));
    }
    if (result && result->pQueryRecords && found.api)
        found.api->free(result->pQueryRecords, DnsFreeRecordList);
}

// This computer's name on the local network.
QString localHostName()
{
    return QSysInfo::machineHostName() + u'.' + QLatin1String(localDomain);
}

} // namespace

struct DnssdWorker::Call
{
    Kind kind = Kind::Browse;
    void* context = nullptr;
    qint64 dueAt = 0; // given up then; 0: never
    quint64 ticket = 0; // a resolution's, as the catalog knows it
    ServiceKey key;     // what a resolution asks for
    QString hostName;   // what a lookup asks for
    std::wstring name;  // the name asked for, alive while the call is
    DNS_SERVICE_CANCEL cancel{};
    DnssdQueryCancel queryCancel{};
    DNS_SERVICE_BROWSE_REQUEST browse{};
    DNS_SERVICE_RESOLVE_REQUEST resolve{};
    DnssdQueryRequest query{};
};

struct DnssdWorker::Registration
{
    PDNS_SERVICE_INSTANCE instance = nullptr; // ours, as made by the system
    DNS_SERVICE_REGISTER_REQUEST request{};   // deregistered with the same
    quint16 port = 0;
    bool busy = false;
    bool registered = false;
    void* call = nullptr; // the registration or its end, while it is in flight
};

DnssdWorker::Retry::Retry(QTimer* timer, const DnssdTuning& tuning)
    : m_timer(timer), m_firstMs(tuning.retryFirstMs), m_mostMs(tuning.retryMostMs), m_nextMs(tuning.retryFirstMs)
{
    m_timer->setSingleShot(true);
}

void DnssdWorker::Retry::later()
{
    if (m_timer->isActive())
        return;
    m_timer->start(m_nextMs);
    m_nextMs = std::min(m_nextMs * 2, m_mostMs);
}

void DnssdWorker::Retry::succeeded()
{
    m_nextMs = m_firstMs;
}

void DnssdWorker::Retry::reset()
{
    m_timer->stop();
    m_nextMs = m_firstMs;
}

bool DnssdWorker::Retry::waiting() const
{
    return m_timer->isActive();
}

DnssdWorker::DnssdWorker(const DnssdCalls& api, BackgroundThread::Address thread, const DnssdTuning& tuning)
    : m_api(api), m_tuning(tuning), m_inbox(std::make_shared<DnssdInbox>(std::move(thread), tuning.heardMost)),
      m_deadline(new QTimer(this)), m_browseRetry(new QTimer(this), tuning),
      m_catalog(new ServiceCatalog(*this, tuning.catalog, this)), m_expiry(new QTimer(this)),
      m_announceRetry(new QTimer(this), tuning), m_busyUpdate(new QTimer(this))
{
    m_clock.start();
    m_inbox->drain = [this] { drain(); };
    m_deadline->setSingleShot(true);
    connect(m_deadline, &QTimer::timeout, this, &DnssdWorker::giveUp);
    m_expiry->setSingleShot(true);
    connect(m_expiry, &QTimer::timeout, this, &DnssdWorker::expire);
    // A refused client flips the admission off and on again within one notification:
    // only the state at the end of it goes out.
    m_busyUpdate->setSingleShot(true);
    m_busyUpdate->setInterval(0);
    connect(m_busyUpdate, &QTimer::timeout, this, &DnssdWorker::reconcile);
    connect(m_browseRetry.timer(), &QTimer::timeout, this, &DnssdWorker::startBrowse);
    connect(m_announceRetry.timer(), &QTimer::timeout, this, &DnssdWorker::reconcile);

    relay(m_catalog);
    connect(m_catalog, &ServiceCatalog::serviceAppeared, this, [this](const QString& id, const QString& name) {
        const ServiceKey key{-1, -1, name.toUtf8(), localDomain};
        m_lives.insert(id, Life{key, now() + m_tuning.lifeMs, m_tuning.lifeMs});
        armExpiry();
    });
    connect(m_catalog, &ServiceCatalog::serviceLeft, this, [this](const QString& id) { m_lives.remove(id); });
}

DnssdWorker::~DnssdWorker()
{
    m_browsing = false;
    stopBrowse();
    cancelLookups();
    sayGoodbye();
    // Whatever is still in flight: its answers find nobody.
    for (const auto& [context, call] : m_inFlight)
        Routes::all().close(context);
    m_inFlight.clear();
}

// Calls in flight

DnssdWorker::Call& DnssdWorker::open(Kind kind, bool due)
{
    auto call = std::make_unique<Call>();
    call->kind = kind;
    call->context = Routes::all().open(m_api, m_inbox);
    call->dueAt = due ? now() + m_tuning.answerMs : 0;
    Call& made = *call;
    m_inFlight.emplace(made.context, std::move(call));
    return made;
}

void DnssdWorker::close(void* context)
{
    Routes::all().close(context);
    m_inFlight.erase(context);
}

void DnssdWorker::armDeadline()
{
    qint64 earliest = std::numeric_limits<qint64>::max();
    for (const auto& [context, call] : m_inFlight) {
        if (call->dueAt)
            earliest = std::min(earliest, call->dueAt);
    }
    if (earliest == std::numeric_limits<qint64>::max())
        m_deadline->stop();
    else
        m_deadline->start(int(std::clamp<qint64>(earliest - now(), 0, std::numeric_limits<int>::max())));
}

void DnssdWorker::giveUp()
{
    QList<void*> overdue;
    for (const auto& [context, call] : m_inFlight) {
        if (call->dueAt && call->dueAt <= now())
            overdue << context;
    }
    for (void* context : std::as_const(overdue)) {
        const auto it = m_inFlight.find(context);
        if (it == m_inFlight.end())
            continue;
        Call& call = *it->second;
        switch (call.kind) {
        case Kind::Browse:
            break;
        case Kind::Resolve: {
            // Usually a server that does not answer in time; the catalog asks again later.
            const quint64 ticket = call.ticket;
            m_api.resolveCancel(&call.cancel);
            m_resolving.remove(ticket);
            close(context);
            m_catalog->resolveFailed(ticket);
            break;
        }
        case Kind::Lookup: {
            // Nobody answered for the name.
            const QString name = call.hostName;
            m_api.cancelQuery(&call.queryCancel);
            close(context);
            emit hostResolved(m_generation, name, QHostAddress());
            break;
        }
        case Kind::Register:
            // Without a way to cancel it, the registration is waited for: once it is
            // answered, it is ended as it should.
            if (!m_api.registerCancel) {
                call.dueAt = 0;
                break;
            }
            m_api.registerCancel(&call.cancel);
            close(context);
            dropRegistration();
            report("announce this server", "DnsServiceRegister", ERROR_TIMEOUT);
            m_announceRetry.later();
            break;
        case Kind::Deregister:
            close(context);
            dropRegistration();
            reconcile();
            break;
        }
    }
    armDeadline();
}

void DnssdWorker::drain()
{
    QHash<QByteArray, DWORD> heardNames;
    QList<DnssdAnswer> answers;
    {
        const std::lock_guard lock(m_inbox->mutex);
        heardNames = std::exchange(m_inbox->heard, {});
        answers = std::exchange(m_inbox->answers, {});
        m_inbox->wakePosted = false;
    }
    for (const DnssdAnswer& answer : std::as_const(answers))
        take(answer);
    if (m_browsing && !heardNames.isEmpty()) {
        m_browseRetry.succeeded();
        for (auto it = heardNames.cbegin(); it != heardNames.cend(); ++it)
            heard(it.key(), it.value());
        armExpiry();
    }
    armDeadline();
}

void DnssdWorker::take(const DnssdAnswer& answer)
{
    const auto it = m_inFlight.find(answer.context);
    if (it == m_inFlight.end())
        return; // given up or cancelled since
    Call& call = *it->second;
    switch (call.kind) {
    case Kind::Browse:
        // The system has ended the browsing: it is started again, and what it found is
        // kept until it is heard of again or its time is up.
        close(answer.context);
        m_browse = nullptr;
        m_browseRetry.later();
        break;
    case Kind::Resolve: {
        const quint64 ticket = call.ticket;
        const ServiceKey where{-1, -1, call.key.name, localDomain};
        m_resolving.remove(ticket);
        close(answer.context);
        // IPv4 is the one kind a client connects to.
        if (answer.status != ERROR_SUCCESS || answer.address.isNull()) {
            m_catalog->resolveFailed(ticket);
            break;
        }
        m_catalog->resolved(ticket, where, answer.hostName, answer.address, answer.port,
                            lan::txtSaysBusy(answer.txt));
        // An instance that answers is still there.
        if (const auto life = m_lives.find(where.id()); life != m_lives.end())
            life->until = now() + life->ms;
        break;
    }
    case Kind::Lookup: {
        const QString name = call.hostName;
        close(answer.context);
        emit hostResolved(m_generation, name, answer.status == ERROR_SUCCESS ? answer.address : QHostAddress());
        break;
    }
    case Kind::Register:
        registered(answer.status);
        break;
    case Kind::Deregister:
        close(answer.context);
        dropRegistration();
        reconcile();
        break;
    }
}

void DnssdWorker::report(const char* what, const char* call, DWORD status)
{
    // One line per run at most: the chat works without any of this.
    if (std::exchange(m_reported, true))
        return;
    std::fprintf(stderr, "vexlo-chat: cannot %s on the local network: %s failed with error %lu\n", what, call,
                 static_cast<unsigned long>(status));
}

// Browsing

void DnssdWorker::startBrowsing(quint64 generation)
{
    stopBrowse();
    m_generation = generation;
    m_browsing = true;
    startBrowse();
}

void DnssdWorker::stopBrowsing()
{
    m_browsing = false;
    stopBrowse();
    cancelLookups();
}

void DnssdWorker::lookFor(const QString& typedText)
{
    if (m_browsing)
        m_catalog->lookFor(typedText);
}

void DnssdWorker::startBrowse()
{
    if (!m_browsing || m_browse || m_browseRetry.waiting())
        return;
    Call& call = open(Kind::Browse, false);
    void* const context = call.context;
    call.name = typeName().toStdWString();
    call.browse.Version = DNS_QUERY_REQUEST_VERSION1;
    call.browse.InterfaceIndex = 0; // every interface
    call.browse.QueryName = call.name.c_str();
    call.browse.pBrowseCallback = &onBrowsed;
    call.browse.pQueryContext = context;
    const DNS_STATUS status = m_api.browse(&call.browse, &call.cancel);
    if (status != dnsRequestPending) {
        close(context);
        report("look for servers", "DnsServiceBrowse", DWORD(status));
        emit serving(m_generation, false, QString());
        m_browseRetry.later();
        return;
    }
    m_browse = context;
    emit serving(m_generation, true, localHostName());
}

void DnssdWorker::stopBrowse()
{
    if (m_browse) {
        const auto it = m_inFlight.find(m_browse);
        if (it != m_inFlight.end())
            m_api.browseCancel(&it->second->cancel);
        close(m_browse);
        m_browse = nullptr;
    }
    m_browseRetry.reset();
    {
        // Heard of before the browsing ended: of no use to the next one.
        const std::lock_guard lock(m_inbox->mutex);
        m_inbox->heard.clear();
    }
    m_catalog->clear(); // ends every resolution
    m_lives.clear();
    m_expiry->stop();
}

void DnssdWorker::heard(const QByteArray& name, DWORD ttl)
{
    const ServiceKey key{-1, -1, name, localDomain};
    if (ttl == 0) {
        m_catalog->lost(key);
        return;
    }
    m_catalog->found(key);
    if (const auto life = m_lives.find(key.id()); life != m_lives.end()) {
        life->ms = qint64(ttl) * 1000;
        life->until = now() + life->ms;
    }
}

void DnssdWorker::armExpiry()
{
    qint64 earliest = std::numeric_limits<qint64>::max();
    for (const Life& life : std::as_const(m_lives))
        earliest = std::min(earliest, life.until);
    if (earliest == std::numeric_limits<qint64>::max())
        m_expiry->stop();
    else
        m_expiry->start(int(std::clamp<qint64>(earliest - now(), 0, std::numeric_limits<int>::max())));
}

void DnssdWorker::expire()
{
    // Gone without a word (switched off, or its goodbye was lost): not heard of again.
    QList<ServiceKey> gone;
    for (const Life& life : std::as_const(m_lives)) {
        if (life.until <= now())
            gone << life.key;
    }
    for (const ServiceKey& key : std::as_const(gone))
        m_catalog->lost(key);
    armExpiry();
}

bool DnssdWorker::startResolving(quint64 ticket, const ServiceKey& key)
{
    Call& call = open(Kind::Resolve, true);
    void* const context = call.context;
    call.ticket = ticket;
    call.key = key;
    call.name = instanceFullName(key.name, key.domain).toStdWString();
    call.resolve.Version = DNS_QUERY_REQUEST_VERSION1;
    call.resolve.InterfaceIndex = 0;
    call.resolve.QueryName = call.name.data();
    call.resolve.pResolveCompletionCallback = &onResolved;
    call.resolve.pQueryContext = context;
    const DNS_STATUS status = m_api.resolve(&call.resolve, &call.cancel);
    if (status != dnsRequestPending) {
        // The catalog waits a while before it asks again.
        close(context);
        report("look for servers", "DnsServiceResolve", DWORD(status));
        return false;
    }
    m_resolving.insert(ticket, context);
    armDeadline();
    return true;
}

void DnssdWorker::stopResolving(quint64 ticket)
{
    void* const context = m_resolving.take(ticket);
    if (!context)
        return;
    if (const auto it = m_inFlight.find(context); it != m_inFlight.end())
        m_api.resolveCancel(&it->second->cancel);
    close(context);
}

// Host names

void DnssdWorker::resolveHostName(const QString& name)
{
    const auto lookups = std::count_if(m_inFlight.cbegin(), m_inFlight.cend(),
                                       [](const auto& call) { return call.second->kind == Kind::Lookup; });
    if (!m_browsing || !m_api.queryEx || lookups >= m_tuning.lookupsMost) {
        emit hostResolved(m_generation, name, QHostAddress());
        return;
    }
    auto result = std::make_unique<DNS_QUERY_RESULT>();
    result->Version = DNS_QUERY_RESULTS_VERSION1;
    DNS_QUERY_RESULT* const written = result.get();
    auto call = std::make_unique<Call>();
    call->kind = Kind::Lookup;
    call->context = Routes::all().open(m_api, m_inbox, std::move(result));
    call->dueAt = now() + m_tuning.answerMs;
    call->hostName = name;
    call->name = name.toStdWString();
    // Asked of the computers on the local network only, as IPv4: no name server holds
    // .local names, and a client connects to IPv4.
    call->query.Version = DNS_QUERY_REQUEST_VERSION1;
    call->query.QueryName = call->name.c_str();
    call->query.QueryType = DNS_TYPE_A;
    call->query.QueryOptions = DNS_QUERY_MULTICAST_ONLY;
    call->query.pQueryCompletionCallback = &onLookedUp;
    call->query.pQueryContext = call->context;
    void* const context = call->context;
    Call& made = *call;
    m_inFlight.emplace(context, std::move(call));
    const DNS_STATUS status = m_api.queryEx(&made.query, written, &made.queryCancel);
    if (status == dnsRequestPending) {
        armDeadline();
        return;
    }
    // Answered at once (from the cache), or refused: the system calls nothing back.
    const Routes::Found found = Routes::all().answer(context, true);
    QHostAddress address;
    if (status == ERROR_SUCCESS)
        address = firstIp4(written->pQueryRecords);
    if (written->pQueryRecords)
        m_api.free(written->pQueryRecords, DnsFreeRecordList);
    m_inFlight.erase(context);
    emit hostResolved(m_generation, name, address);
}

void DnssdWorker::cancelLookups()
{
    QList<void*> lookups;
    for (const auto& [context, call] : m_inFlight) {
        if (call->kind == Kind::Lookup)
            lookups << context;
    }
    for (void* context : std::as_const(lookups)) {
        m_api.cancelQuery(&m_inFlight.at(context)->queryCancel);
        close(context);
    }
}

// Announcing

void DnssdWorker::announce(quint16 port, bool busy)
{
    m_announcing = true;
    m_port = port;
    m_busy = busy;
    reconcile();
}

void DnssdWorker::setBusy(bool busy)
{
    m_busy = busy;
    if (m_announcing)
        m_busyUpdate->start();
}

void DnssdWorker::withdraw()
{
    m_announcing = false;
    m_busyUpdate->stop();
    reconcile();
}

// Brings what the system announces to what is wished, one call at a time. Windows has
// no call that changes the TXT record of a registered service: a change of the busy
// state ends the registration and registers the service anew.
void DnssdWorker::reconcile()
{
    if (!m_registration) {
        if (m_announcing && !m_announceRetry.waiting())
            startRegistration();
        return;
    }
    const Registration& registration = *m_registration;
    if (registration.call)
        return; // its answer comes first
    if (!m_announcing || registration.port != m_port || registration.busy != m_busy)
        startDeregistration();
}

void DnssdWorker::startRegistration()
{
    auto registration = std::make_unique<Registration>();
    registration->port = m_port;
    registration->busy = m_busy;
    const std::wstring name =
        instanceFullName(lan::instanceName(QSysInfo::machineHostName()).toUtf8(), {}).toStdWString();
    const std::wstring host = localHostName().toStdWString();
    std::vector<std::wstring> keys;
    std::vector<std::wstring> values;
    for (const QByteArray& item : lan::txtRecord(m_busy)) {
        const qsizetype equals = item.indexOf('=');
        keys.push_back(QString::fromUtf8(item.left(equals)).toStdWString());
        values.push_back(QString::fromUtf8(equals < 0 ? QByteArray() : item.mid(equals + 1)).toStdWString());
    }
    std::vector<PCWSTR> keyTexts;
    std::vector<PCWSTR> valueTexts;
    for (size_t i = 0; i < keys.size(); ++i) {
        keyTexts.push_back(keys[i].c_str());
        valueTexts.push_back(values[i].c_str());
    }
    // No address: the system announces its own for its own name.
    registration->instance = m_api.constructInstance(name.c_str(), host.c_str(), nullptr, nullptr, m_port, 0, 0,
                                                     DWORD(keys.size()), keyTexts.data(), valueTexts.data());
    if (!registration->instance) {
        report("announce this server", "DnsServiceConstructInstance", ERROR_OUTOFMEMORY);
        m_announceRetry.later();
        return;
    }
    Call& call = open(Kind::Register, true);
    void* const context = call.context;
    registration->request.Version = DNS_QUERY_REQUEST_VERSION1;
    registration->request.InterfaceIndex = 0;
    registration->request.pServiceInstance = registration->instance;
    registration->request.pRegisterCompletionCallback = &onRegistered;
    registration->request.pQueryContext = context;
    const DWORD status = m_api.registerService(&registration->request, &call.cancel);
    if (status != DWORD(dnsRequestPending)) {
        close(context);
        m_api.freeInstance(registration->instance);
        report("announce this server", "DnsServiceRegister", status);
        m_announceRetry.later();
        return;
    }
    registration->call = context;
    m_registration = std::move(registration);
    armDeadline();
}

void DnssdWorker::registered(DWORD status)
{
    Registration& registration = *m_registration;
    close(registration.call);
    registration.call = nullptr;
    if (status != ERROR_SUCCESS) {
        report("announce this server", "DnsServiceRegister", status);
        dropRegistration();
        m_announceRetry.later();
        return;
    }
    registration.registered = true;
    m_announceRetry.succeeded();
    reconcile();
}

void DnssdWorker::startDeregistration()
{
    Registration& registration = *m_registration;
    Call& call = open(Kind::Deregister, true);
    void* const context = call.context;
    registration.request.pQueryContext = context;
    const DWORD status = m_api.deregisterService(&registration.request, &call.cancel);
    if (status != DWORD(dnsRequestPending)) {
        // Nothing more can be done about it; the system ends it with the process.
        close(context);
        report("withdraw this server", "DnsServiceDeRegister", status);
        dropRegistration();
        reconcile();
        return;
    }
    registration.call = context;
    armDeadline();
}

void DnssdWorker::dropRegistration()
{
    if (!m_registration)
        return;
    m_api.freeInstance(m_registration->instance);
    m_registration.reset();
}

void DnssdWorker::sayGoodbye()
{
    m_announcing = false;
    m_busyUpdate->stop();
    if (!m_registration)
        return;
    // Nothing else is waited for here: the thread's end has a deadline of its own, and
    // a system that does not answer costs this long at most.
    const QDeadlineTimer deadline(m_tuning.goodbyeMs);
    for (int step = 0; step < 2 && m_registration; ++step) {
        if (!m_registration->call) {
            reconcile(); // ends the registration
            continue;
        }
        std::optional<DnssdAnswer> answer = m_inbox->waitFor(m_registration->call, deadline);
        if (!answer)
            break;
        take(*answer);
    }
    if (m_registration && m_registration->call) {
        if (m_api.registerCancel && !m_registration->registered)
            m_api.registerCancel(&m_inFlight.at(m_registration->call)->cancel);
        close(m_registration->call);
    }
    dropRegistration();
}
