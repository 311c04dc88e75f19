#pragma once

#include "support/floodsockets.h"

#include <QByteArray>
#include <QStringList>
#include <array>

namespace childpeers {

// What a killable peer does with what it is sent until it is killed.
enum class Reading { Everything, Nothing };

// Sends `words` on the connection, then reads everything (or nothing) until the
// connection ends; returns then. Only the system is called.
void talk(floodsockets::Socket socket, const QByteArray& words, Reading reading);

// How the rivals of a flood behave once connected.
enum class RivalManner {
    ReadThenClose,     // read the refusal to its end, then close in order
    TalkReadThenReset, // talk first, read the refusal to its end, then reset
    HangUpAtOnce,      // end their side as soon as they are connected and read nothing;
                       // once the server has answered, close with its text unread
    ResetAtOnce,       // every other rival resets as soon as it is connected, before the
                       // server can have taken it; the others read the refusal and close
};

// What the flood found.
struct FloodReport
{
    int started = 0;         // connections attempted
    int refusedInFull = 0;   // saw exactly the refusal and then the end of the stream
    int hungUp = 0;          // RivalManner::HangUpAtOnce: connected, hung up, answered
    int resetAtOnce = 0;     // RivalManner::ResetAtOnce: connected and reset
    int wrongText = 0;       // saw the end after something other than the refusal
    int resetEarly = 0;      // the connection failed before its end was seen
    int failedToConnect = 0; // the connection was never made
    int unfinished = 0;      // still waiting when the flood's time was up
    int mostOpen = 0;        // the most rival connections open at one time
    int firstErrno = 0;      // the system's code of the first failure
    int firstLength = 0;     // how much a rival had received at the first failure
    char firstReceived[128] = {};
    qint64 elapsedMs = 0;
};

// Runs `rivals` rival connections to 127.0.0.1:port, each one checked against
// `refusal`. Up to `window` of them are open at a time, but only a few are at the door,
// connecting or not yet taken by the server: as many as the listen queue of 5 holds.
// More would not come in faster: the system drops the connection requests that find the
// queue full, and the client's system asks again only after one, three, seven seconds.
// The server takes connections in the order they came, so once a rival has heard from
// it, every rival started before that one has been taken too. The flood is bounded: it
// gives up after 20 seconds. run() calls nothing but the system and allocates nothing,
// so that it can run in a process just forked.
class RivalFlood
{
public:
    // With `holdOn`, a rival that has seen the end of its connection keeps it open until
    // the window is nearly full of such rivals, and then they all close together.
    RivalFlood(quint16 port, int rivals, int window, RivalManner manner, bool holdOn, const QByteArray& refusal);

    int rivals() const { return m_rivals; }
    // The program's arguments that make the same flood (support/killablepeer_main.cpp).
    QStringList arguments() const;
    FloodReport run();

private:
    static constexpr int kMaxWindow = 512;
    static constexpr int kAtTheDoor = 6; // a listen queue of 5 holds 6 on Linux
    static constexpr qint64 kTimeLimitMs = 20'000;

    enum class Phase { Free, Connecting, Waiting, Reading, Holding };
    struct Rival
    {
        Phase phase = Phase::Free;
        floodsockets::Socket socket = floodsockets::kNone;
        int number = 0; // in the order started, from 0
        int length = 0;
        char received[128];
    };

    // Moves one rival on; returns whether it is done.
    bool serve(Rival& rival, FloodReport& result);
    // Counts a failure; the first one is kept in detail.
    static void failure(FloodReport& result, int& counter, int error, const Rival& rival);
    static bool finish(Rival& rival, bool reset);

    quint16 m_port;
    int m_rivals;
    int m_window;
    RivalManner m_manner;
    bool m_holdOn;
    QByteArray m_refusal;
    int m_lastTaken = -1; // the last rival known to have been taken by the server
    std::array<Rival, kMaxWindow> m_slots{};
    std::array<floodsockets::Polled, kMaxWindow> m_polls{};
    std::array<int, kMaxWindow> m_polled{};
};

} // namespace childpeers
