#include "diagnosis/checkworker.h"

#include "chat/cp936.h"
#include "chat/showntext.h"
#include "diagnosis/systemfirewall.h"
#include "diagnosis/systemresolver.h"
#include "diagnosis/systemwords.h"

#include <QSysInfo>
#include <algorithm>
#include <utility>

using diagnosis::Finding;
using enum diagnosis::FindingId;

namespace {

// Whole seconds only, rounded down: 2500 becomes "2".
QString seconds(int ms)
{
    return QString::number(ms / 1000);
}

// The start of what another program sent, as one line that cannot disturb the window or
// the terminal it is shown in.
QString shownAnswer(const QByteArray& answer)
{
    return shownText(cp936::decode(answer), 60);
}

bool isLocalName(const QString& host)
{
    return host.endsWith(QLatin1String(".local"), Qt::CaseInsensitive) ||
           host.endsWith(QLatin1String(".local."), Qt::CaseInsensitive);
}

// "pc1.local" and "pc1" name the same computer of the local network.
bool sameComputer(const QString& announcedHost, const QString& typed)
{
    // The final dot goes first, so that "PC1.local." also loses its ".local" and ends up as "pc1".
    auto bare = [](QString name) {
        if (name.endsWith(u'.'))
            name.chop(1);
        if (name.endsWith(QLatin1String(".local"), Qt::CaseInsensitive))
            name.chop(6);
        return name.toLower();
    };
    return !typed.isEmpty() && bare(announcedHost) == bare(typed);
}

} // namespace

CheckWorker::CheckWorker(QByteArray refusal)
    : m_refusal(std::move(refusal)), m_probe(new PortProbe(this)), m_nameTimer(new QTimer(this)),
      m_lanTimer(new QTimer(this)), m_deadline(new QTimer(this))
{
    for (QTimer* timer : {m_nameTimer, m_lanTimer, m_deadline})
        timer->setSingleShot(true);
    m_nameTimer->setInterval(kNameMs);
    m_lanTimer->setInterval(kLanMs);
    m_deadline->setInterval(kDeadlineMs);
    connect(m_probe, &PortProbe::finished, this, &CheckWorker::probeDone);
    connect(m_nameTimer, &QTimer::timeout, this, [this] {
        nameFailed(isLocalName(m_request.host)
                       ? Finding{systemwords::rows().notOnLocalNetwork, {shownHost(), seconds(kNameMs)}}
                       : Finding{NameNoAnswerInTime, {shownHost(), seconds(kNameMs)}});
    });
    connect(m_lanTimer, &QTimer::timeout, this, &CheckWorker::lanWindowOver);
    connect(m_deadline, &QTimer::timeout, this, &CheckWorker::deadline);
}

// A lookup or a question to firewalld that still runs is left to itself: its thread is
// abandoned.
CheckWorker::~CheckWorker() = default;

// The run's number goes with the finding, so a receiver can tell it from those of an earlier run.
void CheckWorker::say(diagnosis::FindingId id, const QStringList& values)
{
    emit found(m_run, Finding{id, values});
}

void CheckWorker::start(quint64 run, const CheckRequest& request)
{
    stop();
    m_run = run;
    m_active = true;
    m_request = request;
    m_clock.start();
    m_nameDone = m_portDone = m_lanOver = m_serverAnswered = m_addressesGiven = m_lanConcluded = false;
    m_firewalldAsked = m_firewalldDone = false;
    m_firewalldAskedMs.reset();
    m_nameFailed = false;
    m_address.reset();
    m_lanServing.reset();
    m_localName.clear();
    m_announced.clear();
    m_matched.clear();
    m_lanTimer->start();
    m_deadline->start();

    lookAtThisComputer();
    if (request.role == CheckRequest::Role::Server) {
        m_nameDone = true;
        lookAtPortHere();
    } else {
        lookUpName();
    }
    lookAtFirewalls();
    tryToFinish();
}

void CheckWorker::stop()
{
    m_active = false;
    m_nameTimer->stop();
    m_lanTimer->stop();
    m_deadline->stop();
    m_probe->cancel();
    // A question to firewalld that is on its way ends within its limit; what it still
    // finds belongs to a run that has ended.
}

// This computer

