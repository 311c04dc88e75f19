/*
 * Relays a server role's state to the announcer: start() gives the port and busy state, later peer
 * changes update the latter, and m_announced keeps withdrawals from repeating.
 */
#include "shell/serverannouncement.h"

#include "chat/serverrole.h"
#include "discovery/lanservices.h"
#include "ui/frmmain.h"

ServerAnnouncement::ServerAnnouncement(ServerRole& role, ServiceAnnouncer& announcer)
    : m_role(role), m_announcer(announcer)
{
    connect(&m_role, &ServerRole::peerOnlineChanged, this, [this](bool online) {
        if (m_announced)
            m_announcer.setBusy(online);
    });
}

ServerAnnouncement::~ServerAnnouncement()
{
    withdraw();
}

void ServerAnnouncement::start()
{
    if (m_announced || !m_role.tcpServer.isActive())
        return;
    m_announced = true;
    // Passes the current peer state because a change signalled before m_announced was set is
    // dropped.
    m_announcer.announce(m_role.tcpServer.listeningPort(), m_role.peer().bPeerOnline);
}

void ServerAnnouncement::withdraw()
{
    if (!m_announced)
        return;
    m_announced = false;
    m_announcer.withdraw();
}

std::unique_ptr<ServerAnnouncement> announceWhileOpen(TfrmMain& window, ServiceAnnouncer& announcer)
{
    auto announcement = std::make_unique<ServerAnnouncement>(window.session().server, announcer);
    announcement->start();
    // After a close has withdrawn the announcement, the destructor's own withdraw() does nothing;
    // destroying the object first drops this connection.
    QObject::connect(&window, &TfrmMain::closed, announcement.get(), &ServerAnnouncement::withdraw);
    return announcement;
}
