#include "discovery/avahilan.h"

#include "discovery/avahiworker.h"

#include <cstdio>
#include <functional>
#include <utility>

namespace {

// How long the daemon may leave the first request without any answer before stderr
// says so; longer than the 25 s the client library waits for an answer of the daemon.
constexpr int silenceMs = 30000;

} // namespace

AvahiLan::AvahiLan(BackgroundThread::AtEnd atEnd)
    : m_shared(std::make_shared<AvahiShared>()), m_thread(QStringLiteral("avahi"), atEnd),
      m_worker(new AvahiWorker(m_shared))
{
    // A bus that does not answer leaves the worker waiting without an error to report.
    m_silence.setSingleShot(true);
    m_silence.setInterval(silenceMs);
    connect(&m_silence, &QTimer::timeout, this, [shared = m_shared] {
        if (!shared->served && shared->gate.inside > 0 && !shared->reported.exchange(true))
            std::fprintf(stderr, "vexlo-chat: cannot reach the Avahi daemon on the local network: "
                                 "the system bus or the daemon does not answer\n");
    });
    m_thread.adopt(m_worker);
    // Work that is still on its way is not started once the thread is to stop: with a
    // daemon that does not answer, each piece would wait for it. Letting go of the
    // daemon (the worker's destructor) asks it nothing, and the daemon withdraws the
    // announcement when our connection closes.
    m_thread.whenStopping([shared = m_shared] { shared->gate.closed = true; });
    // Findings of a browsing that has ended since are on their way still: dropped.
    connect(m_worker, &AvahiWorker::appeared, this,
            [this](quint64 generation, const QString& id, const QString& name) {
                if (generation != m_generation || !m_browsing)
                    return;
                m_known.insert(id);
                emit serviceAppeared(id, name);
            });
    connect(m_worker, &AvahiWorker::resolved, this,
            [this](quint64 generation, const QString& id, const QString& hostName,
                   const QHostAddress& address, quint16 port, bool busy) {
                if (generation == m_generation && m_known.contains(id))
                    emit serviceResolved(id, hostName, address, port, busy);
            });
    connect(m_worker, &AvahiWorker::left, this, [this](quint64 generation, const QString& id) {
        if (generation == m_generation && m_known.remove(id))
            emit serviceLeft(id);
    });
    connect(m_worker, &AvahiWorker::serving, this,
            [this](quint64 generation, bool serving, const QString& localHostName) {
                if (generation == m_generation && m_browsing)
                    emit servingChanged(serving, localHostName);
            });
    connect(m_worker, &AvahiWorker::hostResolved, this,
            [this](quint64 generation, const QString& name, const QHostAddress& address) {
                if (generation == m_generation && m_browsing)
                    emit hostNameResolved(name, address);
            });
}

AvahiLan::~AvahiLan() = default;

void AvahiLan::post(std::function<void(AvahiWorker&)> work)
{
    m_thread.post([worker = m_worker, work = std::move(work)] { worker->run(work); });
}

void AvahiLan::awaitAnswer()
{
    if (!m_awaiting) {
        m_awaiting = true;
        m_silence.start();
    }
}

void AvahiLan::startBrowsing()
{
    if (m_browsing)
        return;
    m_browsing = true;
    awaitAnswer();
    const quint64 generation = ++m_generation;
    post([generation](AvahiWorker& worker) { worker.startBrowsing(generation); });
}

void AvahiLan::stopBrowsing()
{
    if (!m_browsing)
        return;
    m_browsing = false;
    ++m_generation;
    const QSet<QString> known = std::exchange(m_known, {});
    for (const QString& id : known)
        emit serviceLeft(id);
    post([](AvahiWorker& worker) { worker.stopBrowsing(); });
}

void AvahiLan::lookFor(const QString& typedText)
{
    if (m_browsing)
        post([typedText](AvahiWorker& worker) { worker.lookFor(typedText); });
}

void AvahiLan::resolveHostName(const QString& name)
{
    if (!m_browsing) {
        ServiceBrowser::resolveHostName(name);
        return;
    }
    post([name](AvahiWorker& worker) { worker.resolveHostName(name); });
}

void AvahiLan::announce(quint16 port, bool busy)
{
    awaitAnswer();
    post([port, busy](AvahiWorker& worker) { worker.announce(port, busy); });
}

void AvahiLan::setBusy(bool busy)
{
    post([busy](AvahiWorker& worker) { worker.setBusy(busy); });
}

void AvahiLan::withdraw()
{
    post([](AvahiWorker& worker) { worker.withdraw(); });
}

std::unique_ptr<SystemLan> makeSystemLan(BackgroundThread::AtEnd atEnd)
{
    return std::make_unique<AvahiLan>(atEnd);
}
