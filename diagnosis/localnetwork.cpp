/*
 * Turns the kernel's text tables of routes and TCP sockets into typed lists, and picks from such
 * lists the default route, the interface facing the local network and the subnet that holds an
 * address. Both parsers cut the text into views with lines() and fields(), decode addresses
 * through hexWord() and drop a row when a column they need is malformed. Nothing here reads the
 * system or keeps state: callers hand in the text or the lists.
 */
#include "diagnosis/localnetwork.h"

#include <QDir>
#include <QFile>
#include <QtEndian>
#include <algorithm>
#include <array>
#include <bit>

namespace localnetwork {
namespace {

// The kernel writes an IPv4 address in these files as the hexadecimal of the 32-bit word
// that holds its bytes in network order, as the machine reads that word.
std::optional<quint32> hexWord(QByteArrayView text)
{
    bool ok = false;
    const quint32 value = text.toUInt(&ok, 16);
    // The length is checked too, because toUInt() alone would accept "1F", which is not a whole
    // word.
    if (!ok || text.size() != 8)
        return std::nullopt;
    return value;
}

std::optional<QHostAddress> ipv4FromHex(QByteArrayView text)
{
    const std::optional<quint32> word = hexWord(text);
    if (!word)
        return std::nullopt;
    return QHostAddress(qFromBigEndian(*word));
}

// An IPv6 address is four such words.
std::optional<QHostAddress> ipv6FromHex(QByteArrayView text)
{
    if (text.size() != 32)
        return std::nullopt;
    Q_IPV6ADDR bytes;
    for (int word = 0; word < 4; ++word) {
        const std::optional<quint32> value = hexWord(text.sliced(word * 8, 8));
        if (!value)
            return std::nullopt;
        // Goes to host order and back to network order, so the bytes land right on either kind of
        // machine: the last word of ::1, "01000000" on a little-endian one, is stored as 00 00 00
        // 01.
        qToBigEndian(qFromBigEndian(*value), &bytes.c[word * 4]);
    }
    return QHostAddress(bytes);
}

// Runs of blanks and tabs count as one separator, so padded columns yield no empty fields. The
// views point into the caller's text, which must outlive them.
QList<QByteArrayView> fields(QByteArrayView line)
{
    QList<QByteArrayView> found;
    qsizetype at = 0;
    while (at < line.size()) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t'))
            ++at;
        const qsizetype start = at;
        while (at < line.size() && line[at] != ' ' && line[at] != '\t')
            ++at;
        if (at > start)
            found << line.sliced(start, at - start);
    }
    return found;
}

QList<QByteArrayView> lines(QByteArrayView text)
{
    QList<QByteArrayView> found;
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = text.indexOf('\n', start);
        // A last line without a newline still counts.
        if (end < 0)
            end = text.size();
        found << text.sliced(start, end - start);
        start = end + 1;
    }
    return found;
}

} // namespace

QHostAddress Subnet::network() const
{
    const quint32 mask = prefixLength <= 0 ? 0 : ~quint32(0) << (32 - std::min(prefixLength, 32));
    return QHostAddress(address.toIPv4Address() & mask);
}

QString Subnet::addressText() const
{
    return address.toString() + u'/' + QString::number(prefixLength);
}

QString Subnet::networkText() const
{
    return network().toString() + u'/' + QString::number(prefixLength);
}

bool isTunnelName(const QString& interface)
{
    for (const char* prefix : {"tun", "tap", "wg", "ppp", "vpn", "ipsec", "gre", "tailscale", "zt", "utun"}) {
        if (interface.startsWith(QLatin1String(prefix)))
            return true;
    }
    return false;
}