void CheckWorker::lookAtThisComputer()
{
    m_subnets = localnetwork::readSubnets();
    for (const localnetwork::Subnet& subnet : m_subnets)
        say(InterfaceAddress, {subnet.interface, subnet.addressText(), subnet.networkText()});
    if (m_subnets.isEmpty())
        say(NoAddress);

    m_defaultRoute = localnetwork::defaultRoute(localnetwork::readRoutes());
    if (const std::optional<localnetwork::Route>& route = m_defaultRoute) {
        const QString gateway = route->gateway.isNull() ? QStringLiteral("-") : route->gateway.toString();
        const bool tunnel = localnetwork::isTunnelName(route->interface) ||
                            std::any_of(m_subnets.cbegin(), m_subnets.cend(), [&](const localnetwork::Subnet& s) {
                                return s.interface == route->interface && s.tunnel;
                            });
        say(tunnel ? DefaultRouteTunnel : DefaultRoute, {route->interface, gateway});
    } else {
        say(NoDefaultRoute);
    }
    say(HostName, {shownText(QSysInfo::machineHostName())});
}

void CheckWorker::lookAtPortHere()
{
    m_portDone = true;
    if (m_request.listeningHere) {
        m_serverAnswered = true;
        say(ThisCopyListens, {portText()});
        return;
    }
    const QList<localnetwork::Listener> listeners = localnetwork::readListeners(m_request.port);
    if (listeners.isEmpty()) {
        say(NothingListensHere, {portText()});
        return;
    }
    bool anyKnown = false;
    QSet<qint64> named;
    for (const localnetwork::Listener& listener : listeners) {
        for (const localnetwork::Holder& holder : localnetwork::readHolders(listener.inode)) {
            anyKnown = true;
            if (named.contains(holder.pid))
                continue;
            named.insert(holder.pid);
            const bool ours = localnetwork::isOurProgram(holder.program);
            m_serverAnswered = m_serverAnswered || ours;
            // Any program names itself as it likes.
            say(ours ? ServerListensHere : PortHeldByOther,
                {portText(), shownText(holder.program), QString::number(holder.pid)});
        }
    }
    if (!anyKnown) {
        // Only a connection tells what it is.
        say(systemwords::rows().portHeldUntold, {portText()});
        m_portDone = false;
        probe(QHostAddress(QHostAddress::LocalHost));
    }
}

// The firewalls

void CheckWorker::lookAtFirewalls()
{
    const bool server = m_request.role == CheckRequest::Role::Server;
    // Where clients come in: the local network's interface.
    if (server)
        askFirewalld(localnetwork::lanInterface(m_subnets, m_defaultRoute));
    for (const Finding& finding : systemfirewall::atOnce(m_request.port, server))
        emit found(m_run, finding);
}

void CheckWorker::askFirewalld(const QString& interface)
{
    if (std::exchange(m_firewalldAsked, true))
        return;
    // One thread for each question whose predecessor's is still busy: that one may never
    // return from the bus.
    if (!m_firewalldThread || m_firewalldThread->busy()) {
        m_firewalldThread = std::make_unique<BackgroundThread>(QStringLiteral("check firewalld"),
                                                               BackgroundThread::AtEnd::Abandon);
    }
    m_firewalldAskedMs = m_clock.elapsed();
    // Its answers come in before the check's deadline.
    const int limitMs = int(std::clamp<qint64>(kDeadlineMs - kFirewalldMarginMs - m_clock.elapsed(), 1,
                                               systemfirewall::kLimitMs));
    // The worker is reached only through the reply box, which is gone when it is.
    m_firewalldThread->post([self = this, reply = m_replies.address(), run = m_run, interface,
                             port = m_request.port, askPort = m_request.role == CheckRequest::Role::Server,
                             limitMs] {
        systemfirewall::askOnce(
            interface, port, askPort, limitMs,
            [&](const Finding& finding) {
                reply.post([self, run, finding] { self->firewalldFound(run, finding); });
            },
            [&] { reply.post([self, run] { self->firewalldFinished(run); }); });
    });
}

void CheckWorker::firewalldFound(quint64 run, const Finding& finding)
{
    if (run == m_run && m_active && !m_firewalldDone)
        emit found(m_run, finding);
}

void CheckWorker::firewalldFinished(quint64 run)
{
    if (run != m_run || m_firewalldDone)
        return;
    m_firewalldDone = true;
    tryToFinish();
}

// The name

