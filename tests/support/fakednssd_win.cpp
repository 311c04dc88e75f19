#include "support/fakednssd_win.h"

#include <QCoreApplication>
#include <QHash>
#include <QThread>
#include <QtEndian>
#include <thread>
#include <utility>

namespace {

wchar_t* copyOf(const QString& text)
{
    auto* copy = new wchar_t[size_t(text.size()) + 1];
    text.toWCharArray(copy);
    copy[text.size()] = L'\0';
    return copy;
}

QString fromWide(const wchar_t* text)
{
    return text ? QString::fromWCharArray(text) : QString();
}

QStringList propertiesOf(DWORD count, const PCWSTR* keys, const PCWSTR* values)
{
    QStringList items;
    for (DWORD i = 0; i < count; ++i) {
        const QString value = values && values[i] ? fromWide(values[i]) : QString();
        items << fromWide(keys[i]) + (values && values[i] ? u'=' + value : QString());
    }
    return items;
}

// As the system answers: on a thread of its own.
template <typename Answer>
void onSystemThread(Answer answer)
{
    std::thread(std::move(answer)).join();
}

} // namespace

// The table's functions.
struct FakeDnssd::Calls
{
    static bool onUiThread()
    {
        return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
    }
    static void note()
    {
        FakeDnssd& fake = FakeDnssd::instance();
        if (onUiThread()) {
            const std::lock_guard lock(fake.m_mutex);
            ++fake.m_onUiThread;
        }
    }

