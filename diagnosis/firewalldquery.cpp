#include "diagnosis/firewalldquery.h"

#include "bus/busconnection.h"
#include "chat/showntext.h"
#include "diagnosis/firewall.h"

#include <QEventLoop>
#include <QTimer>
#include <algorithm>

using enum diagnosis::FindingId;

namespace {

const QString kFirewalld = QStringLiteral("org.fedoraproject.FirewallD1");
const QString kFirewalldPath = QStringLiteral("/org/fedoraproject/FirewallD1");
const QString kZoneInterface = QStringLiteral("org.fedoraproject.FirewallD1.zone");
const BusObject kBusDaemon{QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                           QStringLiteral("org.freedesktop.DBus")};
const BusObject kPolkit{QStringLiteral("org.freedesktop.PolicyKit1"),
                        QStringLiteral("/org/freedesktop/PolicyKit1/Authority"),
                        QStringLiteral("org.freedesktop.PolicyKit1.Authority")};
// What firewalld requires of those who ask what a zone lets in.
const QString kConfigInfo = QStringLiteral("org.fedoraproject.FirewallD1.config.info");

// Rounded, at least 1 s, and no more than the limit.
QString secondsWithin(qint64 ms, int limitMs)
{
    return QString::number(std::clamp<qint64>((ms + 500) / 1000, 1, std::max(1, limitMs / 1000)));
}

bool isError(const BusError& error, const char* name)
{
    return error.name == QLatin1String(name);
}

bool noAnswer(const BusError& error)
{
    return isError(error, "org.freedesktop.DBus.Error.NoReply") ||
           isError(error, "org.freedesktop.DBus.Error.Timeout") ||
           isError(error, "org.freedesktop.DBus.Error.TimedOut");
}

// The bus's policy, firewalld's polkit check, or a service that would need to ask the
// user: in each, only someone with more rights can look.
bool refused(const BusError& error)
{
    return isError(error, "org.freedesktop.DBus.Error.AccessDenied") ||
           isError(error, "org.freedesktop.DBus.Error.InteractiveAuthorizationRequired") ||
           error.name.endsWith(QLatin1String(".NotAuthorizedException"));
}

} // namespace

FirewalldQuery::FirewalldQuery(QObject* parent) : QObject(parent), m_limit(new QTimer(this))
{
    m_limit->setSingleShot(true);
    m_limit->setInterval(kLimitMs);
    connect(m_limit, &QTimer::timeout, this, &FirewalldQuery::giveUp);
}

FirewalldQuery::~FirewalldQuery() = default;

void FirewalldQuery::say(diagnosis::FindingId id, const QStringList& values)
{
    // Zones and the reasons that libdbus, the bus or firewalld give are theirs to word.
    QStringList shown;
    for (const QString& value : values)
        shown << shownText(value);
    emit found(diagnosis::Finding{id, shown});
}

void FirewalldQuery::askOnce(const QString& interface, quint16 port, bool askPort, int limitMs,
                             const std::function<void(const diagnosis::Finding&)>& found,
                             const std::function<void()>& finished)
{
    QEventLoop loop;
    FirewalldQuery query; // after the loop: gone before it, and its connection with it
    bool over = false;
    connect(&query, &FirewalldQuery::found, &query,
            [&found](const diagnosis::Finding& finding) { found(finding); });
    connect(&query, &FirewalldQuery::finished, &query, [&] {
        over = true;
        finished();
        loop.quit();
    });
    query.start(interface, port, askPort, limitMs);
    // Also ended by the thread's own end, which ends every loop of the thread.
    if (!over)
        loop.exec();
}

diagnosis::Finding FirewalldQuery::busSilent(qint64 ms)
{
    return {FirewalldSilent, {kBusDaemon.service, secondsWithin(ms, kLimitMs)}};
}

