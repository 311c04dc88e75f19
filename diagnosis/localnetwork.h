#pragma once

#include <QByteArrayView>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <optional>

// What this computer's system says about its own network, as far as any user may read
// it: its IPv4 subnets, its routes, the TCP ports that are listened on and which process
// holds them. On Linux from the kernel's files (/proc/net/route, /proc/net/tcp and tcp6,
// /proc/PID/fd); the parsers take the files' text, so tests give them text of their own.
// On Windows from the IP helper's tables (GetAdaptersAddresses, GetIpForwardTable2,
// GetExtendedTcpTable) and the processes' image names. The readers read the system's.
namespace localnetwork {

// One IPv4 address of an interface that is up, with its subnet.
struct Subnet
{
    QString interface;
    QHostAddress address;
    int prefixLength = 32;
    bool tunnel = false; // a VPN or another tunnel: tun, tap, wg, ppp and their kind

    QHostAddress network() const;
    // "192.168.1.23/24" and "192.168.1.0/24".
    QString addressText() const;
    QString networkText() const;
};

// Whether an interface of this name is a VPN or another tunnel.
bool isTunnelName(const QString& interface);
// Whether a Windows network adapter is a VPN or another tunnel, by what GetAdaptersAddresses
// tells of it: its interface type (IANA's ifType: PPP, a tunnel, a vendor's virtual
// adapter), its name, and its driver's description (OpenVPN's TAP-Windows adapter, say,
// is of the Ethernet type).
bool isTunnelAdapter(quint32 ifType, const QString& name, const QString& description);

// The subnet of `subnets` that holds `address` (the longest prefix, as routing picks
// it), or null.
const Subnet* subnetHolding(const QList<Subnet>& subnets, const QHostAddress& address);

struct Route
{
    QString interface;
    QHostAddress destination;
    QHostAddress gateway; // null for a route without one
    int prefixLength = 0;
    int metric = 0;
};

// The routes of /proc/net/route that are up; malformed lines are passed over.
QList<Route> parseRoutes(QByteArrayView text);
// The default route the kernel takes: the one with the lowest metric.
std::optional<Route> defaultRoute(const QList<Route>& routes);
// The interface towards the local network, where other computers come from: the default
// route's unless that is a VPN or tunnel, else the first other one with an address; empty
// where there is none.
QString lanInterface(const QList<Subnet>& subnets, const std::optional<Route>& defaultRoute);

struct Listener
{
    QHostAddress address;
    quint16 port = 0;
    // What tells its holders: the socket's inode on Linux; on Windows, whose table names
    // the holder, that process's id (0 where the system does not know it).
    quint64 inode = 0;
};

// The listening sockets of /proc/net/tcp or /proc/net/tcp6.
QList<Listener> parseListeners(QByteArrayView text);
// The socket inode that a link in /proc/PID/fd stands for ("socket:[1234]"), or 0.
quint64 socketInode(QByteArrayView linkTarget);

// A process that holds a socket.
struct Holder
{
    qint64 pid = 0;
    // Its name: as /proc/PID/comm gives it on Linux; on Windows its image's file name
    // ("vexlo-chat.exe"), as Task Manager shows it.
    QString program;
};

// Whether a holder's program is this program, by its name as readHolders gives it.
bool isOurProgram(const QString& program);

// The readers. Each asks the system and may take a while on a busy computer: off the UI
// thread.
QList<Subnet> readSubnets();
QList<Route> readRoutes();
// The address of this computer that a connection to `to` would leave from, as the
// routes choose it (nothing is sent); null where no route leads there.
QHostAddress sourceAddressFor(const QHostAddress& to);
// The sockets that listen on TCP port `port`, IPv4 and IPv6.
QList<Listener> readListeners(quint16 port);
// The processes that hold the socket: none where the system does not tell them (/proc
// shows them only to their user and to root; Windows' table may not know the process).
QList<Holder> readHolders(quint64 inode);

} // namespace localnetwork
