#include "diagnosis/localnetwork.h"

#include <QHash>
#include <QtEndian>
#include <vector>
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <netioapi.h>
#include <tlhelp32.h>
// The COM headers that come with these make "interface" a keyword of their own.
#undef interface

// The readers, from what the IP helper tells any user: the adapters and their addresses
// (GetAdaptersAddresses), the routes (GetIpForwardTable2), the TCP listeners with the id
// of the process that holds each (GetExtendedTcpTable), and the processes' image names.
namespace localnetwork {
namespace {

// Windows Sockets, for as long as a reader needs them.
class Winsock
{
public:
    Winsock()
    {
        WSADATA data;
        m_started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }
    ~Winsock()
    {
        if (m_started)
            WSACleanup();
    }
    Winsock(const Winsock&) = delete;
    Winsock& operator=(const Winsock&) = delete;
    bool started() const { return m_started; }

private:
    bool m_started = false;
};

QHostAddress ipv4Of(const in_addr& address)
{
    return QHostAddress(qFromBigEndian(quint32(address.s_addr)));
}

// A network adapter that is up, as the check needs it: interfaces are named as the
// Control Panel and ipconfig name them ("以太网", "WLAN").
struct Adapter
{
    quint32 index = 0;
    QString name;
    bool tunnel = false;
    quint32 metric = 0; // the interface's own, which Windows adds to each route's metric
    QList<Subnet> subnets;
};

QList<Adapter> readAdapters()
{
    constexpr ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    std::vector<char> buffer;
    ULONG size = 16 * 1024;
    ULONG result = ERROR_BUFFER_OVERFLOW;
    // The list may grow between asking for its size and reading it.
    for (int tries = 0; tries < 4 && result == ERROR_BUFFER_OVERFLOW; ++tries) {
        buffer.resize(size);
        result = GetAdaptersAddresses(AF_INET, flags, nullptr,
                                      reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    QList<Adapter> adapters;
    if (result != NO_ERROR)
        return adapters;
    for (auto* found = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data()); found; found = found->Next) {
        if (found->OperStatus != IfOperStatusUp || found->IfType == IF_TYPE_SOFTWARE_LOOPBACK)
            continue;
        Adapter adapter;
        adapter.index = found->IfIndex;
        adapter.name = QString::fromWCharArray(found->FriendlyName);
        adapter.tunnel = isTunnelAdapter(found->IfType, adapter.name, QString::fromWCharArray(found->Description));
        adapter.metric = found->Ipv4Metric;
        for (const IP_ADAPTER_UNICAST_ADDRESS* unicast = found->FirstUnicastAddress; unicast; unicast = unicast->Next) {
            // An address still being checked for a duplicate, or a duplicate, is not used.
            if (unicast->Address.lpSockaddr->sa_family != AF_INET || unicast->DadState == IpDadStateTentative ||
                unicast->DadState == IpDadStateDuplicate)
                continue;
            const auto* address = reinterpret_cast<const sockaddr_in*>(unicast->Address.lpSockaddr);
            adapter.subnets << Subnet{adapter.name, ipv4Of(address->sin_addr), int(unicast->OnLinkPrefixLength),
                                      adapter.tunnel};
        }
        adapters << adapter;
    }
    return adapters;
}

// The file name of a path as QueryFullProcessImageNameW gives it.
QString fileNameOf(const QString& path)
{
    return path.mid(path.lastIndexOf(u'\\') + 1);
}

// The image's file name of a process: from the process itself, which any user may ask
// of most processes, else from the list of processes, which names those of other users
// and the system's too ("System").
QString programOf(DWORD pid)
{
    if (const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid)) {
        std::vector<wchar_t> path(32768);
        DWORD length = DWORD(path.size());
        const bool named = QueryFullProcessImageNameW(process, 0, path.data(), &length);
        CloseHandle(process);
        if (named)
            return fileNameOf(QString::fromWCharArray(path.data(), int(length)));
    }
    QString program;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return program;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (bool more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == pid) {
            program = QString::fromWCharArray(entry.szExeFile);
            break;
        }
    }
    CloseHandle(snapshot);
    return program;
}

// GetExtendedTcpTable's table of one address family, read whole.
std::vector<char> listenerTable(ULONG family)
{
    std::vector<char> table;
    DWORD size = 0;
    DWORD result = ERROR_INSUFFICIENT_BUFFER;
    for (int tries = 0; tries < 4 && result == ERROR_INSUFFICIENT_BUFFER; ++tries) {
        table.resize(size);
        result = GetExtendedTcpTable(table.empty() ? nullptr : table.data(), &size, FALSE, family,
                                     TCP_TABLE_OWNER_PID_LISTENER, 0);
    }
    if (result != NO_ERROR)
        table.clear();
    return table;
}

} // namespace