    static PDNS_SERVICE_INSTANCE WINAPI constructInstance(PCWSTR name, PCWSTR hostName, PIP4_ADDRESS ip4, PIP6_ADDRESS,
                                                         WORD port, WORD, WORD, DWORD count, PCWSTR* keys,
                                                         PCWSTR* values)
    {
        note();
        Instance made;
        made.hostName = fromWide(hostName);
        if (ip4)
            made.ipv4 = qFromBigEndian<quint32>(*ip4);
        made.port = port;
        made.txt = propertiesOf(count, keys, values);
        return FakeDnssd::instance().makeInstance(fromWide(name), made);
    }
    static VOID WINAPI freeInstance(PDNS_SERVICE_INSTANCE instance)
    {
        note();
        FakeDnssd::instance().freeInstance(instance);
    }
    static Request registration(Kind kind, PDNS_SERVICE_REGISTER_REQUEST request, PDNS_SERVICE_CANCEL cancel)
    {
        Request made;
        made.kind = kind;
        const DNS_SERVICE_INSTANCE* instance = request->pServiceInstance;
        made.name = fromWide(instance->pszInstanceName);
        made.hostName = fromWide(instance->pszHostName);
        made.port = instance->wPort;
        made.txt = propertiesOf(instance->dwPropertyCount, const_cast<const PCWSTR*>(instance->keys),
                                const_cast<const PCWSTR*>(instance->values));
        made.context = request->pQueryContext;
        made.callback = reinterpret_cast<void*>(request->pRegisterCompletionCallback);
        made.cancel = cancel;
        return made;
    }
    static DWORD WINAPI registerService(PDNS_SERVICE_REGISTER_REQUEST request, PDNS_SERVICE_CANCEL cancel)
    {
        note();
        FakeDnssd& fake = FakeDnssd::instance();
        Request made = registration(Kind::Register, request, cancel);
        DNS_STATUS status = 0;
        {
            const std::lock_guard lock(fake.m_mutex);
            status = fake.m_startStatus[int(Kind::Register)];
        }
        made.answered = status != dnsRequestPending;
        fake.record(made);
        return DWORD(status);
    }
    static DWORD WINAPI deregisterService(PDNS_SERVICE_REGISTER_REQUEST request, PDNS_SERVICE_CANCEL cancel)
    {
        note();
        FakeDnssd& fake = FakeDnssd::instance();
        Request made = registration(Kind::Deregister, request, cancel);
        {
            const std::lock_guard lock(fake.m_mutex);
            made.answered = fake.m_deregistrationsAnswered;
        }
        fake.record(made);
        if (made.answered) {
            const auto callback = reinterpret_cast<PDNS_SERVICE_REGISTER_COMPLETE>(made.callback);
            onSystemThread([callback, context = made.context] { callback(ERROR_SUCCESS, context, nullptr); });
        }
        return DWORD(dnsRequestPending);
    }
    static DNS_STATUS WINAPI browse(PDNS_SERVICE_BROWSE_REQUEST request, PDNS_SERVICE_CANCEL cancel)
    {
        note();
        FakeDnssd& fake = FakeDnssd::instance();
        Request made;
        made.kind = Kind::Browse;
        made.name = fromWide(request->QueryName);
        made.context = request->pQueryContext;
        made.callback = reinterpret_cast<void*>(request->pBrowseCallback);
        made.cancel = cancel;
        const std::lock_guard lock(fake.m_mutex);
        const DNS_STATUS status = fake.m_startStatus[int(Kind::Browse)];
        if (status == dnsRequestPending)
            fake.m_requests << made;
        return status;
    }
    static DNS_STATUS WINAPI resolve(PDNS_SERVICE_RESOLVE_REQUEST request, PDNS_SERVICE_CANCEL cancel)
    {
        note();
        FakeDnssd& fake = FakeDnssd::instance();
        std::function<void()> during;
        DNS_STATUS status = 0;
        {
            const std::lock_guard lock(fake.m_mutex);
            during = fake.m_whileResolving;
            status = fake.m_startStatus[int(Kind::Resolve)];
        }
        if (during)
            during();
        if (status != dnsRequestPending)
            return status;
        Request made;
        made.kind = Kind::Resolve;
        made.name = fromWide(request->QueryName);
        made.context = request->pQueryContext;
        made.callback = reinterpret_cast<void*>(request->pResolveCompletionCallback);
        made.cancel = cancel;
        fake.record(made);
        return status;
    }
    // Every cancel: of a registration, a browsing, a resolution, a lookup.
    template <typename Status, typename Handle>
    static Status WINAPI cancel(Handle* handle)
    {
        note();
        return FakeDnssd::instance().cancel(handle) ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
    }
    static VOID WINAPI free(PVOID data, DNS_FREE_TYPE type)
    {
        note();
        if (type == DnsFreeRecordList)
            FakeDnssd::instance().freeRecords(static_cast<PDNS_RECORD>(data));
    }
    static DNS_STATUS WINAPI queryEx(DnssdQueryRequest* request, DNS_QUERY_RESULT* result, DnssdQueryCancel* cancel)
    {
        note();
        FakeDnssd& fake = FakeDnssd::instance();
        Request made;
        made.kind = Kind::Lookup;
        made.name = fromWide(request->QueryName);
        made.type = request->QueryType;
        made.options = request->QueryOptions;
        made.context = request->pQueryContext;
        made.callback = reinterpret_cast<void*>(request->pQueryCompletionCallback);
        made.cancel = cancel;
        made.result = result;
        DNS_STATUS status = 0;
        std::optional<quint32> atOnce;
        {
            const std::lock_guard lock(fake.m_mutex);
            status = fake.m_startStatus[int(Kind::Lookup)];
            atOnce = fake.m_lookupAtOnce;
        }
        made.answered = status != dnsRequestPending;
        if (status == ERROR_SUCCESS) {
            // From the cache: the result is written before the call returns, and
            // nothing is called back.
            result->QueryStatus = ERROR_SUCCESS;
            result->pQueryRecords = atOnce ? fake.makeAddress(made.name, *atOnce) : nullptr;
        }
        fake.record(made);
        return status;
    }
};

FakeDnssd& FakeDnssd::instance()
{
    static auto* const fake = new FakeDnssd;
    return *fake;
}

