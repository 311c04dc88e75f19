#include "chat/serverrole.h"

#include "chat/entries.h"
#include "chat/orderedlog.h"
#include "chat/porttext.h"
#include "chat/timestamp.h"

namespace {

// An arrival or departure entry: the address is taken now, the host joined in once
// the peer's name is known.
NamedEntry userEntry(std::shared_ptr<const PeerName> host, const TcpConnection& Socket,
                     QByteArray (*text)(const QByteArray&, const QByteArray&))
{
    const QByteArray address = Socket.remoteAddress();
    return {std::move(host), [text, address](const QByteArray& name) { return text(name, address); }};
}

} // namespace

ServerRole::ServerRole(OrderedLog& log, Desktop& desktop, const Timestamps& timestamps)
    : tcpServer(desktop), m_log(log), m_timestamps(timestamps)
{
    tcpServer.onClientConnect = [this](TcpConnection& s) { tcpServerClientConnect(s); };
    tcpServer.onClientRead = [this](TcpConnection& s) { tcpServerClientRead(s); };
    tcpServer.onClientDisconnect = [this](TcpConnection& s) { tcpServerClientDisconnect(s); };
    tcpServer.mayReceive = [this] { return m_log.mayTakeMore(); };
    m_log.follow(m_names);
}

void ServerRole::Start(qint32 iPort)
{
    tcpServer.setActive(false);
    tcpServer.setPort(iPort);
    tcpServer.setActive(true);
    m_log.AppendEntry(entries::serverStarted(), EntryOrigin::Program);
    // Port 0 (65536, say: only the low 16 bits count) lets the system pick one, which
    // nobody could connect to without being told.
    if (tcpPortOf(iPort) == 0)
        m_log.AppendEntry(entries::systemChosePort(tcpServer.listeningPort()), EntryOrigin::Program);
}

std::shared_ptr<const PeerName> ServerRole::hostOf(const TcpConnection& Socket) const
{
    const auto found = m_hosts.constFind(&Socket);
    return found != m_hosts.cend() ? found->name : PeerName::known();
}

// The peer's name is looked up now; the entries that name it wait in the log's order
// until it is known. Everything else happens now: the refusal goes out whole and the
// connection is closed, and the admission holds at once.
void ServerRole::tcpServerClientConnect(TcpConnection& Socket)
{
    // Connections that the listener dropped without a departure (the server stopped)
    // are gone by now; so are their names.
    m_hosts.removeIf(
        [](const std::pair<const TcpConnection* const&, Host&>& host) { return !host.second.connection; });
    m_hosts.insert(&Socket, {&Socket, m_names.nameOf(Socket.peerAddress())});

    if (m_peer.bPeerOnline) {
        Socket.sendText(entries::refusalText());
        m_log.AppendEntry(userEntry(hostOf(Socket), Socket, entries::clientRefused), EntryOrigin::Program);
        Socket.close(); // logs the refused client's departure, with its beep
        setPeerOnline(true);
    } else {
        m_peer.peerSocket = &Socket;
        setPeerOnline(true);
        m_log.AppendEntry(userEntry(hostOf(Socket), Socket, entries::clientAdmitted), EntryOrigin::Program);
    }
    m_log.beep();
}

void ServerRole::tcpServerClientRead(TcpConnection& Socket)
{
    const QByteArray T = m_timestamps.TimestampText();
    NamedEntry header{hostOf(Socket),
                      [T](const QByteArray& host) { return entries::receivedByServerHeader(T, host); }};
    MessageBlock block;
    block.senderAddress = Socket.remoteAddress();
    block.body = Socket.receiveText();
    m_log.AppendMessageBlock(std::move(header), block);
    m_log.beep();
}

void ServerRole::tcpServerClientDisconnect(TcpConnection& Socket)
{
    setPeerOnline(false);
    // The departure is the last entry that names this peer: from here on its entry
    // holds the name.
    m_log.AppendEntry(userEntry(hostOf(Socket), Socket, entries::clientGone), EntryOrigin::Program);
    m_hosts.remove(&Socket);
    m_log.beep();
}

void ServerRole::setPeerOnline(bool online)
{
    m_peer.bPeerOnline = online;
    emit peerOnlineChanged(online);
}
