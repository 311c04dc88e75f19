#pragma once

#include "background/backgroundthread.h"
#include "discovery/lanservices.h"

#include <memory>

// The local network's DNS-SD as this platform serves it: through the Avahi daemon on
// Linux (discovery/avahilan.h), through the system's own DNS-SD calls on Windows 10 and
// later (discovery/dnssdlan_win.h). Where the platform has none, nothing is announced
// or found, one line on stderr says so, and the chat goes on as before.
class SystemLan : public ServiceBrowser, public ServiceAnnouncer
{
    Q_OBJECT

public:
    using ServiceBrowser::ServiceBrowser;
};

// `atEnd`: whether the program's end lets the service's work finish (a server's
// announcement is withdrawn in order) or leaves what waits for it behind at once (the
// terminal's connection check, which only browses).
std::unique_ptr<SystemLan> makeSystemLan(BackgroundThread::AtEnd atEnd = BackgroundThread::AtEnd::Finish);