bool isTunnelAdapter(quint32 ifType, const QString& name, const QString& description)
{
    // IF_TYPE_PPP (Windows' own VPN connections), IF_TYPE_PROP_VIRTUAL (WireGuard's and
    // OpenVPN's Wintun adapters), IF_TYPE_TUNNEL.
    constexpr quint32 ppp = 23;
    constexpr quint32 propVirtual = 53;
    constexpr quint32 tunnel = 131;
    if (ifType == ppp || ifType == propVirtual || ifType == tunnel || isTunnelName(name))
        return true;
    // Drivers of VPN clients whose adapters say they are Ethernet.
    for (const char* driver : {"TAP-Windows", "Wintun", "WireGuard", "VPN", "AnyConnect", "Tailscale", "ZeroTier"}) {
        if (description.contains(QLatin1String(driver), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

QString lanInterface(const QList<Subnet>& subnets, const std::optional<Route>& defaultRoute)
{
    // A route carries only the interface's name, so the tunnel flag is looked up among the
    // subnets; it catches tunnels whose names do not show it.
    const auto tunnel = [&](const QString& interface) {
        return isTunnelName(interface) || std::any_of(subnets.cbegin(), subnets.cend(), [&](const Subnet& subnet) {
                   return subnet.interface == interface && subnet.tunnel;
               });
    };
    if (defaultRoute && !tunnel(defaultRoute->interface))
        return defaultRoute->interface;
    for (const Subnet& subnet : subnets) {
        if (!subnet.tunnel)
            return subnet.interface;
    }
    // No subnet outside a tunnel is left here, so the default route's interface is returned even
    // though it is a tunnel.
    return defaultRoute ? defaultRoute->interface : QString();
}

const Subnet* subnetHolding(const QList<Subnet>& subnets, const QHostAddress& address)
{
    const Subnet* best = nullptr;
    for (const Subnet& subnet : subnets) {
        if (address.isInSubnet(subnet.address, subnet.prefixLength) &&
            (!best || subnet.prefixLength > best->prefixLength))
            best = &subnet;
    }
    return best;
}

QList<Route> parseRoutes(QByteArrayView text)
{
    constexpr uint up = 0x1; // RTF_UP
    QList<Route> routes;
    const QList<QByteArrayView> all = lines(text);
    for (qsizetype i = 1; i < all.size(); ++i) { // the first line names the columns
        const QList<QByteArrayView> columns = fields(all[i]);
        // The mask in column 7 is the last one used; shorter rows, blank ones included, are passed
        // over before anything is indexed.
        if (columns.size() < 8)
            continue;
        bool flagsOk = false, metricOk = false;
        const uint flags = columns[3].toUInt(&flagsOk, 16);
        const int metric = columns[6].toInt(&metricOk);
        const std::optional<QHostAddress> destination = ipv4FromHex(columns[1]);
        const std::optional<QHostAddress> gateway = ipv4FromHex(columns[2]);
        const std::optional<quint32> mask = hexWord(columns[7]);
        if (!flagsOk || !metricOk || !destination || !gateway || !mask || !(flags & up))
            continue;
        Route route;
        route.interface = QString::fromUtf8(columns[0]);
        route.destination = *destination;
        if (gateway->toIPv4Address() != 0)
            route.gateway = *gateway;
        route.prefixLength = std::popcount(*mask);
        route.metric = metric;
        routes << route;
    }
    return routes;
}

std::optional<Route> defaultRoute(const QList<Route>& routes)
{
    std::optional<Route> best;
    for (const Route& route : routes) {
        // Of several default routes with the same metric, the first in the list is kept.
        if (route.prefixLength == 0 && (!best || route.metric < best->metric))
            best = route;
    }
    return best;
}

QList<Listener> parseListeners(QByteArrayView text)
{
    constexpr QByteArrayView listening = "0A"; // TCP_LISTEN
    QList<Listener> listeners;
    const QList<QByteArrayView> all = lines(text);
    for (qsizetype i = 1; i < all.size(); ++i) {
        // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ...
        const QList<QByteArrayView> columns = fields(all[i]);
        if (columns.size() < 10 || columns[3] != listening)
            continue;
        const QByteArrayView local = columns[1];
        const qsizetype colon = local.indexOf(':');
        if (colon < 0)
            continue;
        const QByteArrayView hexAddress = local.first(colon);
        const std::optional<QHostAddress> address =
            hexAddress.size() == 8 ? ipv4FromHex(hexAddress) : ipv6FromHex(hexAddress);
        bool portOk = false, inodeOk = false;
        // The port is written as a plain number and, unlike the address, needs no swap: "1F90" is
        // 8080.
        const uint port = local.sliced(colon + 1).toUInt(&portOk, 16);
        const quint64 inode = columns[9].toULongLong(&inodeOk);
        if (!address || !portOk || port > 0xFFFF || !inodeOk)
            continue;
        listeners << Listener{*address, quint16(port), inode};
    }
    return listeners;
}

quint64 socketInode(QByteArrayView linkTarget)
{
    constexpr QByteArrayView prefix = "socket:[";
    if (!linkTarget.startsWith(prefix) || !linkTarget.endsWith(']'))
        return 0;
    bool ok = false;
    // "socket:[1234]" has 13 characters, and 13 - 8 - 1 leaves the four digits. Empty brackets
    // fail the conversion and give 0, as a link to anything else does.
    const quint64 inode = linkTarget.sliced(prefix.size(), linkTarget.size() - prefix.size() - 1).toULongLong(&ok);
    return ok ? inode : 0;
}

} // namespace localnetwork
