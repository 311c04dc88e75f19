/*
 * Runs one check at a time: it hands the work to a worker object on another thread and passes the
 * worker's findings on as its own signals. A start cancels what runs, takes a new run number and
 * posts it with the request; a finding comes back with that number and goes out only while it is
 * the current one. The browser starts and stops with the check, and its results go straight to the
 * worker.
 */
#include "diagnosis/connectioncheck.h"

#include "chat/entries.h"
#include "diagnosis/checkworker.h"
#include "discovery/lanservices.h"

ConnectionCheck::ConnectionCheck(ServiceBrowser& browser, QObject* parent)
    : QObject(parent), m_browser(browser), m_worker(new CheckWorker(entries::refusalText()))
{
    m_thread.adopt(m_worker);
    // Findings of a check that has been given up since are on their way still: dropped.
    connect(m_worker, &CheckWorker::found, this, [this](quint64 run, const diagnosis::Finding& finding) {
        if (run != m_run || !m_running)
            return;
        if (finding.weight() == diagnosis::Weight::Problem)
            ++m_problems;
        emit found(finding);
    });
    connect(m_worker, &CheckWorker::finished, this, [this](quint64 run, bool serverAnswered) {
        if (run != m_run || !m_running)
            return;
        m_running = false;
        // Done before the signal, as is clearing the flag: a slot that starts the next check from
        // it would otherwise have that check's browsing stopped here.
        m_browser.stopBrowsing();
        emit finished(serverAnswered, m_problems, m_elapsed.elapsed());
    });
    connect(m_worker, &CheckWorker::hostNameWanted, this, [this](quint64 run, const QString& name) {
        if (run == m_run && m_running)
            m_browser.resolveHostName(name);
    });
    // What the browser finds goes straight to the worker's thread.
    connect(&m_browser, &ServiceBrowser::servingChanged, m_worker, &CheckWorker::lanServing);
    connect(&m_browser, &ServiceBrowser::serviceResolved, m_worker, &CheckWorker::serviceResolved);
    connect(&m_browser, &ServiceBrowser::hostNameResolved, m_worker, &CheckWorker::hostNameResolved);
}

ConnectionCheck::~ConnectionCheck()
{
    cancel();
}

void ConnectionCheck::start(const CheckRequest& request)
{
    cancel();
    m_running = true;
    m_problems = 0;
    m_elapsed.start();
    const quint64 run = ++m_run;
    // Captured by value, because the caller's request may be gone when the worker's thread gets to
    // it.
    m_thread.post([worker = m_worker, run, request] { worker->start(run, request); });
    // Afresh, so that every server is reported again, those seen before as well.
    m_browser.stopBrowsing();
    m_browser.startBrowsing();
}

void ConnectionCheck::cancel()
{
    if (!m_running)
        return;
    m_running = false;
    // A start during check 1 makes this 2 here and 3 there, so findings numbered 1 no longer
    // match.
    ++m_run;
    m_browser.stopBrowsing();
    m_thread.post([worker = m_worker] { worker->stop(); });
}

void ConnectionCheck::setLanWatchMs(int ms)
{
    m_thread.post([worker = m_worker, ms] { worker->setLanWatchMs(ms); });
}
