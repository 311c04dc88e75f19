#include "discovery/avahilan.h"

#include "discovery/avahiworker.h"

#include <cstdio>

namespace {

// How long the daemon may leave the first request without any answer before stderr
// says so; longer than the 25 s the client library waits for an answer of the daemon.
constexpr int silenceMs = 30000;

} // namespace

AvahiLan::AvahiLan(BackgroundThread::AtEnd atEnd)
    : ThreadedLan(QStringLiteral("avahi"), atEnd), m_shared(std::make_shared<AvahiShared>())
{
    // A bus that does not answer leaves the worker waiting without an error to report.
    m_silence.setSingleShot(true);
    m_silence.setInterval(silenceMs);
    connect(&m_silence, &QTimer::timeout, this, [shared = m_shared] {
        if (!shared->served && shared->gate.inside > 0 && !shared->reported.exchange(true))
            std::fprintf(stderr, "vexlo-chat: cannot reach the Avahi daemon on the local network: "
                                 "the system bus or the daemon does not answer\n");
    });
    adoptWorker(new AvahiWorker(m_shared));
    // Work that is still on its way is not started once the thread is to stop: with a
    // daemon that does not answer, each piece would wait for it. Letting go of the
    // daemon (the worker's destructor) asks it nothing, and the daemon withdraws the
    // announcement when our connection closes.
    thread().whenStopping([shared = m_shared] { shared->gate.closed = true; });
}

AvahiLan::~AvahiLan() = default;

void AvahiLan::awaitAnswer()
{
    if (!m_awaiting) {
        m_awaiting = true;
        m_silence.start();
    }
}

void AvahiLan::startBrowsing()
{
    if (!browsing())
        awaitAnswer();
    ThreadedLan::startBrowsing();
}

void AvahiLan::announce(quint16 port, bool busy)
{
    awaitAnswer();
    ThreadedLan::announce(port, busy);
}

std::unique_ptr<SystemLan> makeSystemLan(BackgroundThread::AtEnd atEnd)
{
    return std::make_unique<AvahiLan>(atEnd);
}