QList<Subnet> readSubnets()
{
    QList<Subnet> subnets;
    for (const Adapter& adapter : readAdapters())
        subnets << adapter.subnets;
    return subnets;
}

QList<Route> readRoutes()
{
    const QList<Adapter> adapters = readAdapters();
    QHash<quint32, const Adapter*> byIndex;
    for (const Adapter& adapter : adapters)
        byIndex.insert(adapter.index, &adapter);
    MIB_IPFORWARD_TABLE2* table = nullptr;
    if (GetIpForwardTable2(AF_INET, &table) != NO_ERROR)
        return {};
    QList<Route> routes;
    for (ULONG i = 0; i < table->NumEntries; ++i) {
        const MIB_IPFORWARD_ROW2& row = table->Table[i];
        // Routes of adapters that are down or loop back are not taken.
        const Adapter* adapter = byIndex.value(row.InterfaceIndex);
        if (!adapter)
            continue;
        Route route;
        route.interface = adapter->name;
        route.destination = ipv4Of(row.DestinationPrefix.Prefix.Ipv4.sin_addr);
        if (row.NextHop.Ipv4.sin_addr.s_addr != 0)
            route.gateway = ipv4Of(row.NextHop.Ipv4.sin_addr);
        route.prefixLength = row.DestinationPrefix.PrefixLength;
        // What Windows compares: the route's metric and its interface's, together.
        route.metric = int(std::min<quint64>(quint64(row.Metric) + adapter->metric, INT_MAX));
        routes << route;
    }
    FreeMibTable(table);
    return routes;
}

QHostAddress sourceAddressFor(const QHostAddress& to)
{
    const Winsock winsock;
    if (!winsock.started())
        return {};
    // Connecting a datagram socket only picks the route and the source address.
    const SOCKET probe = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (probe == INVALID_SOCKET)
        return {};
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(9); // any port: nothing goes out
    remote.sin_addr.s_addr = htonl(to.toIPv4Address());
    sockaddr_in local{};
    int length = sizeof local;
    QHostAddress source;
    if (::connect(probe, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) == 0 &&
        ::getsockname(probe, reinterpret_cast<sockaddr*>(&local), &length) == 0)
        source = ipv4Of(local.sin_addr);
    closesocket(probe);
    return source;
}

QList<Listener> readListeners(quint16 port)
{
    QList<Listener> found;
    const std::vector<char> ipv4 = listenerTable(AF_INET);
    if (!ipv4.empty()) {
        const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(ipv4.data());
        for (DWORD i = 0; i < table->dwNumEntries; ++i) {
            const MIB_TCPROW_OWNER_PID& row = table->table[i];
            if (ntohs(u_short(row.dwLocalPort)) != port)
                continue;
            in_addr address{};
            address.s_addr = row.dwLocalAddr;
            found << Listener{ipv4Of(address), port, row.dwOwningPid};
        }
    }
    const std::vector<char> ipv6 = listenerTable(AF_INET6);
    if (!ipv6.empty()) {
        const auto* table = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(ipv6.data());
        for (DWORD i = 0; i < table->dwNumEntries; ++i) {
            const MIB_TCP6ROW_OWNER_PID& row = table->table[i];
            if (ntohs(u_short(row.dwLocalPort)) == port)
                found << Listener{QHostAddress(row.ucLocalAddr), port, row.dwOwningPid};
        }
    }
    return found;
}

QList<Holder> readHolders(quint64 pid)
{
    // 0 is no process that listens: the table does not know the holder (wine's never does).
    if (pid == 0 || pid > MAXDWORD)
        return {};
    const QString program = programOf(DWORD(pid));
    // A process that has ended meanwhile has no name left.
    if (program.isEmpty())
        return {};
    return {Holder{qint64(pid), program}};
}

bool isOurProgram(const QString& program)
{
    return program.compare(QLatin1String("vexlo-chat.exe"), Qt::CaseInsensitive) == 0;
}

} // namespace localnetwork
