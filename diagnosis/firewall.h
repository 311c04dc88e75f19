#pragma once

#include <QByteArrayView>
#include <QString>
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

// The readers: whether ufw is installed and on (nothing where it is not installed),
// whether firewalld runs (its pid file names a process of that name; nothing where
// firewalld is not installed), and whether the definitions are installed.
std::optional<bool> readUfwEnabled();
std::optional<bool> firewalldRuns();
bool firewalldServiceInstalled();
bool ufwProfileInstalled();

} // namespace firewall