DnssdCalls::Lookup FakeDnssd::lookup(const QStringList& missing)
{
    using Proc = void (*)();
    static const QHash<QString, Proc> all{
        {QStringLiteral("DnsServiceConstructInstance"), reinterpret_cast<Proc>(&Calls::constructInstance)},
        {QStringLiteral("DnsServiceFreeInstance"), reinterpret_cast<Proc>(&Calls::freeInstance)},
        {QStringLiteral("DnsServiceRegister"), reinterpret_cast<Proc>(&Calls::registerService)},
        {QStringLiteral("DnsServiceDeRegister"), reinterpret_cast<Proc>(&Calls::deregisterService)},
        {QStringLiteral("DnsServiceRegisterCancel"), reinterpret_cast<Proc>(&Calls::cancel<DWORD, DNS_SERVICE_CANCEL>)},
        {QStringLiteral("DnsServiceBrowse"), reinterpret_cast<Proc>(&Calls::browse)},
        {QStringLiteral("DnsServiceBrowseCancel"), reinterpret_cast<Proc>(&Calls::cancel<DNS_STATUS, DNS_SERVICE_CANCEL>)},
        {QStringLiteral("DnsServiceResolve"), reinterpret_cast<Proc>(&Calls::resolve)},
        {QStringLiteral("DnsServiceResolveCancel"), reinterpret_cast<Proc>(&Calls::cancel<DNS_STATUS, DNS_SERVICE_CANCEL>)},
        {QStringLiteral("DnsFree"), reinterpret_cast<Proc>(&Calls::free)},
        {QStringLiteral("DnsQueryEx"), reinterpret_cast<Proc>(&Calls::queryEx)},
        {QStringLiteral("DnsCancelQuery"), reinterpret_cast<Proc>(&Calls::cancel<DNS_STATUS, DnssdQueryCancel>)},
    };
    return [missing](const char* name) -> Proc {
        const QString wanted = QString::fromLatin1(name);
        return missing.contains(wanted) ? nullptr : all.value(wanted);
    };
}

const DnssdCalls& FakeDnssd::calls(bool lookups)
{
    static const DnssdCalls all = *DnssdCalls::load(lookup(), nullptr);
    static const DnssdCalls withoutLookups = *DnssdCalls::load(
        lookup({QStringLiteral("DnsQueryEx"), QStringLiteral("DnsCancelQuery"),
                QStringLiteral("DnsServiceRegisterCancel")}),
        nullptr);
    return lookups ? all : withoutLookups;
}

void FakeDnssd::reset()
{
    const std::lock_guard lock(m_mutex);
    m_requests.clear();
    std::fill(std::begin(m_peak), std::end(m_peak), 0);
    m_onUiThread = 0;
    m_strayCancels = 0;
    std::fill(std::begin(m_startStatus), std::end(m_startStatus), dnsRequestPending);
    m_lookupAtOnce.reset();
    m_deregistrationsAnswered = true;
    m_whileResolving = {};
}

void FakeDnssd::record(Request request)
{
    const std::lock_guard lock(m_mutex);
    const Kind kind = request.kind;
    m_requests << std::move(request);
    int open = 0;
    for (const Request& r : std::as_const(m_requests))
        open += r.kind == kind && !r.answered && !r.cancelled;
    m_peak[int(kind)] = std::max(m_peak[int(kind)], open);
}

int FakeDnssd::count(Kind kind) const
{
    const std::lock_guard lock(m_mutex);
    return int(std::count_if(m_requests.cbegin(), m_requests.cend(), [kind](const Request& r) { return r.kind == kind; }));
}

FakeDnssd::Request* FakeDnssd::find(Kind kind, int index)
{
    for (Request& request : m_requests) {
        if (request.kind == kind && index-- == 0)
            return &request;
    }
    return nullptr;
}

