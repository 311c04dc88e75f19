#pragma once

#include <QObject>
#include <atomic>
#include <avahi-common/watch.h>

// Lets another thread see whether Avahi's work runs (it may wait for the daemon or the
// bus, for ever on a bus that hangs) and keep more of it from starting once it goes.
struct AvahiPollGate
{
    std::atomic<int> inside{0};
    std::atomic<bool> closed{false};

    // Enters, unless closed; every successful enter is matched by a leave.
    bool enter()
    {
        ++inside;
        if (!closed)
            return true;
        --inside;
        return false;
    }
    void leave() { --inside; }
};

// Avahi's client library waits on file descriptors and timers through an AvahiPoll
// that the program provides. This one runs them in the Qt event loop of the thread it
// lives in, with QSocketNotifier and QTimer, so every Avahi callback runs there too,
// one at a time. With a gate, each callback runs inside it, and none once it is closed.
//
// Avahi may free a watch or a timeout from inside that watch's or timeout's own
// callback; such a one is taken apart only after its callback has returned.
class AvahiQtPoll : public QObject
{
    Q_OBJECT

public:
    explicit AvahiQtPoll(AvahiPollGate* gate = nullptr, QObject* parent = nullptr);
    // Every watch and timeout must have been freed before (free the AvahiClient first).
    ~AvahiQtPoll() override;

    AvahiQtPoll(const AvahiQtPoll&) = delete;
    AvahiQtPoll& operator=(const AvahiQtPoll&) = delete;

    const AvahiPoll* api() const { return &m_api; }

private:
    AvahiPoll m_api;
    AvahiPollGate* m_gate;

public:
    // Runs work inside the gate, if there is one; false when the gate is closed.
    template <typename Work> bool run(Work&& work)
    {
        if (m_gate && !m_gate->enter())
            return false;
        work();
        if (m_gate)
            m_gate->leave();
        return true;
    }
};
