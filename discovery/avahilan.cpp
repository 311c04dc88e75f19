#include "discovery/avahilan.h"

#include "discovery/avahiworker.h"

#include <QThread>
#include <atomic>
#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

namespace {

// How long the daemon may leave the first request without any answer before stderr
// says so; longer than the 25 s the client library waits for an answer of the daemon.
constexpr int silenceMs = 30000;

std::atomic<bool> g_holdUpExit{false};

// A thread stuck waiting for the bus cannot be stopped, and destroying a QThread that
// runs ends the program: it is kept here, reachable, until the process ends.
void keepRunning(QThread* thread)
{
    static auto* const running = new std::vector<QThread*>;
    running->push_back(thread);
}

void post(AvahiWorker* worker, std::function<void(AvahiWorker&)> work)
{
    QMetaObject::invokeMethod(
        worker, [worker, work = std::move(work)] { worker->run(work); }, Qt::QueuedConnection);
}

} // namespace

AvahiLan::AvahiLan()
    : m_shared(std::make_shared<AvahiShared>()), m_thread(new QThread), m_worker(new AvahiWorker(m_shared))
{
    // A bus that does not answer leaves the worker waiting without an error to report.
    m_silence.setSingleShot(true);
    m_silence.setInterval(silenceMs);
    connect(&m_silence, &QTimer::timeout, this, [shared = m_shared] {
        if (!shared->served && shared->gate.inside > 0 && !shared->reported.exchange(true))
            std::fprintf(stderr, "vexlo-chat: cannot reach the Avahi daemon on the local network: "
                                 "the system bus or the daemon does not answer\n");
    });
    m_thread->setObjectName(QStringLiteral("avahi"));
    m_worker->moveToThread(m_thread);
    connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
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
    m_thread->start();
}

AvahiLan::~AvahiLan()
{
    m_shared->gate.closed = true;
    if (m_shared->gate.inside > 0) {
        // Waiting for the daemon or the bus, perhaps for ever: left to it. The daemon
        // withdraws the announcement when the process has ended.
        g_holdUpExit = true;
        keepRunning(m_thread);
        return;
    }
    // Nothing more starts there, and letting go of the daemon asks it nothing.
    QMetaObject::invokeMethod(
        m_worker, [worker = m_worker] { worker->finish(); }, Qt::QueuedConnection);
    m_thread->wait();
    delete m_thread;
}

void AvahiLan::awaitAnswer()
{
    if (!m_awaiting) {
        m_awaiting = true;
        m_silence.start();
    }
}

bool AvahiLan::mayHoldUpExit()
{
    return g_holdUpExit;
}

void AvahiLan::startBrowsing()
{
    if (m_browsing)
        return;
    m_browsing = true;
    awaitAnswer();
    const quint64 generation = ++m_generation;
    post(m_worker, [generation](AvahiWorker& worker) { worker.startBrowsing(generation); });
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
    post(m_worker, [](AvahiWorker& worker) { worker.stopBrowsing(); });
}

void AvahiLan::lookFor(const QString& typedText)
{
    if (m_browsing)
        post(m_worker, [typedText](AvahiWorker& worker) { worker.lookFor(typedText); });
}

void AvahiLan::announce(quint16 port, bool busy)
{
    awaitAnswer();
    post(m_worker, [port, busy](AvahiWorker& worker) { worker.announce(port, busy); });
}

void AvahiLan::setBusy(bool busy)
{
    post(m_worker, [busy](AvahiWorker& worker) { worker.setBusy(busy); });
}

void AvahiLan::withdraw()
{
    post(m_worker, [](AvahiWorker& worker) { worker.withdraw(); });
}