FakeDnssd::Request FakeDnssd::request(Kind kind, int index) const
{
    const std::lock_guard lock(m_mutex);
    Request* found = const_cast<FakeDnssd*>(this)->find(kind, index);
    return found ? *found : Request{};
}

int FakeDnssd::open(Kind kind) const
{
    const std::lock_guard lock(m_mutex);
    return int(std::count_if(m_requests.cbegin(), m_requests.cend(), [kind](const Request& r) {
        return r.kind == kind && !r.answered && !r.cancelled;
    }));
}

int FakeDnssd::peakOpen(Kind kind) const
{
    const std::lock_guard lock(m_mutex);
    return m_peak[int(kind)];
}

int FakeDnssd::unfreed() const
{
    const std::lock_guard lock(m_mutex);
    return m_unfreed;
}

int FakeDnssd::callsOnUiThread() const
{
    const std::lock_guard lock(m_mutex);
    return m_onUiThread;
}

int FakeDnssd::strayCancels() const
{
    const std::lock_guard lock(m_mutex);
    return m_strayCancels;
}

void FakeDnssd::setStartStatus(Kind kind, DNS_STATUS status)
{
    const std::lock_guard lock(m_mutex);
    m_startStatus[int(kind)] = status;
}

void FakeDnssd::setLookupAnsweredAtOnce(std::optional<quint32> ipv4)
{
    const std::lock_guard lock(m_mutex);
    m_startStatus[int(Kind::Lookup)] = ERROR_SUCCESS;
    m_lookupAtOnce = ipv4;
}

void FakeDnssd::setDeregistrationsAnswered(bool answered)
{
    const std::lock_guard lock(m_mutex);
    m_deregistrationsAnswered = answered;
}

void FakeDnssd::setWhileResolving(std::function<void()> work)
{
    const std::lock_guard lock(m_mutex);
    m_whileResolving = std::move(work);
}

bool FakeDnssd::cancel(void* handle)
{
    const std::lock_guard lock(m_mutex);
    for (Request& request : m_requests) {
        if (request.cancel == handle && !request.cancelled && !request.answered) {
            request.cancelled = true;
            return true;
        }
    }
    ++m_strayCancels;
    return false;
}

void FakeDnssd::browse(int index, const QList<Ptr>& records, DWORD status)
{
    Request request;
    {
        const std::lock_guard lock(m_mutex);
        request = *find(Kind::Browse, index);
    }
    const auto callback = reinterpret_cast<PDNS_SERVICE_BROWSE_CALLBACK>(request.callback);
    PDNS_RECORD list = status == ERROR_SUCCESS ? makeRecords(records) : nullptr;
    onSystemThread([=] { callback(status, request.context, list); });
}

void FakeDnssd::resolve(int index, DWORD status, const std::optional<Instance>& found)
{
    Request request;
    {
        const std::lock_guard lock(m_mutex);
        Request* asked = find(Kind::Resolve, index);
        asked->answered = true;
        request = *asked;
    }
    const auto callback = reinterpret_cast<PDNS_SERVICE_RESOLVE_COMPLETE>(request.callback);
    PDNS_SERVICE_INSTANCE instance = found ? makeInstance(request.name, *found) : nullptr;
    onSystemThread([=] { callback(status, request.context, instance); });
}

void FakeDnssd::lookUp(int index, DWORD status, std::optional<quint32> ipv4)
{
    Request request;
    {
        const std::lock_guard lock(m_mutex);
        Request* asked = find(Kind::Lookup, index);
        asked->answered = true;
        request = *asked;
    }
    request.result->QueryStatus = DNS_STATUS(status);
    request.result->pQueryRecords = ipv4 ? makeAddress(request.name, *ipv4) : nullptr;
    const auto callback = reinterpret_cast<PDNS_QUERY_COMPLETION_ROUTINE>(request.callback);
    onSystemThread([=] { callback(request.context, request.result); });
}

