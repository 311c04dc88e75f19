/*
 * Carries wishes from the UI thread to a worker thread and the worker's findings back as signals.
 * Each wish becomes a closure posted to the worker's thread, while findings return stamped with
 * the number of the browsing they belong to. Only those whose stamp equals the UI side's current
 * number are passed on. adoptWorker must come before the first wish, since the posted closures
 * call through the worker pointer it stores.
 */
#include "discovery/threadedlan.h"

#include "discovery/servicecatalog.h"

#include <utility>

// The lambdas read m_generation when the catalog reports, not when they are connected, so it must
// be set before a new browsing's first finding.
void LanWorker::relay(ServiceCatalog* catalog)
{
    connect(catalog, &ServiceCatalog::serviceAppeared, this,
            [this](const QString& id, const QString& name) { emit appeared(m_generation, id, name); });
    connect(catalog, &ServiceCatalog::serviceResolved, this,
            [this](const QString& id, const QString& hostName, const QHostAddress& address, quint16 port,
                   bool busy) { emit resolved(m_generation, id, hostName, address, port, busy); });
    connect(catalog, &ServiceCatalog::serviceLeft, this,
            [this](const QString& id) { emit left(m_generation, id); });
}

ThreadedLan::ThreadedLan(const QString& threadName, BackgroundThread::AtEnd atEnd) : m_thread(threadName, atEnd) {}

ThreadedLan::~ThreadedLan() = default;

void ThreadedLan::adoptWorker(LanWorker* worker)
{
    m_worker = worker;
    m_thread.adopt(worker);
    // Findings of a browsing that has ended since are on their way still: dropped.
    connect(worker, &LanWorker::appeared, this, [this](quint64 generation, const QString& id, const QString& name) {
        // Both sides count from 0, so before the first start the numbers would match; m_browsing
        // rules that case out.
        if (generation != m_generation || !m_browsing)
            return;
        m_known.insert(id);
        emit serviceAppeared(id, name);
    });
    connect(worker, &LanWorker::resolved, this,
            [this](quint64 generation, const QString& id, const QString& hostName, const QHostAddress& address,
                   quint16 port, bool busy) {
                // m_known fills only while browsing and is emptied on stop, so a known id already
                // implies a browsing.
                if (generation == m_generation && m_known.contains(id))
                    emit serviceResolved(id, hostName, address, port, busy);
            });
    connect(worker, &LanWorker::left, this, [this](quint64 generation, const QString& id) {
        if (generation == m_generation && m_known.remove(id))
            emit serviceLeft(id);
    });
    connect(worker, &LanWorker::serving, this,
            [this](quint64 generation, bool serving, const QString& localHostName) {
                if (generation == m_generation && m_browsing)
                    emit servingChanged(serving, localHostName);
            });
    connect(worker, &LanWorker::hostResolved, this,
            [this](quint64 generation, const QString& name, const QHostAddress& address) {
                if (generation == m_generation && m_browsing)
                    emit hostNameResolved(name, address);
            });
}

void ThreadedLan::post(std::function<void(LanWorker&)> wish)
{
    // The inner lambda refers to the closure's own locals, so an override of run must call the
    // wish before it returns.
    m_thread.post([worker = m_worker, wish = std::move(wish)] { worker->run([&] { wish(*worker); }); });
}

void ThreadedLan::startBrowsing()
{
    if (m_browsing)
        return;
    m_browsing = true;
    const quint64 generation = ++m_generation;
    post([generation](LanWorker& worker) { worker.startBrowsing(generation); });
}

void ThreadedLan::stopBrowsing()
{
    if (!m_browsing)
        return;
    m_browsing = false;
    // Stopping counts too: after start (1) and stop (2), a late finding stamped 1 matches neither
    // 2 nor the next start's 3.
    ++m_generation;
    const QSet<QString> known = std::exchange(m_known, {});
    for (const QString& id : known)
        emit serviceLeft(id);
    post([](LanWorker& worker) { worker.stopBrowsing(); });
}

void ThreadedLan::lookFor(const QString& typedText)
{
    if (m_browsing)
        post([typedText](LanWorker& worker) { worker.lookFor(typedText); });
}

void ThreadedLan::resolveHostName(const QString& name)
{
    if (!m_browsing) {
        // The worker's answer would be dropped while not browsing, so the base class takes the
        // request.
        ServiceBrowser::resolveHostName(name);
        return;
    }
    post([name](LanWorker& worker) { worker.resolveHostName(name); });
}

void ThreadedLan::announce(quint16 port, bool busy)
{
    post([port, busy](LanWorker& worker) { worker.announce(port, busy); });
}

void ThreadedLan::setBusy(bool busy)
{
    post([busy](LanWorker& worker) { worker.setBusy(busy); });
}

void ThreadedLan::withdraw()
{
    post([](LanWorker& worker) { worker.withdraw(); });
}
