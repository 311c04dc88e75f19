#pragma once

#include "background/backgroundthread.h"
#include "diagnosis/findings.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

class CheckWorker;
class ServiceBrowser;

// What to check: the way to a server, as a client sees it, or this computer as a server.
struct CheckRequest
{
    enum class Role
    {
        Client,
        Server
    };

    Role role = Role::Client;
    // A client's server computer: a name or an IPv4 address, as typed.
    QString host;
    quint16 port = 10000;
    // A client copy that is connected to that server now: its connection is the answer,
    // and no second one is made (the server would turn it away as a second client).
    bool connectedNow = false;
    // A server copy that listens on the port itself.
    bool listeningHere = false;
};

// The connection check: finds out why two copies cannot reach each other, and says what
// to do. It looks at this computer (addresses, subnets, routes, the port's holder), the
// server computer's name, the port (one TCP connection), the servers announced on the
// local network and the local firewalls, and reports each finding as soon as it is
// known, within kBudgetMs in all.
//
// All of the work runs on a thread of its own (and a name lookup on one more): this
// object only starts it and passes the findings on, by queued signals. The servers on
// the local network come from the browser, which this object uses while a check runs.
class ConnectionCheck : public QObject
{
    Q_OBJECT

public:
    static constexpr int kBudgetMs = 10000;

    explicit ConnectionCheck(ServiceBrowser& browser, QObject* parent = nullptr);
    ~ConnectionCheck() override;

    // Starts a check, ending the one that runs, whose findings are dropped from now on.
    void start(const CheckRequest& request);
    // Ends the check that runs; finished does not follow.
    void cancel();
    // How long the local network is watched for the servers it announces, 3 s unless
    // set: a network whose announcements a test fakes takes no time.
    void setLanWatchMs(int ms);
    bool running() const { return m_running; }

signals:
    void found(const diagnosis::Finding& finding);
    // The check has ended: whether a server answered on the port (or, for this
    // computer as a server, listens there), how many problems it found, and how long it
    // took.
    void finished(bool serverAnswered, int problems, qint64 elapsedMs);

private:
    ServiceBrowser& m_browser;
    BackgroundThread m_thread{QStringLiteral("connection check"), BackgroundThread::AtEnd::Abandon};
    CheckWorker* m_worker; // lives on m_thread
    quint64 m_run = 0;     // the check that findings on their way belong to
    bool m_running = false;
    int m_problems = 0;
    QElapsedTimer m_elapsed;
};
