/*
 * Two mock D-Bus services that run on a bus whose address the caller gives. FakeBusService opens
 * the connection, puts itself on the object path as a virtual object and then takes the well-known
 * name, after which messages for that path arrive in the derived class's handleMessage. Each
 * handleMessage checks what was called, records it in public lists and sends its reply itself from
 * public fields that a test can change between calls. The structs and stream operators give QtDBus
 * the exact wire types of the replies, and they must be registered before the first one is sent.
 */
#include "support/fakefirewall.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QMap>

namespace {

// A zone's port entry as firewalld sends it: (ss).
struct PortEntry
{
    QString port;
    QString protocol;
};

// CheckAuthorization's answer: (bba{ss}).
struct AuthorizationResult
{
    // The two flags and the map are marshalled in this order, so reordering them changes the
    // reply's meaning though not its signature.
    bool authorised = false;
    bool challenge = false;
    QMap<QString, QString> details;
};

} // namespace

// The metatype macros specialise a Qt template and must stand at global scope, so the unnamed
// namespace is closed before them and reopened after.
Q_DECLARE_METATYPE(PortEntry)
Q_DECLARE_METATYPE(AuthorizationResult)

namespace {

// QtDBus derives the D-Bus signature from what this writes: two strings inside one structure give
// (ss). Without beginStructure the strings would go out as two separate values.
QDBusArgument& operator<<(QDBusArgument& out, const PortEntry& entry)
{
    out.beginStructure();
    out << entry.port << entry.protocol;
    out.endStructure();
    return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, PortEntry& entry)
{
    in.beginStructure();
    in >> entry.port >> entry.protocol;
    in.endStructure();
    return in;
}

QDBusArgument& operator<<(QDBusArgument& out, const AuthorizationResult& result)
{
    out.beginStructure();
    out << result.authorised << result.challenge << result.details;
    out.endStructure();
    return out;
}

// qDBusRegisterMetaType needs a reader as well as a writer, and this one must take the members in
// the order in which the writer puts them.
const QDBusArgument& operator>>(const QDBusArgument& in, AuthorizationResult& result)
{
    in.beginStructure();
    in >> result.authorised >> result.challenge >> result.details;
    in.endStructure();
    return in;
}

// Called by each service's constructor; the static's initialiser runs on the first call only,
// however many services a test creates.
void registerTypes()
{
    static const bool registered = [] {
        qDBusRegisterMetaType<PortEntry>();
        // The list needs a registration of its own: the "ports" setting travels as a QVariant
        // holding the whole list, a(ss), which registering the element alone doesn't cover.
        qDBusRegisterMetaType<QList<PortEntry>>();
        qDBusRegisterMetaType<AuthorizationResult>();
        return true;
    }();
    Q_UNUSED(registered);
}

} // namespace

FakeBusService::FakeBusService(const QString& address, const QString& connectionName, const QString& name,
                               const QString& path)
    : m_bus(QDBusConnection::connectToBus(address, connectionName))
{
    registerTypes();
    // Each step runs only if the one before it succeeded, so m_error holds the first failure and
    // stays empty when all went well. The object is registered before the name is taken, so a
    // client that sees the name appear finds the object already there. Any answer but
    // ServiceRegistered counts as a failure, such as when another connection owns the name.
    if (!m_bus.isConnected())
        m_error = m_bus.lastError().message();
    else if (!m_bus.registerVirtualObject(path, this))
        m_error = QStringLiteral("cannot register ") + path;
    else if (m_bus.interface()->registerService(name).value() != QDBusConnectionInterface::ServiceRegistered)
        m_error = QStringLiteral("cannot take the name ") + name;
}

FakeBusService::~FakeBusService()
{
    // QtDBus keeps a connection under its name until told to drop it. Without this, a later
    // service with the same connectionName would be given the old connection instead of a new one.
    QDBusConnection::disconnectFromBus(m_bus.name());
}

QString FakeBusService::introspect(const QString&) const
{
    return {};
}

FakeFirewalld::FakeFirewalld(const QString& address, const QString& connectionName)
    : FakeBusService(address, connectionName, QStringLiteral("org.fedoraproject.FirewallD1"),
                     QStringLiteral("/org/fedoraproject/FirewallD1"))
{
}

