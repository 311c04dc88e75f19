#pragma once

#include "background/backgroundthread.h"
#include "discovery/threadedlan.h"

#include <QTimer>
#include <memory>

class AvahiWorker;
struct AvahiShared;

// Announcing and browsing through the Avahi daemon, over the system D-Bus.
//
// Avahi's client library waits for the daemon's answer to every call (25 s where the
// daemon does not answer) and for the bus when it connects (for ever where the bus
// hangs). So all of it runs on a thread of its own (AvahiWorker); this object, on the UI
// thread, only hands the wishes over and the findings back (ThreadedLan): a thread stuck
// there is left behind at the end.
//
// Nothing is asked of the daemon until the first announce or startBrowsing. Without a
// bus or without a daemon nothing is announced and nothing is found, and one line on
// stderr says so (none where the bus runs and only the daemon is missing: its arrival
// is awaited; also one where the bus or the daemon leaves the first request unanswered
// for half a minute). Whatever failed is tried again, less and less often, so a daemon that
// comes back (restarted, or resumed after it was stopped) is used again: the
// announcement is made again and browsing starts over.
class AvahiLan : public ThreadedLan
{
    Q_OBJECT

public:
    // `atEnd`: whether the program's end lets the daemon's work finish (a server's
    // announcement is withdrawn in order) or leaves a thread that waits for the bus or the
    // daemon behind at once (the terminal's connection check, which only browses).
    explicit AvahiLan(BackgroundThread::AtEnd atEnd = BackgroundThread::AtEnd::Finish);
    ~AvahiLan() override;

    void startBrowsing() override;
    void announce(quint16 port, bool busy) override;

private:
    // Starts waiting for the daemon's first answer, once.
    void awaitAnswer();

    std::shared_ptr<AvahiShared> m_shared;
    bool m_awaiting = false;
    QTimer m_silence; // the first request's time to be answered
};
