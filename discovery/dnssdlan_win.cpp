#include "discovery/dnssdlan_win.h"

#include "discovery/nolan.h"

DnssdLan::DnssdLan(const DnssdCalls& api, BackgroundThread::AtEnd atEnd, const DnssdTuning& tuning)
    : ThreadedLan(QStringLiteral("dnssd"), atEnd)
{
    adoptWorker(new DnssdWorker(api, thread().address(), tuning));
}

// Windows 10 and later: the system's DNS-SD calls. Older Windows and wine have none:
// nothing is announced or found, and one line says so.
std::unique_ptr<SystemLan> makeSystemLan(BackgroundThread::AtEnd atEnd)
{
    QString why;
    if (const DnssdCalls* api = DnssdCalls::system(&why))
        return std::make_unique<DnssdLan>(*api, atEnd);
    return std::make_unique<NoLan>(why);
}