void CheckWorker::lookUpName()
{
    const QString& host = m_request.host;
    QHostAddress literal;
    if (literal.setAddress(host) && literal.protocol() == QAbstractSocket::IPv4Protocol) {
        say(NameIsAddress, {shownHost()});
        m_nameDone = true;
        addressKnown(literal);
        return;
    }
    // Also as written with a port after it: "[::1]".
    const bool bracketed = host.startsWith(u'[') && host.endsWith(u']');
    if (literal.setAddress(bracketed ? host.mid(1, host.size() - 2) : host) &&
        literal.protocol() == QAbstractSocket::IPv6Protocol) {
        nameFailed({IPv6Address, {shownHost()}});
        return;
    }
    m_nameTimer->start();
    m_nameAskedMs = m_clock.elapsed();
    // A .local name is answered by the computers of the local network themselves, over
    // multicast DNS; a name server is not asked for it unless nobody on the local network
    // can be asked (the system's resolver may know it from nss-mdns or its hosts file).
    if (isLocalName(host))
        emit hostNameWanted(m_run, host);
    else
        lookUpBySystem();
}

void CheckWorker::lookUpBySystem()
{
    // The system's resolver blocks, for as long as a silent name server makes it: on a
    // thread of its own, given up when it takes too long.
    if (m_lookupThread && m_lookupThread->busy())
        m_lookupThread.reset(); // left behind, still waiting for the last name server
    if (!m_lookupThread) {
        m_lookupThread =
            std::make_unique<BackgroundThread>(QStringLiteral("check lookup"), BackgroundThread::AtEnd::Abandon);
    }
    // The worker is reached only through the reply box, which is gone when it is.
    m_lookupThread->post([self = this, reply = m_replies.address(), run = m_run, host = m_request.host] {
        QElapsedTimer took;
        took.start();
        const systemresolver::Answer answer = systemresolver::lookUp(host);
        const qint64 ms = took.elapsed();
        reply.post([self, run, answer, ms] { self->systemLookupDone(run, answer, ms); });
    });
}

void CheckWorker::systemLookupDone(quint64 run, const systemresolver::Answer& answer, qint64 ms)
{
    using Failure = systemresolver::Answer::Failure;
    if (run != m_run || !m_active || m_nameDone)
        return;
    const QString host = shownHost();
    for (const QHostAddress& address : answer.addresses) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol) {
            say(ResolvedBySystem, {host, address.toString(), QString::number(ms)});
            nameDone();
            addressKnown(address);
            return;
        }
    }
    if (isLocalName(m_request.host))
        nameFailed({systemwords::rows().notOnLocalNetwork, {host, seconds(kNameMs)}});
    else if (answer.failure == Failure::NoSuchName)
        nameFailed({NoSuchName, {host}});
    else if (answer.failure == Failure::NameServer)
        nameFailed({NameServerSilent, {host, shownText(answer.words)}});
    else
        nameFailed({NoIPv4Address, {host}});
}

void CheckWorker::hostNameResolved(const QString& name, const QHostAddress& address)
{
    if (!m_active || m_nameDone || name != m_request.host)
        return;
    if (!address.isNull() && address.protocol() == QAbstractSocket::IPv4Protocol) {
        say(systemwords::rows().resolvedOnLan,
            {shownHost(), address.toString(), QString::number(m_clock.elapsed() - m_nameAskedMs)});
        nameDone();
        addressKnown(address);
    } else if (m_lanServing == false) {
        lookUpBySystem();
    } else {
        nameFailed({systemwords::rows().notOnLocalNetwork, {shownHost(), seconds(kNameMs)}});
    }
}

void CheckWorker::nameFailed(const Finding& failure)
{
    // The first outcome of the name step stands; the timer, the resolver and the deadline can each
    // come here later.
    if (m_nameDone)
        return;
    say(failure.id, failure.values);
    nameDone();
    // Set before the announced servers are matched below, as matchAnnounced() compares by name
    // only after a failure.
    m_nameFailed = true;
    // Without an address the way to the server is unknown, so the local network's interface is
    // asked about instead. The question must still be put, or the run would wait for firewalld
    // until the deadline.
    askFirewalld(localnetwork::lanInterface(m_subnets, m_defaultRoute));
    m_portDone = true;
    say(PortNotTried, {portText()});
    // A server announced under that name still shows where to go.
    for (const Announced& service : m_announced)
        matchAnnounced(service);
    tryToFinish();
}

