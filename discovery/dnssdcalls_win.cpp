#include "discovery/dnssdcalls_win.h"

namespace {

using Proc = void (*)();

// From the generic function pointer GetProcAddress gives to the call's own type; the
// form void (*)() converts to and from any function pointer without a warning.
template <typename Call>
bool take(Call& call, const DnssdCalls::Lookup& lookup, const char* name, QString* missing)
{
    call = reinterpret_cast<Call>(lookup(name));
    if (!call && missing && missing->isEmpty())
        *missing = QString::fromLatin1(name);
    return call != nullptr;
}

} // namespace

std::optional<DnssdCalls> DnssdCalls::load(const Lookup& lookup, QString* missing)
{
    DnssdCalls calls;
    QString first;
    bool all = true;
    all &= take(calls.constructInstance, lookup, "DnsServiceConstructInstance", &first);
    all &= take(calls.freeInstance, lookup, "DnsServiceFreeInstance", &first);
    all &= take(calls.registerService, lookup, "DnsServiceRegister", &first);
    all &= take(calls.deregisterService, lookup, "DnsServiceDeRegister", &first);
    all &= take(calls.browse, lookup, "DnsServiceBrowse", &first);
    all &= take(calls.browseCancel, lookup, "DnsServiceBrowseCancel", &first);
    all &= take(calls.resolve, lookup, "DnsServiceResolve", &first);
    all &= take(calls.resolveCancel, lookup, "DnsServiceResolveCancel", &first);
    all &= take(calls.free, lookup, "DnsFree", &first);
    take(calls.registerCancel, lookup, "DnsServiceRegisterCancel", nullptr);
    take(calls.queryEx, lookup, "DnsQueryEx", nullptr);
    take(calls.cancelQuery, lookup, "DnsCancelQuery", nullptr);
    // A lookup of names needs both, or neither is used.
    if (!calls.queryEx || !calls.cancelQuery) {
        calls.queryEx = nullptr;
        calls.cancelQuery = nullptr;
    }
    if (!all) {
        if (missing)
            *missing = first;
        return std::nullopt;
    }
    return calls;
}

const DnssdCalls* DnssdCalls::system(QString* why)
{
    static const struct Loaded
    {
        std::optional<DnssdCalls> calls;
        QString why;
    } loaded = [] {
        Loaded result;
        // From the system's own folder only, never one beside the program. Never
        // unloaded: answers may still come when the program ends.
        HMODULE dnsapi = LoadLibraryExW(L"dnsapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (!dnsapi) {
            result.why = QStringLiteral("this Windows has no dnsapi.dll");
            return result;
        }
        QString missing;
        result.calls = load([dnsapi](const char* name) { return reinterpret_cast<Proc>(GetProcAddress(dnsapi, name)); },
                            &missing);
        if (!result.calls)
            result.why = QStringLiteral("dnsapi.dll has no %1 (Windows 10 and later have it)").arg(missing);
        return result;
    }();
    if (why)
        *why = loaded.why;
    return loaded.calls ? &*loaded.calls : nullptr;
}