// Returning true tells QtDBus that the message is dealt with; on false it would send an error
// reply of its own. So every path here returns true, even the one that sends nothing.
bool FakeFirewalld::handleMessage(const QDBusMessage& message, const QDBusConnection& connection)
{
    const QString method = message.member();
    // A call without arguments yields an invalid QVariant and so an empty string, which is why
    // getDefaultZone is recorded as the bare method name.
    const QString argument = message.arguments().value(0).toString();
    calls << (argument.isEmpty() ? method : method + u' ' + argument);
    // For a received message, service() is the sender's unique bus name.
    callers << message.service();
    // Checked after the recording, so a test can still see the calls that are left without an
    // answer.
    if (silent)
        return true;

    if (method == QLatin1String("getZoneOfInterface")) {
        // An interface missing from the hash gets a default-constructed, empty string, which
        // stands for "in no zone".
        connection.send(message.createReply(zoneOfInterface.value(argument)));
    } else if (method == QLatin1String("getDefaultZone")) {
        connection.send(message.createReply(defaultZone));
    } else if (method == QLatin1String("getZoneSettings2") && !settingsError.isEmpty()) {
        // This branch comes before the lookup in zones, so a set settingsError wins for known and
        // unknown zones alike.
        connection.send(message.createErrorReply(settingsError,
                                                 QStringLiteral("Not Authorized(polkit): "
                                                                "org.fedoraproject.FirewallD1.config.info")));
    } else if (method == QLatin1String("getZoneSettings2") && zones.contains(argument)) {
        // The branch condition has checked that the zone exists, so operator[] doesn't insert an
        // empty one here.
        const Zone& zone = zones[argument];
        QList<PortEntry> ports;
        for (const auto& [port, protocol] : zone.ports)
            ports << PortEntry{port, protocol};
        // The map is sent as a{sv}. A zone with the single port ("10000", "tcp") gives a "ports"
        // entry holding a list of one (ss) structure.
        const QVariantMap settings{{QStringLiteral("target"), zone.target},
                                   {QStringLiteral("services"), zone.services},
                                   {QStringLiteral("ports"), QVariant::fromValue(ports)},
                                   {QStringLiteral("interfaces"), QStringList{}}};
        connection.send(message.createReply(settings));
    } else if (method == QLatin1String("getZoneSettings2")) {
        connection.send(message.createErrorReply(QStringLiteral("org.fedoraproject.FirewallD1.Exception"),
                                                 QStringLiteral("INVALID_ZONE: ") + argument));
    } else {
        connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                                 QStringLiteral("no method ") + method));
    }
    return true;
}

FakePolkit::FakePolkit(const QString& address, const QString& connectionName)
    : FakeBusService(address, connectionName, QStringLiteral("org.freedesktop.PolicyKit1"),
                     QStringLiteral("/org/freedesktop/PolicyKit1/Authority"))
{
}

bool FakePolkit::handleMessage(const QDBusMessage& message, const QDBusConnection& connection)
{
    // The signature is compared in full before any argument is touched, so the fixed indexes 0, 1
    // and 3 below exist and have the expected types: the subject, the action and the flags.
    if (message.member() != QLatin1String("CheckAuthorization") ||
        message.signature() != QLatin1String("(sa{sv})sa{ss}us")) {
        connection.send(
            message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
                                     QStringLiteral("wanted CheckAuthorization((sa{sv})sa{ss}us), not ") +
                                         message.member() + u'(' + message.signature() + u')'));
        return true;
    }
    const QList<QVariant> arguments = message.arguments();
    QString kind;
    QVariantMap subject;
    // QtDBus hands over a structure as a QDBusArgument still to be decoded. It is read in wire
    // order, the kind first and then the map of details, between beginStructure and endStructure.
    const QDBusArgument subjectArgument = arguments[0].value<QDBusArgument>();
    subjectArgument.beginStructure();
    subjectArgument >> kind >> subject;
    subjectArgument.endStructure();
    // A question about action "a.b" with flags 1 from a system-bus-name subject whose name is
    // ":1.7" is recorded as "a.b flags=1 subject=system-bus-name :1.7". A subject without a "name"
    // detail leaves the last part empty.
    questions << QStringLiteral("%1 flags=%2 subject=%3 %4")
                     .arg(arguments[1].toString())
                     .arg(arguments[3].toUInt())
                     .arg(kind, subject.value(QStringLiteral("name")).toString());
    // The challenge flag is the opposite of the answer: a refusal goes out as (false, true), which
    // in polkit means that authenticating could still gain the authorisation.
    connection.send(
        message.createReply(QVariant::fromValue(AuthorizationResult{authorised, !authorised, {}})));
    return true;
}
