#include "diagnosis/firewalldquery.h"

#include "bus/busconnection.h"
#include "chat/showntext.h"
#include "diagnosis/firewall.h"

#include <QEventLoop>
#include <QTimer>
#include <algorithm>

using enum diagnosis::FindingId;

namespace {

constexpr char kFirewalld[] = "org.fedoraproject.FirewallD1";
constexpr char kFirewalldPath[] = "/org/fedoraproject/FirewallD1";
constexpr char kZoneInterface[] = "org.fedoraproject.FirewallD1.zone";
const BusObject kBusDaemon{"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus"};
const BusObject kPolkit{"org.freedesktop.PolicyKit1", "/org/freedesktop/PolicyKit1/Authority",
                        "org.freedesktop.PolicyKit1.Authority"};
// What firewalld requires of those who ask what a zone lets in.
constexpr char kConfigInfo[] = "org.fedoraproject.FirewallD1.config.info";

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

// An array of strings (as).
QStringList texts(sd_bus_message* message)
{
    QStringList read;
    const char* text = nullptr;
    if (sd_bus_message_enter_container(message, 'a', "s") > 0) {
        while (sd_bus_message_read(message, "s", &text) > 0)
            read << QString::fromUtf8(text);
        sd_bus_message_exit_container(message);
    }
    return read;
}

// A zone's ports (a(ss)), each (port, protocol) a list of two.
QVariantList ports(sd_bus_message* message)
{
    QVariantList read;
    const char* port = nullptr;
    const char* protocol = nullptr;
    if (sd_bus_message_enter_container(message, 'a', "(ss)") > 0) {
        while (sd_bus_message_read(message, "(ss)", &port, &protocol) > 0)
            read << QVariant(QVariantList{QString::fromUtf8(port), QString::fromUtf8(protocol)});
        sd_bus_message_exit_container(message);
    }
    return read;
}

// getZoneSettings2's a{sv}, as far as firewall::zoneOpening reads it: the target (s), the
// services (as) and the ports (a(ss)). Entries of other names or types are passed over.
QVariantMap zoneSettings(sd_bus_message* settings)
{
    QVariantMap read;
    if (sd_bus_message_enter_container(settings, 'a', "{sv}") <= 0)
        return read;
    const char* key = nullptr;
    while (sd_bus_message_enter_container(settings, 'e', "sv") > 0 &&
           sd_bus_message_read(settings, "s", &key) > 0) {
        const QString name = QString::fromUtf8(key);
        const char* type = nullptr;
        sd_bus_message_peek_type(settings, nullptr, &type); // what the variant holds
        const QByteArray holds = type;
        if ((name == QLatin1String("target") && holds == "s") ||
            (name == QLatin1String("services") && holds == "as") ||
            (name == QLatin1String("ports") && holds == "a(ss)")) {
            sd_bus_message_enter_container(settings, 'v', holds.constData());
            const char* target = nullptr;
            if (holds == "s" && sd_bus_message_read(settings, "s", &target) > 0)
                read.insert(name, QString::fromUtf8(target));
            else if (holds == "as")
                read.insert(name, texts(settings));
            else if (holds == "a(ss)")
                read.insert(name, ports(settings));
            sd_bus_message_exit_container(settings);
        } else {
            sd_bus_message_skip(settings, "v");
        }
        sd_bus_message_exit_container(settings);
    }
    return read;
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
    // Zones and the reasons that the C library, the bus or firewalld give are theirs to word.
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
    return {FirewalldSilent, {QString::fromLatin1(kBusDaemon.service), secondsWithin(ms, kLimitMs)}};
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
    m_bus->call(kBusDaemon, "GetNameOwner", guarded(&FirewalldQuery::ownerKnown), m_limitMs, "s", kFirewalld);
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
    const QString who = QString::fromLatin1(m_asking == Asking::Bus         ? kBusDaemon.service.constData()
                                            : m_asking == Asking::Firewalld ? kFirewalld
                                                                            : kPolkit.service.constData());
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

template <typename... Arguments>
void FirewalldQuery::callFirewalld(const char* interface, const char* method,
                                   void (FirewalldQuery::*answered)(const BusReply&), const char* types,
                                   Arguments... arguments)
{
    m_asking = Asking::Firewalld;
    m_bus->call({m_owner, kFirewalldPath, interface}, method, guarded(answered), remainingMs(), types,
                arguments...);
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
    m_owner = reply.text().toUtf8();
    if (m_interface.isEmpty()) {
        callFirewalld(kFirewalld, "getDefaultZone", &FirewalldQuery::defaultZoneKnown);
        return;
    }
    callFirewalld(kZoneInterface, "getZoneOfInterface", &FirewalldQuery::interfaceZoneKnown, "s",
                  m_interface.toUtf8().constData());
}

void FirewalldQuery::interfaceZoneKnown(const BusReply& reply)
{
    if (failed(reply.error))
        return;
    m_zone = reply.text();
    if (m_zone.isEmpty()) {
        // Bound to no zone of its own, the interface is in the default zone.
        callFirewalld(kFirewalld, "getDefaultZone", &FirewalldQuery::defaultZoneKnown);
        return;
    }
    say(FirewalldZone, {m_interface, m_zone});
    zoneKnown();
}

void FirewalldQuery::defaultZoneKnown(const BusReply& reply)
{
    if (failed(reply.error))
        return;
    m_zone = reply.text();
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
    // The subject, this connection: ("system-bus-name", {"name": our unique name}); the
    // action; no details; the flags; no cancellation id.
    m_bus->call(kPolkit, "CheckAuthorization", guarded(&FirewalldQuery::polkitAnswered), remainingMs(),
                "(sa{sv})sa{ss}us", "system-bus-name", 1u, "name", "s",
                m_bus->uniqueName().toUtf8().constData(), kConfigInfo, 0u, 0u, "");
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
    int authorised = 0;
    int challenge = 0;
    if (!error.isSet() && sd_bus_message_enter_container(reply.message(), 'r', "bba{ss}") > 0)
        sd_bus_message_read(reply.message(), "bb", &authorised, &challenge);
    if (authorised)
        askZoneSettings();
    else
        adminMustLook();
}

void FirewalldQuery::askZoneSettings()
{
    callFirewalld(kZoneInterface, "getZoneSettings2", &FirewalldQuery::settingsKnown, "s",
                  m_zone.toUtf8().constData());
}

void FirewalldQuery::settingsKnown(const BusReply& reply)
{
    if (failed(reply.error))
        return;
    const QString port = QString::number(m_port);
    const firewall::ZoneOpening opening = firewall::zoneOpening(zoneSettings(reply.message()), m_port);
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
