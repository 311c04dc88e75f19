#pragma once

#include <QObject>
#include <memory>

class ServerRole;
class ServiceAnnouncer;
class TfrmMain;

// Keeps a server role's announcement on the local network in step with the role:
// announced on the port it really listens on (the one the system chose when asked for
// port 0), busy while a client is admitted, withdrawn when asked to or when this
// object goes.
class ServerAnnouncement : public QObject
{
    Q_OBJECT

public:
    ServerAnnouncement(ServerRole& role, ServiceAnnouncer& announcer);
    ~ServerAnnouncement() override;

    // Announces the role if it listens; a role that could not start is not announced.
    void start();
    void withdraw();

private:
    ServerRole& m_role;
    ServiceAnnouncer& m_announcer;
    bool m_announced = false;
};

// Announces the server role of a chat window that has been shown, until the window
// closes: the program may go on for a while after that (a name lookup may still run),
// and a server that no longer listens must not be offered meanwhile.
std::unique_ptr<ServerAnnouncement> announceWhileOpen(TfrmMain& window, ServiceAnnouncer& announcer);