void CheckWorker::nameDone()
{
    m_nameDone = true;
    m_nameTimer->stop();
}

void CheckWorker::addressKnown(const QHostAddress& address)
{
    m_address = address;
    const QString shown = address.toString();
    // Checked before the subnets, since this computer's own address also lies within one of them.
    if (address.isLoopback() || std::any_of(m_subnets.cbegin(), m_subnets.cend(), [&](const localnetwork::Subnet& s) {
            return s.address == address;
        })) {
        say(OwnAddress, {shown});
    } else if (const localnetwork::Subnet* subnet = localnetwork::subnetHolding(m_subnets, address)) {
        say(OnSubnet, {shown, subnet->interface, subnet->networkText()});
    } else {
        say(OtherNetwork, {shown});
    }
    // The address the system would send from shows which interface leads there. If it belongs to
    // none of the subnets, towards stays empty.
    const QHostAddress source = localnetwork::sourceAddressFor(address);
    QString towards; // the interface that the connection leaves through
    for (const localnetwork::Subnet& subnet : m_subnets) {
        if (subnet.address != source)
            continue;
        towards = subnet.interface;
        if (subnet.tunnel)
            say(ViaTunnel, {shown, subnet.interface});
    }
    askFirewalld(towards);
    // Servers announced before the address was known are matched now; later ones are matched as
    // they arrive in serviceResolved().
    for (const Announced& service : m_announced)
        matchAnnounced(service);

    // An open connection already proves what the probe would find out, so none is made.
    if (m_request.connectedNow) {
        m_serverAnswered = true;
        m_portDone = true;
        say(ConnectedNow, {target(), portText()});
        tryToFinish();
        return;
    }
    probe(address);
}

// The port

void CheckWorker::probe(const QHostAddress& address)
{
    m_probed = address;
    m_probe->start(address, m_request.port, kConnectMs, kAnswerMs, 512);
}

QString CheckWorker::shownHost() const
{
    return shownText(m_request.host);
}

QString CheckWorker::target() const
{
    const QString address = m_probed.isNull() ? (m_address ? m_address->toString() : QString()) : m_probed.toString();
    if (m_request.role == CheckRequest::Role::Server || m_request.host == address)
        return address;
    return shownHost() + QStringLiteral(" (") + address + u')';
}

void CheckWorker::probeDone(const PortProbe::Result& result)
{
    if (!m_active)
        return;
    m_portDone = true;
    const QStringList where{target(), portText()};
    switch (result.outcome) {
    case PortProbe::Outcome::Accepted:
        if (result.answer.isEmpty() && !result.closed) {
            m_serverAnswered = true;
            say(FreeServer, where);
        } else if (!result.answer.isEmpty() &&
                   (result.answer.startsWith(m_refusal) || m_refusal.startsWith(result.answer))) {
            m_serverAnswered = true;
            say(BusyServer, where + QStringList{cp936::decode(m_refusal)});
        } else if (result.answer.isEmpty()) {
            say(ClosedAtOnce, where);
        } else {
            say(NotAServer, where + QStringList{shownAnswer(result.answer)});
        }
        break;
    case PortProbe::Outcome::Refused:
        say(Refused, where);
        break;
    case PortProbe::Outcome::TimedOut:
        say(TimedOut, where + QStringList{seconds(kConnectMs)});
        emit found(m_run, systemfirewall::openOnServer(m_request.port));
        break;
    case PortProbe::Outcome::NoRoute:
        say(NoRoute, where);
        break;
    case PortProbe::Outcome::HostUnreachable:
        say(HostUnreachable, where);
        break;
    case PortProbe::Outcome::Failed:
        say(ConnectFailed, where + QStringList{shownText(systemwords::connectFailure(result.error))});
        break;
    }
    tryToFinish();
}

// The local network

void CheckWorker::lanServing(bool serving, const QString& localHostName)
{
    if (!m_active)
        return;
    m_lanServing = serving;
    if (serving && !localHostName.isEmpty() && m_localName != localHostName) {
        m_localName = localHostName;
        say(LocalName, {shownText(localHostName)});
    }
    giveAddresses();
    if (!serving) {
        // Nothing more will come from there.
        lanUnavailable();
        m_lanOver = true;
        tryToFinish();
    }
}