void FakeDnssd::answerRegistration(int index, DWORD status)
{
    Request request;
    {
        const std::lock_guard lock(m_mutex);
        Request* asked = find(Kind::Register, index);
        asked->answered = true;
        request = *asked;
    }
    const auto callback = reinterpret_cast<PDNS_SERVICE_REGISTER_COMPLETE>(request.callback);
    Instance registered;
    registered.hostName = request.hostName;
    registered.port = request.port;
    registered.txt = request.txt;
    PDNS_SERVICE_INSTANCE copy = status == ERROR_SUCCESS ? makeInstance(request.name, registered) : nullptr;
    onSystemThread([=] { callback(status, request.context, copy); });
}

PDNS_SERVICE_INSTANCE FakeDnssd::makeInstance(const QString& name, const Instance& instance)
{
    auto* made = new DNS_SERVICE_INSTANCE{};
    made->pszInstanceName = copyOf(name);
    made->pszHostName = instance.hostName.isNull() ? nullptr : copyOf(instance.hostName);
    if (instance.ipv4)
        made->ip4Address = new IP4_ADDRESS(qToBigEndian<quint32>(*instance.ipv4));
    made->wPort = instance.port;
    made->dwPropertyCount = DWORD(instance.txt.size());
    made->keys = new PWSTR[instance.txt.size() + 1];
    made->values = new PWSTR[instance.txt.size() + 1];
    for (qsizetype i = 0; i < instance.txt.size(); ++i) {
        const qsizetype equals = instance.txt[i].indexOf(u'=');
        made->keys[i] = copyOf(instance.txt[i].left(equals));
        made->values[i] = equals < 0 ? nullptr : copyOf(instance.txt[i].mid(equals + 1));
    }
    const std::lock_guard lock(m_mutex);
    ++m_unfreed;
    return made;
}

void FakeDnssd::freeInstance(PDNS_SERVICE_INSTANCE instance)
{
    if (!instance)
        return;
    delete[] instance->pszInstanceName;
    delete[] instance->pszHostName;
    delete instance->ip4Address;
    for (DWORD i = 0; i < instance->dwPropertyCount; ++i) {
        delete[] instance->keys[i];
        delete[] instance->values[i];
    }
    delete[] instance->keys;
    delete[] instance->values;
    delete instance;
    const std::lock_guard lock(m_mutex);
    --m_unfreed;
}

PDNS_RECORD FakeDnssd::makeRecords(const QList<Ptr>& records)
{
    PDNS_RECORD first = nullptr;
    PDNS_RECORD* next = &first;
    for (const Ptr& ptr : records) {
        auto* record = new DNS_RECORDW{};
        record->pName = copyOf(QStringLiteral("_vexlo-chat._tcp.local"));
        record->wType = ptr.type;
        record->dwTtl = ptr.ttl;
        if (ptr.type == DNS_TYPE_PTR)
            record->Data.PTR.pNameHost = copyOf(ptr.target);
        *next = record;
        next = &record->pNext;
    }
    if (first) {
        const std::lock_guard lock(m_mutex);
        ++m_unfreed;
    }
    return first;
}

PDNS_RECORD FakeDnssd::makeAddress(const QString& name, quint32 ipv4)
{
    auto* record = new DNS_RECORDW{};
    record->pName = copyOf(name);
    record->wType = DNS_TYPE_A;
    record->dwTtl = 120;
    record->Data.A.IpAddress = qToBigEndian<quint32>(ipv4);
    const std::lock_guard lock(m_mutex);
    ++m_unfreed;
    return record;
}

void FakeDnssd::freeRecords(PDNS_RECORD records)
{
    if (!records)
        return;
    while (records) {
        PDNS_RECORD next = records->pNext;
        delete[] records->pName;
        if (records->wType == DNS_TYPE_PTR)
            delete[] records->Data.PTR.pNameHost;
        delete records;
        records = next;
    }
    const std::lock_guard lock(m_mutex);
    --m_unfreed;
}
