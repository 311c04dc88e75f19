#pragma once

#include <QByteArrayView>
#include <QString>
#include <QVariantMap>
#include <optional>

// What can be learnt of the local firewalls without root, and the commands that open a
// port in them. The package ships a firewalld service and a ufw application profile,
// both named vexlo-chat, for the default port; a command names them where they are
// installed and the port otherwise.
namespace firewall {

inline constexpr char kServiceName[] = "vexlo-chat";
// The port that the shipped definitions open.
inline constexpr quint16 kServicePort = 10000;

// What /etc/ufw/ufw.conf says: ENABLED=yes or no (the last one counts, quotes allowed),
// or nothing when it does not say.
std::optional<bool> ufwEnabledIn(QByteArrayView conf);

// The command that lets TCP port `port` in: through the service or profile when it is
// installed and opens that port, else by the port's number. `zone` may be empty.
QString firewalldOpenCommand(quint16 port, const QString& zone, bool serviceInstalled);
QString ufwOpenCommand(quint16 port, bool profileInstalled);
// The command with which an administrator sees what a firewalld zone lets in.
QString firewalldLookCommand(const QString& zone);

// How a firewalld zone lets a TCP port in, as its settings say (getZoneSettings2 of
// firewalld's D-Bus interface: "target", "services", "ports").
struct ZoneOpening
{
    enum class How
    {
        Closed,
        Service,    // the zone has the service, which opens the port
        Port,       // a port entry covers it: `entry` is the entry ("10000", "9000-11000")
        Everything, // the zone's target accepts whatever is not otherwise handled
    };
    How how = How::Closed;
    QString entry;
};
ZoneOpening zoneOpening(const QVariantMap& settings, quint16 port);

// The readers: whether ufw is installed and on (nothing where it is not installed), and
// whether the definitions are installed.
std::optional<bool> readUfwEnabled();
bool firewalldServiceInstalled();
bool ufwProfileInstalled();

} // namespace firewall