void CheckWorker::lanUnavailable()
{
    if (std::exchange(m_lanConcluded, true))
        return;
    say(systemwords::rows().noLocalName);
    say(systemwords::rows().lanUnavailable);
}

void CheckWorker::giveAddresses()
{
    // Given with the server's .local name where the local network tells it in time.
    if (m_request.role != CheckRequest::Role::Server || m_addressesGiven)
        return;
    m_addressesGiven = true;
    QStringList places;
    if (!m_localName.isEmpty())
        places << shownText(m_localName);
    for (const localnetwork::Subnet& subnet : m_subnets)
        places << subnet.address.toString();
    if (!places.isEmpty())
        say(AddressesToGive, {portText(), places.join(QStringLiteral(", "))});
}

void CheckWorker::serviceResolved(const QString& id, const QString& hostName, const QHostAddress& address,
                                  quint16 port, bool busy)
{
    Q_UNUSED(id);
    if (!m_active)
        return;
    m_lanServing = true;
    // The same server seen over two paths is one server here.
    for (const Announced& known : m_announced) {
        if (known.address == address && known.port == port)
            return;
    }
    const Announced service{hostName, address, port};
    m_announced << service;
    // Anyone on the local network may announce any host name.
    say(busy ? ServerAnnouncedBusy : ServerAnnouncedFree,
        {shownText(hostName), address.toString(), QString::number(port)});
    matchAnnounced(service);
}

void CheckWorker::matchAnnounced(const Announced& service)
{
    if (m_request.role != CheckRequest::Role::Client)
        return;
    const QString key = service.address.toString() + u':' + QString::number(service.port);
    if (m_matched.contains(key))
        return;
    if (m_address) {
        if (service.address != *m_address)
            return;
        m_matched.insert(key);
        QHostAddress literal;
        const QString host =
            shownText(literal.setAddress(m_request.host) ? service.hostName : m_request.host);
        if (service.port == m_request.port) {
            say(AnnouncedOnThisPort, {host, portText()});
            return;
        }
        // Another server copy of that computer may listen on the port tried.
        const bool onThisPort = std::any_of(m_announced.cbegin(), m_announced.cend(), [&](const Announced& other) {
            return other.address == service.address && other.port == m_request.port;
        });
        if (!onThisPort)
            say(AnnouncedOnOtherPort, {host, QString::number(service.port), portText()});
    } else if (m_nameFailed && sameComputer(service.hostName, m_request.host)) {
        m_matched.insert(key);
        say(AnnouncedUnderName,
            {shownText(service.hostName), service.address.toString(), QString::number(service.port)});
    }
}

void CheckWorker::lanWindowOver()
{
    // Closes the local network's part. A server's addresses are given now at the latest, without a
    // .local name if none has come.
    m_lanOver = true;
    giveAddresses();
    tryToFinish();
}

// The end

void CheckWorker::deadline()
{
    if (!m_active)
        return;
    // No time is left to ask firewalld anything new.
    m_firewalldAsked = true;
    if (!m_nameDone) {
        nameFailed({NameNoAnswerInTime, {shownHost(), seconds(kDeadlineMs)}});
    }
    // Only a call that does not return keeps a question to the firewall past its limit: one
    // that waits for the bus on Linux, or for the firewall's service on Windows.
    if (m_firewalldAskedMs && !m_firewalldDone)
        emit found(m_run, systemfirewall::silent(m_clock.elapsed() - *m_firewalldAskedMs));
    m_portDone = m_lanOver = m_firewalldDone = true;
    tryToFinish();
}

void CheckWorker::tryToFinish()
{
    // Called after every step that may have been the last; it goes on only when no part is open.
    if (!m_active || !m_lanOver || !m_nameDone || !m_portDone || !m_firewalldDone)
        return;
    // Covers both a reported false and no report at all. That no server was announced is said only
    // if the local network could really be asked.
    if (m_lanServing != true)
        lanUnavailable();
    else if (m_announced.isEmpty())
        say(NoServerAnnounced, {seconds(int(m_clock.elapsed()))});
    // Cleared before the signal, which comes last: a receiver may call start() from its slot, and
    // nothing after it touches the new run. The name's timer needs no stop here, as nameDone() has
    // stopped it or it was never started.
    m_active = false;
    m_lanTimer->stop();
    m_deadline->stop();
    emit finished(m_run, m_serverAnswered);
}
