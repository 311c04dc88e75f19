#pragma once

#include "background/backgroundthread.h"
#include "discovery/systemlan.h"

#include <QSet>
#include <QTimer>
#include <functional>
#include <memory>

class AvahiWorker;
struct AvahiShared;

// Announcing and browsing through the Avahi daemon, over the system D-Bus.
//
// Avahi's client library waits for the daemon's answer to every call (25 s where the
// daemon does not answer) and for the bus when it connects (for ever where the bus
// hangs). So all of it runs on a thread of its own; this object, on the UI thread, only
// hands the wishes over and the findings back, by queued signals, and never waits for
// that thread but when it goes, until the deadline of a BackgroundThread's stop: a
// thread stuck there is left behind. A dialog that stops browsing loses what was found
// at once.
//
// Nothing is asked of the daemon until the first announce or startBrowsing. Without a
// bus or without a daemon nothing is announced and nothing is found, and one line on
// stderr says so (none where the bus runs and only the daemon is missing: its arrival
// is awaited; also one where the bus or the daemon leaves the first request unanswered
// for half a minute). Whatever failed is tried again, less and less often, so a daemon that
// comes back (restarted, or resumed after it was stopped) is used again: the
// announcement is made again and browsing starts over.
class AvahiLan : public SystemLan
{
    Q_OBJECT

public:
    // `atEnd`: whether the program's end lets the daemon's work finish (a server's
    // announcement is withdrawn in order) or leaves a thread that waits for the bus or the
    // daemon behind at once (the terminal's connection check, which only browses).
    explicit AvahiLan(BackgroundThread::AtEnd atEnd = BackgroundThread::AtEnd::Finish);
    ~AvahiLan() override;

    void startBrowsing() override;
    void stopBrowsing() override;
    void lookFor(const QString& typedText) override;
    void resolveHostName(const QString& name) override;

    void announce(quint16 port, bool busy) override;
    void setBusy(bool busy) override;
    void withdraw() override;

private:
    void post(std::function<void(AvahiWorker&)> work);
    // Starts waiting for the daemon's first answer, once.
    void awaitAnswer();

    std::shared_ptr<AvahiShared> m_shared;
    BackgroundThread m_thread;
    AvahiWorker* m_worker; // lives on m_thread
    quint64 m_generation = 0; // the browsing that findings on their way belong to
    bool m_browsing = false;
    QSet<QString> m_known; // the instances reported and not yet gone
    bool m_awaiting = false;
    QTimer m_silence; // the first request's time to be answered
};
