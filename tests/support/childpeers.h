#pragma once

#include "support/rivalflood.h"

#include <QByteArray>
#include <QtGlobal>
#include <memory>

// Peers that the test cannot stop from misbehaving: a client or a server in a process of
// its own that is killed the way a crashed program dies, and a crowd of rivals that
// floods the server. On Linux they are processes forked from the test, which call nothing
// but the system after the fork (childpeers_unix.cpp); on Windows, which has no fork,
// they are the program killable_peer.exe beside the test (childpeers_win.cpp). Every
// child dies with the test, and on its own after a minute at the latest.
namespace childpeers {

// A program in a process of its own, killed outright: its system closes its socket,
// with an orderly end when nothing is unread on it and with a reset otherwise.
class KillablePeer
{
public:
    // A client that connects to 127.0.0.1:port, sends `words` and then reads (or not).
    static KillablePeer client(quint16 port, const QByteArray& words, Reading reading);
    // A server on a free loopback port that accepts one client, sends it `words` and
    // then reads (or not).
    static KillablePeer server(const QByteArray& words, Reading reading);

    KillablePeer(KillablePeer&& other) noexcept;
    KillablePeer& operator=(KillablePeer&&) = delete;
    ~KillablePeer();

    bool isRunning() const;
    quint16 port() const { return m_port; }
    // Kills it and waits until the process is gone, so its socket is closed.
    void kill();

private:
    struct Process;
    KillablePeer();

    std::unique_ptr<Process> m_process;
    quint16 m_port = 0;
};

// A flood of rivals (support/rivalflood.h) in a process of its own, away from the test's
// own event loop and descriptors. `start` sets it going; `finished` polls.
class Flood
{
public:
    // With `holdOn`, a rival that has seen the end of its connection keeps it open until
    // the window is nearly full of such rivals, and then they all close together.
    Flood(quint16 port, int rivals, int window, RivalManner manner, bool holdOn, const QByteArray& refusal);
    Flood(const Flood&) = delete;
    Flood& operator=(const Flood&) = delete;
    ~Flood();

    bool start();
    // Whether the flood has ended; its report is then in `report`.
    bool finished();

    FloodReport report;

private:
    struct Run;

    RivalFlood m_flood;
    std::unique_ptr<Run> m_run;
};

} // namespace childpeers
