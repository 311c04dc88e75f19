#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <winsock2.h>
#include <windows.h>
#include <windns.h>

// The COM headers that windows.h brings define `interface` as a keyword of their own;
// ServiceKey has a member of that name, and nothing here uses COM.
#undef interface

// Windows 10's DNS-SD calls in dnsapi.dll, as a table of function pointers: the system's
// from GetProcAddress (never imported: a program that imports them does not even start
// where dnsapi.dll lacks them, as on Windows 8 and under wine), or a test's own. Each
// call returns at once; its answer comes later, on a thread of the system's.

// What MinGW's windns.h lacks of DnsQueryEx, as Windows' SDK declares it.
struct DnssdQueryRequest
{
    ULONG Version;
    PCWSTR QueryName;
    WORD QueryType;
    ULONG64 QueryOptions;
    PVOID pDnsServerList;
    ULONG InterfaceIndex;
    PDNS_QUERY_COMPLETION_ROUTINE pQueryCompletionCallback;
    PVOID pQueryContext;
};
struct DnssdQueryCancel
{
    CHAR Reserved[32];
};

// The status of a call that has started and answers later.
inline constexpr DNS_STATUS dnsRequestPending = 9506;

struct DnssdCalls
{
    decltype(&DnsServiceConstructInstance) constructInstance = nullptr;
    decltype(&DnsServiceFreeInstance) freeInstance = nullptr;
    decltype(&DnsServiceRegister) registerService = nullptr;
    decltype(&DnsServiceDeRegister) deregisterService = nullptr;
    decltype(&DnsServiceBrowse) browse = nullptr;
    decltype(&DnsServiceBrowseCancel) browseCancel = nullptr;
    decltype(&DnsServiceResolve) resolve = nullptr;
    decltype(&DnsServiceResolveCancel) resolveCancel = nullptr;
    decltype(&DnsFree) free = nullptr;
    // Not needed to announce or browse: without them a registration in flight is waited
    // for rather than cancelled, and .local names are not looked up.
    decltype(&DnsServiceRegisterCancel) registerCancel = nullptr;
    DNS_STATUS(WINAPI* queryEx)(DnssdQueryRequest*, DNS_QUERY_RESULT*, DnssdQueryCancel*) = nullptr;
    DNS_STATUS(WINAPI* cancelQuery)(DnssdQueryCancel*) = nullptr;

    // Fills the table from `lookup` (a function's name to its address, or null). Returns
    // the table, or nothing where a call that announcing and browsing need is missing:
    // `missing` then names the first.
    using Lookup = std::function<void (*(const char* name))()>;
    static std::optional<DnssdCalls> load(const Lookup& lookup, QString* missing);

    // The system's, from dnsapi.dll, looked for once; null where it lacks them, with
    // `why` saying so. Lives as long as the process: answers may come after everything
    // that asked has gone, and are freed through it then.
    static const DnssdCalls* system(QString* why);
};
