#pragma once

#include "background/backgroundthread.h"
#include "discovery/dnssdworker_win.h"
#include "discovery/threadedlan.h"

// Announcing and browsing through Windows 10's DNS-SD calls (DnsServiceRegister,
// DnsServiceBrowse, DnsServiceResolve; DnsQueryEx for .local names).
//
// The calls answer on threads of the system's. All of them are made on a thread of
// their own, where the answers are taken too (DnssdWorker); this object, on the UI
// thread, only hands the wishes over and the findings back (ThreadedLan). What is found
// is kept within the same bounds as on Linux (the ServiceCatalog); every call has a
// deadline, and the end of browsing, of the announcement and of the program cancels
// what is in flight.
//
// Windows tells neither the interface nor the protocol an instance was seen on: the
// same server seen over two network paths is one instance here.
class DnssdLan : public ThreadedLan
{
    Q_OBJECT

public:
    // `api` must live as long as the process (see DnssdCalls::system). `atEnd`: whether
    // the program's end lets the announcement be withdrawn in order, or leaves the
    // thread behind at once (the terminal's connection check, which only browses).
    explicit DnssdLan(const DnssdCalls& api, BackgroundThread::AtEnd atEnd = BackgroundThread::AtEnd::Finish,
                      const DnssdTuning& tuning = {});
};
