#pragma once

#include "background/backgroundthread.h"
#include "discovery/systemlan.h"

#include <QHostAddress>
#include <QObject>
#include <QSet>
#include <QString>
#include <functional>

class ServiceCatalog;

// The side of a platform's DNS-SD that lives on a BackgroundThread of its own, where its
// calls may wait or complete (Avahi's client library, Windows' DNS-SD calls): the wishes
// of the UI side run here, posted by ThreadedLan. It reports what it finds under the
// browsing it belongs to (the number the UI side gives each start of browsing), so that
// findings still on their way when a browsing has ended are dropped there.
class LanWorker : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    virtual void startBrowsing(quint64 generation) = 0;
    virtual void stopBrowsing() = 0;
    virtual void lookFor(const QString& typedText) = 0;
    virtual void resolveHostName(const QString& name) = 0;
    virtual void announce(quint16 port, bool busy) = 0;
    virtual void setBusy(bool busy) = 0;
    virtual void withdraw() = 0;

    // Runs one of the wishes above; a worker puts what its calls need around it.
    virtual void run(const std::function<void()>& wish) { wish(); }

signals:
    void appeared(quint64 generation, const QString& id, const QString& name);
    void resolved(quint64 generation, const QString& id, const QString& hostName, const QHostAddress& address,
                  quint16 port, bool busy);
    void left(quint64 generation, const QString& id);
    void serving(quint64 generation, bool serving, const QString& localHostName);
    void hostResolved(quint64 generation, const QString& name, const QHostAddress& address);

protected:
    // What `catalog` reports goes out under the browsing of the moment.
    void relay(ServiceCatalog* catalog);

    quint64 m_generation = 0; // the browsing of the moment
};

// The UI thread's side of a LanWorker: it hands the wishes to the worker's thread and
// the findings of the browsing of the moment on, by queued signals, and never waits for
// that thread but when it goes, until the deadline of a BackgroundThread's stop. A dialog
// that stops browsing loses what was found at once: every instance still known is
// reported gone there and then, and whatever the worker still says of them is dropped.
class ThreadedLan : public SystemLan
{
    Q_OBJECT

public:
    void startBrowsing() override;
    void stopBrowsing() override;
    void lookFor(const QString& typedText) override;
    void resolveHostName(const QString& name) override;

    void announce(quint16 port, bool busy) override;
    void setBusy(bool busy) override;
    void withdraw() override;

protected:
    // The thread, named `threadName`, starts with the worker.
    ThreadedLan(const QString& threadName, BackgroundThread::AtEnd atEnd);
    ~ThreadedLan() override;

    // Moves `worker` (without a parent) to the thread and takes its findings: once, from
    // the platform's constructor.
    void adoptWorker(LanWorker* worker);
    BackgroundThread& thread() { return m_thread; }
    bool browsing() const { return m_browsing; }

private:
    void post(std::function<void(LanWorker&)> wish);

    BackgroundThread m_thread;
    LanWorker* m_worker = nullptr; // lives on m_thread
    quint64 m_generation = 0;      // the browsing that findings on their way belong to
    bool m_browsing = false;
    QSet<QString> m_known; // the instances reported and not yet gone
};