void FirewalldQuery::start(const QString& interface, quint16 port, bool askPort, int limitMs)
{
    stop();
    ++m_run;
    m_running = true;
    m_limitMs = std::max(1, limitMs);
    m_asking = Asking::Bus;
    m_interface = interface;
    m_port = port;
    m_askPort = askPort;
    m_connected = false;
    m_owner.clear();
    m_zone.clear();
    m_limit->start(m_limitMs);
    m_clock.start();

    m_bus = new BusConnection(this);
    connect(m_bus, &BusConnection::connected, this, [this] { m_connected = true; });
    connect(m_bus, &BusConnection::closed, this, [this, run = m_run](const BusError& why) {
        if (run == m_run && m_running)
            failed(why.isSet() ? why
                               : BusError{QStringLiteral("org.freedesktop.DBus.Error.Disconnected"), {}});
    });
    // The connection's own deadline comes after the query's: a bus that does not
    // answer is given up here first, in words, and only then is the connection closed.
    m_bus->open(BusConnection::Bus::System, m_limitMs + 1000);
    // Asked behind the bus's welcome. Only a name that someone owns is called.
    m_bus->call(kBusDaemon, QStringLiteral("GetNameOwner"), {kFirewalld},
                guarded(&FirewalldQuery::ownerKnown), m_limitMs);
}

void FirewalldQuery::stop()
{
    m_running = false;
    m_limit->stop();
    if (m_bus) {
        // Perhaps from inside one of its own handlers: gone once that has returned.
        disconnect(m_bus, nullptr, this, nullptr);
        m_bus->deleteLater();
        m_bus = nullptr;
    }
}

int FirewalldQuery::remainingMs() const
{
    return int(std::max<qint64>(1, m_limitMs - m_clock.elapsed()));
}

void FirewalldQuery::giveUp()
{
    if (!m_running)
        return;
    const QString who = m_asking == Asking::Bus         ? kBusDaemon.service
                        : m_asking == Asking::Firewalld ? kFirewalld
                                                        : kPolkit.service;
    // Cut short by the check's own end, it has had less than its limit.
    say(FirewalldSilent, {who, secondsWithin(m_clock.elapsed(), kLimitMs)});
    finish();
}

void FirewalldQuery::finish()
{
    stop();
    emit finished();
}

BusConnection::ReplyHandler FirewalldQuery::guarded(void (FirewalldQuery::*answered)(const BusReply&))
{
    // An answer to a question of a run that has ended since counts for nothing.
    return [this, run = m_run, answered](const BusReply& reply) {
        if (run == m_run && m_running)
            (this->*answered)(reply);
    };
}

void FirewalldQuery::callFirewalld(const QString& interface, const QString& method,
                                   const QVariantList& arguments,
                                   void (FirewalldQuery::*answered)(const BusReply&))
{
    m_asking = Asking::Firewalld;
    m_bus->call({m_owner, kFirewalldPath, interface}, method, arguments, guarded(answered), remainingMs());
}

void FirewalldQuery::ownerKnown(const BusReply& reply)
{
    if (isError(reply.error, "org.freedesktop.DBus.Error.NameHasNoOwner")) {
        say(FirewalldNotRunning);
        finish();
        return;
    }
    if (failed(reply.error))
        return;
    // Its unique name: a call to that starts nothing on demand, should firewalld end
    // in the meantime.
    m_owner = reply.arguments.value(0).toString();
    if (m_interface.isEmpty()) {
        callFirewalld(kFirewalld, QStringLiteral("getDefaultZone"), {}, &FirewalldQuery::defaultZoneKnown);
        return;
    }
    callFirewalld(kZoneInterface, QStringLiteral("getZoneOfInterface"), {m_interface},
                  &FirewalldQuery::interfaceZoneKnown);
}

void FirewalldQuery::interfaceZoneKnown(const BusReply& reply)
{
    if (failed(reply.error))
        return;
    m_zone = reply.arguments.value(0).toString();
    if (m_zone.isEmpty()) {
        // Bound to no zone of its own, the interface is in the default zone.
        callFirewalld(kFirewalld, QStringLiteral("getDefaultZone"), {}, &FirewalldQuery::defaultZoneKnown);
        return;
    }
    say(FirewalldZone, {m_interface, m_zone});
    zoneKnown();
}

