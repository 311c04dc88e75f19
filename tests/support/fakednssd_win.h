#pragma once

#include "discovery/dnssdcalls_win.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

// dnsapi.dll's DNS-SD calls as a test plays them. Each call records what it was asked
// and returns at once; its answer comes when the test gives it, on a thread of its own
// as the system's answers do. What the calls hand over (record lists, instances) is
// counted until it is freed through the table.
//
// One per process: the table's functions are plain functions, as GetProcAddress gives
// them, and the tables live as long as the process, as the system's does.
class FakeDnssd
{
public:
    enum class Kind
    {
        Register,
        Deregister,
        Browse,
        Resolve,
        Lookup,
    };
    struct Request
    {
        Kind kind = Kind::Browse;
        // What was asked for: the instance's full name, the service type's, a host's.
        QString name;
        // A registration's: the instance as it is to be announced.
        QString hostName;
        quint16 port = 0;
        QStringList txt;
        // A lookup's.
        WORD type = 0;
        ULONG64 options = 0;
        bool answered = false;
        bool cancelled = false;

        void* context = nullptr;
        void* callback = nullptr;
        void* cancel = nullptr; // the handle the call was given
        DNS_QUERY_RESULT* result = nullptr;
    };
    // A record that browsing hears: a PTR names an instance in full (TTL 0: it has
    // gone); one of another type is only noise.
    struct Ptr
    {
        QString target;
        DWORD ttl = 4500;
        WORD type = DNS_TYPE_PTR;
    };
    // What a resolution answers.
    struct Instance
    {
        QString hostName;
        std::optional<quint32> ipv4; // as a number: 0x7f000005 is 127.0.0.5
        quint16 port = 0;
        QStringList txt; // "key=value", or "key" without a value
    };

    static FakeDnssd& instance();
    // The table; without DnsQueryEx and DnsServiceRegisterCancel where `lookups` is false.
    static const DnssdCalls& calls(bool lookups = true);
    // What GetProcAddress would give for `name`, or null.
    static DnssdCalls::Lookup lookup(const QStringList& missing = {});

    // Forgets everything but the counts of what is still to be freed.
    void reset();

    int count(Kind kind) const;
    Request request(Kind kind, int index) const;
    // Requests neither answered nor cancelled, and the most that were at once.
    int open(Kind kind) const;
    int peakOpen(Kind kind) const;
    // Record lists and instances handed over and not freed yet.
    int unfreed() const;
    // Calls made on the UI thread: there should be none.
    int callsOnUiThread() const;
    // Cancels of a handle that had no call in flight.
    int strayCancels() const;

    // The status the next calls of `kind` return (pending by default; for a lookup,
    // ERROR_SUCCESS answers at once with `atOnce`).
    void setStartStatus(Kind kind, DNS_STATUS status);
    void setLookupAnsweredAtOnce(std::optional<quint32> ipv4);
    // Whether an end of a registration is answered at once (by default), or never.
    void setDeregistrationsAnswered(bool answered);
    // Runs inside every resolution's call, on the thread that makes it.
    void setWhileResolving(std::function<void()> work);

    // The answers, each on a thread of its own, even to a call that was cancelled.
    void browse(int index, const QList<Ptr>& records, DWORD status = ERROR_SUCCESS);
    void resolve(int index, DWORD status, const std::optional<Instance>& found = std::nullopt);
    void lookUp(int index, DWORD status, std::optional<quint32> ipv4 = std::nullopt);
    void answerRegistration(int index, DWORD status);

    // Used by the table's functions.
    struct Calls;

private:
    FakeDnssd() = default;
    void record(Request request);
    Request* find(Kind kind, int index);
    bool cancel(void* handle);
    PDNS_SERVICE_INSTANCE makeInstance(const QString& name, const Instance& instance);
    void freeInstance(PDNS_SERVICE_INSTANCE instance);
    PDNS_RECORD makeRecords(const QList<Ptr>& records);
    PDNS_RECORD makeAddress(const QString& name, quint32 ipv4);
    void freeRecords(PDNS_RECORD records);

    mutable std::mutex m_mutex;
    QList<Request> m_requests;
    int m_peak[5] = {};
    int m_unfreed = 0;
    int m_onUiThread = 0;
    int m_strayCancels = 0;
    DNS_STATUS m_startStatus[5] = {dnsRequestPending, dnsRequestPending, dnsRequestPending, dnsRequestPending,
                                   dnsRequestPending};
    std::optional<quint32> m_lookupAtOnce;
    bool m_deregistrationsAnswered = true;
    std::function<void()> m_whileResolving;
};
