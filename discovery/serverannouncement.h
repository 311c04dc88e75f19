#pragma once

class ServerRole;
class ServiceAnnouncer;

// Keeps the server role's announcement in step with the role: announced on the port
// it really listens on (the one the system chose when asked for port 0), busy while a
// client is admitted, withdrawn when asked to or when this object goes.
class ServerAnnouncement
{
public:
    ServerAnnouncement(ServerRole& role, ServiceAnnouncer& announcer);
    ~ServerAnnouncement();

    ServerAnnouncement(const ServerAnnouncement&) = delete;
    ServerAnnouncement& operator=(const ServerAnnouncement&) = delete;

    // Announces the role if it listens; a role that could not start is not announced.
    void start();
    void withdraw();

private:
    ServerRole& m_role;
    ServiceAnnouncer& m_announcer;
    bool m_announced = false;
};