void FirewalldQuery::defaultZoneKnown(const BusReply& reply)
{
    if (failed(reply.error))
        return;
    m_zone = reply.arguments.value(0).toString();
    say(FirewalldDefaultZone, {m_zone});
    zoneKnown();
}

void FirewalldQuery::zoneKnown()
{
    if (!m_askPort) {
        finish();
        return;
    }
    // Whether this process may see what the zone lets in, without anyone being asked
    // for a password (flags 0: no interaction).
    m_asking = Asking::Polkit;
    const BusStruct subject{
        {QStringLiteral("system-bus-name"), QVariantMap{{QStringLiteral("name"), m_bus->uniqueName()}}}};
    m_bus->call(kPolkit, QStringLiteral("CheckAuthorization"),
                {QVariant::fromValue(subject), kConfigInfo, QVariant::fromValue(QMap<QString, QString>{}), 0u,
                 QString()},
                guarded(&FirewalldQuery::polkitAnswered), remainingMs());
}

void FirewalldQuery::polkitAnswered(const BusReply& reply)
{
    const BusError& error = reply.error;
    if (isError(error, "org.freedesktop.DBus.Error.ServiceUnknown") ||
        isError(error, "org.freedesktop.DBus.Error.NameHasNoOwner")) {
        // Without polkit, firewalld answers root only, and asks nobody else.
        askZoneSettings();
        return;
    }
    if (noAnswer(error)) {
        giveUp();
        return;
    }
    // (bba{ss}): authorised, a challenge, details.
    const bool authorised = !error.isSet() && reply.arguments.value(0).toList().value(0).toBool();
    if (authorised)
        askZoneSettings();
    else
        adminMustLook();
}

void FirewalldQuery::askZoneSettings()
{
    callFirewalld(kZoneInterface, QStringLiteral("getZoneSettings2"), {m_zone},
                  &FirewalldQuery::settingsKnown);
}

void FirewalldQuery::settingsKnown(const BusReply& reply)
{
    if (failed(reply.error))
        return;
    const QString port = QString::number(m_port);
    const firewall::ZoneOpening opening = firewall::zoneOpening(reply.arguments.value(0).toMap(), m_port);
    switch (opening.how) {
    case firewall::ZoneOpening::How::Service:
        say(FirewalldServiceOpen, {port, m_zone});
        break;
    case firewall::ZoneOpening::How::Port:
        say(FirewalldPortOpen, {port, m_zone, opening.entry});
        break;
    case firewall::ZoneOpening::How::Everything:
        say(FirewalldZoneAccepts, {port, m_zone});
        break;
    case firewall::ZoneOpening::How::Closed:
        say(FirewalldPortClosed,
            {port, m_zone,
             firewall::firewalldOpenCommand(m_port, m_zone, firewall::firewalldServiceInstalled())});
        break;
    }
    finish();
}

void FirewalldQuery::adminMustLook()
{
    const QString port = QString::number(m_port);
    say(FirewalldAdminOnly, {port, firewall::firewalldLookCommand(m_zone)});
    say(OpenPortCommand,
        {port, firewall::firewalldOpenCommand(m_port, m_zone, firewall::firewalldServiceInstalled())});
    finish();
}

bool FirewalldQuery::failed(const BusError& error)
{
    if (!error.isSet())
        return false;
    if (noAnswer(error)) {
        giveUp();
    } else if (!m_connected) {
        // No socket, or nobody listening on it: no system bus to reach firewalld on.
        say(FirewalldNoSystemBus, {error.message.isEmpty() ? error.name : error.message});
        finish();
    } else if (refused(error) && m_askPort) {
        adminMustLook();
    } else {
        say(FirewalldNotAsked, {error.message.isEmpty() ? error.name : error.message});
        finish();
    }
    return true;
}
