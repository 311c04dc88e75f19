#include "discovery/nolan.h"

// Windows 10's DNS-SD calls (DnsServiceRegister, DnsServiceBrowse, DnsServiceResolve in
// dnsapi.dll) are not used yet.
std::unique_ptr<SystemLan> makeSystemLan(BackgroundThread::AtEnd)
{
    return std::make_unique<NoLan>(QStringLiteral("this build has no DNS-SD"));
}
