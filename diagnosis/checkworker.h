#pragma once

#include "background/backgroundthread.h"
#include "background/replybox.h"
#include "diagnosis/connectioncheck.h"
#include "diagnosis/findings.h"
#include "diagnosis/localnetwork.h"
#include "diagnosis/portprobe.h"
#include "diagnosis/systemresolver.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSet>
#include <QTimer>
#include <memory>
#include <optional>

// The connection check's work, on the check's own thread (see ConnectionCheck). One check
// runs at a time; each is a run with a number of its own, which every finding carries,
// so that the UI side can drop what a run it has given up still sends.
class CheckWorker : public QObject
{
    Q_OBJECT

public:
    // How long each step may take, within the check's budget in all.
    static constexpr int kNameMs = 4000;
    static constexpr int kConnectMs = 4000;
    static constexpr int kAnswerMs = 1000;
    static constexpr int kLanMs = 3000;
    // The firewall's questions: systemfirewall::kLimitMs (2 s), and over by this much
    // before the deadline.
    static constexpr int kDeadlineMs = ConnectionCheck::kBudgetMs - 500;
    static constexpr int kFirewalldMarginMs = 250;

    // `refusal`: the text a server copy in use sends to one client too many.
    explicit CheckWorker(QByteArray refusal);
    ~CheckWorker() override;

    void start(quint64 run, const CheckRequest& request);
    // Ends the run without a word more.
    void stop();
    void setLanWatchMs(int ms) { m_lanTimer->setInterval(ms); }

    // What the browser of the local network reports, passed on while a check runs.
    void lanServing(bool serving, const QString& localHostName);
    void serviceResolved(const QString& id, const QString& hostName, const QHostAddress& address, quint16 port,
                         bool busy);
    void hostNameResolved(const QString& name, const QHostAddress& address);

signals:
    void found(quint64 run, const diagnosis::Finding& finding);
    void finished(quint64 run, bool serverAnswered);
    // A .local name to be looked up through the browser, which lives on the UI thread.
    void hostNameWanted(quint64 run, const QString& name);

private:
    struct Announced
    {
        QString hostName;
        QHostAddress address;
        quint16 port = 0;
    };

    void say(diagnosis::FindingId id, const QStringList& values = {});
    void lookAtThisComputer();
    void lookAtFirewalls();
    // Asks firewalld about the interface that the check concerns: a server's towards the
    // local network, a client's towards the server (once its address is known).
    void askFirewalld(const QString& interface);
    void firewalldFound(quint64 run, const diagnosis::Finding& finding);
    void firewalldFinished(quint64 run);
    void lookAtPortHere();
    void lookUpName();
    void lookUpBySystem();
    void systemLookupDone(quint64 run, const systemresolver::Answer& answer, qint64 ms);
    void nameFailed(const diagnosis::Finding& failure);
    void nameDone();
    void addressKnown(const QHostAddress& address);
    void probe(const QHostAddress& address);
    void probeDone(const PortProbe::Result& result);
    void matchAnnounced(const Announced& service);
    void giveAddresses();
    void lanUnavailable();
    void lanWindowOver();
    void deadline();
    void tryToFinish();
    QString target() const;
    QString portText() const { return QString::number(m_request.port); }
    // HOST as typed, as a finding shows it: whoever typed it, or handed it over, chose it.
    QString shownHost() const;

    const QByteArray m_refusal;
    quint64 m_run = 0;
    bool m_active = false;
    CheckRequest m_request;
    QElapsedTimer m_clock;
    QList<localnetwork::Subnet> m_subnets;
    std::optional<localnetwork::Route> m_defaultRoute;
    PortProbe* m_probe;
    QHostAddress m_probed; // the address the probe connects to
    QTimer* m_nameTimer;
    QTimer* m_lanTimer;
    QTimer* m_deadline;

    bool m_nameDone = false;
    bool m_portDone = false;
    bool m_lanOver = false;
    bool m_firewalldAsked = false;            // or no time is left to ask
    std::optional<qint64> m_firewalldAskedMs; // when it was asked, if it was
    bool m_firewalldDone = false;
    bool m_serverAnswered = false;
    bool m_nameFailed = false;
    qint64 m_nameAskedMs = 0;
    std::optional<QHostAddress> m_address; // where HOST resolved to
    std::unique_ptr<BackgroundThread> m_lookupThread;
    // firewalld is asked on a thread of its own, which is left behind where a call into the
    // bus never returns (see systemfirewall.h).
    std::unique_ptr<BackgroundThread> m_firewalldThread;

    std::optional<bool> m_lanServing;
    QString m_localName;
    bool m_addressesGiven = false;
    bool m_lanConcluded = false; // said that the local network cannot be seen
    QList<Announced> m_announced;
    QSet<QString> m_matched; // announced servers already compared with HOST

    ReplyBox m_replies{this};
};
