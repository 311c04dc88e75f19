/*
 * Gathers the system's subnets, routes, listening sockets and their holders, leaving the decoding
 * of /proc text to the parsers. Each call reads afresh and keeps nothing, so two calls may see
 * different states. A socket is traced to its program in two steps: readListeners() yields its
 * inode, and readHolders() searches the processes' descriptors for it.
 */
#include "diagnosis/localnetwork.h"

#include <QDir>
#include <QFile>
#include <QNetworkInterface>
#include <QtEndian>
#include <array>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// The readers, from Qt's list of interfaces and the kernel's files of /proc that any
// user may read.
namespace localnetwork {
namespace {

// A file that cannot be opened gives empty text, from which the parsers make an empty list:
// callers cannot tell that from a table without entries.
QByteArray readProcFile(const QString& path)
{
    // Files of /proc tell no size: read to the end.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

QList<Subnet> readSubnets()
{
    QList<Subnet> subnets;
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        const auto flags = interface.flags();
        if (!(flags & QNetworkInterface::IsUp) || (flags & QNetworkInterface::IsLoopBack))
            continue;
        // The type and the point-to-point flag catch tunnels whose names isTunnelName() does not
        // know.
        const bool tunnel = isTunnelName(interface.name()) || interface.type() == QNetworkInterface::Ppp ||
                            (flags & QNetworkInterface::IsPointToPoint);
        for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
            if (entry.ip().protocol() != QAbstractSocket::IPv4Protocol)
                continue;
            subnets << Subnet{interface.name(), entry.ip(), entry.prefixLength(), tunnel};
        }
    }
    return subnets;
}


QList<Route> readRoutes()
{
    return parseRoutes(readProcFile(QStringLiteral("/proc/net/route")));
}

QHostAddress sourceAddressFor(const QHostAddress& to)
{
    // Connecting a datagram socket only picks the route and the source address.
    const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return {};
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = qToBigEndian(quint16(9)); // any port: nothing goes out
    remote.sin_addr.s_addr = qToBigEndian(to.toIPv4Address());
    sockaddr_in local{};
    socklen_t length = sizeof local;
    QHostAddress source;
    // The local address is asked for only once connect() has succeeded, as it is the connecting
    // that fills it in; on failure `source` stays null.
    if (::connect(probe, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) == 0 &&
        ::getsockname(probe, reinterpret_cast<sockaddr*>(&local), &length) == 0)
        source = QHostAddress(qFromBigEndian(quint32(local.sin_addr.s_addr)));
    ::close(probe);
    return source;
}

QList<Listener> readListeners(quint16 port)
{
    QList<Listener> found;
    // An IPv6 socket that also accepts IPv4 is listed in tcp6 alone, so both files are needed.
    for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        for (const Listener& listener : parseListeners(readProcFile(QLatin1String(path)))) {
            if (listener.port == port)
                found << listener;
        }
    }
    return found;
}

bool isOurProgram(const QString& program)
{
    // The kernel cuts comm to 15 characters; this name has 10 and arrives whole.
    return program == QLatin1String("vexlo-chat");
}

QList<Holder> readHolders(quint64 inode)
{
    QList<Holder> holders;
    const QDir proc(QStringLiteral("/proc"));
    for (const QString& entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        // Entries such as "self" are not numbers and drop out here, so the running process is not
        // counted twice.
        if (!isPid)
            continue;
        // Another user's descriptors are not listed: the folder cannot be read.
        const QString fdPath = QStringLiteral("/proc/%1/fd").arg(pid);
        // Links to sockets have no existing file as their target, and QDir lists such links only
        // with QDir::System.
        for (const QString& fd : QDir(fdPath).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
            std::array<char, 64> target{};
            const QByteArray link = QFile::encodeName(fdPath + u'/' + fd);
            const ssize_t length = ::readlink(link.constData(), target.data(), target.size() - 1);
            if (length <= 0 || socketInode(QByteArrayView(target.data(), length)) != inode)
                continue;
            holders << Holder{pid, QString::fromUtf8(readProcFile(QStringLiteral("/proc/%1/comm").arg(pid)))
                                       .trimmed()};
            // One match is enough: a process holding the socket through several descriptors is
            // listed once, while other processes sharing it are still found.
            break;
        }
    }
    return holders;
}

} // namespace localnetwork
