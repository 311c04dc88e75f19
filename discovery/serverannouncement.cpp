/*
 * Passes the role's peer changes to the announcer; m_announced gates each call, so announce and
 * withdraw strictly alternate.
 */
#include "discovery/serverannouncement.h"

#include "chat/serverrole.h"
#include "discovery/lanservices.h"

ServerAnnouncement::ServerAnnouncement(ServerRole& role, ServiceAnnouncer& announcer)
    : m_role(role), m_announcer(announcer)
{
    m_role.onPeerOnlineChanged = [this](bool online) {
        if (m_announced)
            m_announcer.setBusy(online);
    };
}

ServerAnnouncement::~ServerAnnouncement()
{
    // The callback captures this, so the role must not keep it beyond this object's life.
    m_role.onPeerOnlineChanged = nullptr;
    withdraw();
}

void ServerAnnouncement::start()
{
    if (m_announced || !m_role.tcpServer.isActive())
        return;
    m_announced = true;
    // Peer changes before this point were dropped by the callback, so the current state goes
    // along.
    m_announcer.announce(m_role.tcpServer.listeningPort(), m_role.peer().bPeerOnline);
}

void ServerAnnouncement::withdraw()
{
    if (!m_announced)
        return;
    m_announced = false;
    m_announcer.withdraw();
}
