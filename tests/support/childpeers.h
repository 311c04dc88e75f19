#pragma once

#include <QByteArray>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <utility>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// Peers that run in processes of their own, forked from the test: a client or a server
// that is killed the way a crashed program dies, and a crowd of rivals that floods the
// server. After the fork the child calls nothing but the system (no Qt, no allocation),
// since another thread of the test may have held a lock at the moment of the fork. Every
// child dies with the test and on its own after a minute at the latest.

namespace childpeers {

// What the child does with what it is sent until it is killed.
enum class Reading { Everything, Nothing };

namespace detail {

// Prepares a freshly forked child: it dies with its parent and after a minute anyhow,
// and holds none of the test's descriptors except `keep` (-1 for none), so that its
// death ends only its own connection.
inline void becomeChild(int keep)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::alarm(60);
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    const int last = limit.rlim_max == RLIM_INFINITY || limit.rlim_max > 65536 ? 65536 : int(limit.rlim_max);
    for (int fd = 3; fd < last; ++fd) {
        if (fd != keep)
            ::close(fd);
    }
}

inline sockaddr_in loopback(quint16 port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

inline void sendAll(int fd, const char* data, qsizetype size)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size_t(size), MSG_NOSIGNAL);
        if (n <= 0)
            return;
        data += n;
        size -= n;
    }
}

[[noreturn]] inline void talkUntilKilled(int fd, const QByteArray& words, Reading reading)
{
    sendAll(fd, words.constData(), words.size());
    if (reading == Reading::Everything) {
        char buffer[65536];
        while (::read(fd, buffer, sizeof buffer) > 0) {
        }
    }
    for (;;)
        ::pause();
}

} // namespace detail

// A program in a process of its own, killed with SIGKILL: its system closes its socket,
// with an orderly end when nothing is unread on it and with a reset otherwise.
class KillablePeer
{
public:
    // A client that connects to 127.0.0.1:port, sends `words` and then reads (or not).
    static KillablePeer client(quint16 port, const QByteArray& words, Reading reading)
    {
        KillablePeer peer;
        peer.m_pid = ::fork();
        if (peer.m_pid == 0) {
            detail::becomeChild(-1);
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            const sockaddr_in to = detail::loopback(port);
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0)
                ::_exit(2);
            detail::talkUntilKilled(fd, words, reading);
        }
        return peer;
    }

    // A server on a free loopback port that accepts one client, sends it `words` and
    // then reads (or not).
    static KillablePeer server(const QByteArray& words, Reading reading)
    {
        KillablePeer peer;
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = detail::loopback(0);
        socklen_t length = sizeof address;
        if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener, 1) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ::close(listener);
            return peer;
        }
        peer.m_port = ntohs(address.sin_port);
        peer.m_pid = ::fork();
        if (peer.m_pid == 0) {
            detail::becomeChild(listener);
            const int fd = ::accept(listener, nullptr, nullptr);
            ::close(listener);
            if (fd < 0)
                ::_exit(2);
            detail::talkUntilKilled(fd, words, reading);
        }
        ::close(listener);
        return peer;
    }

    KillablePeer(KillablePeer&& other) noexcept
        : m_pid(std::exchange(other.m_pid, -1)), m_port(other.m_port)
    {
    }
    KillablePeer& operator=(KillablePeer&&) = delete;
    ~KillablePeer() { kill(); }

    bool isRunning() const { return m_pid > 0; }
    quint16 port() const { return m_port; }

    // SIGKILL, and waits until the process is gone, so its socket is closed.
    void kill()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    KillablePeer() = default;

    pid_t m_pid = -1;
    quint16 m_port = 0;
};

// How the rivals of a flood behave once connected.
enum class RivalManner {
    ReadThenClose,     // read the refusal to its end, then close in order
    TalkReadThenReset, // talk first, read the refusal to its end, then reset
    HangUpAtOnce,      // end their side as soon as they are connected and read nothing;
                       // once the server has answered, close with its text unread
    ResetAtOnce,       // every other rival resets as soon as it is connected, before the
                       // server can have taken it; the others read the refusal and close
};

// What the flood's process found, written back to the test through a pipe.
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

// Runs `rivals` rival connections to 127.0.0.1:port from a process of their own, each
// one checked against `refusal`. Up to `window` of them are open at a time, but only a
// few are at the door, connecting or not yet taken by the server: as many as the listen
// queue of 5 holds. More would not come in faster: the system drops the connection
// requests that find the queue full, and the client's system asks again only after one,
// three, seven seconds. The server takes connections in the order they came, so once a
// rival has heard from it, every rival started before that one has been taken too. The
// flood is bounded: it gives up after 20 seconds. `start` forks; `finished` polls.
class Flood
{
public:
    // With `holdOn`, a rival that has seen the end of its connection keeps it open until
    // the window is nearly full of such rivals, and then they all close together.
    Flood(quint16 port, int rivals, int window, RivalManner manner, bool holdOn, const QByteArray& refusal)
        : m_port(port), m_rivals(rivals), m_window(qMin(window, kMaxWindow)), m_manner(manner),
          m_holdOn(holdOn), m_refusal(refusal)
    {
    }
    Flood(const Flood&) = delete;
    Flood& operator=(const Flood&) = delete;
    ~Flood()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_pipe >= 0)
            ::close(m_pipe);
    }

    bool start()
    {
        int ends[2];
        if (::pipe(ends) != 0)
            return false;
        m_pid = ::fork();
        if (m_pid < 0)
            return false;
        if (m_pid == 0) {
            ::close(ends[0]);
            detail::becomeChild(ends[1]);
            const FloodReport result = run();
            const ssize_t written = ::write(ends[1], &result, sizeof result);
            ::_exit(written == ssize_t(sizeof result) ? 0 : 3);
        }
        ::close(ends[1]);
        m_pipe = ends[0];
        return true;
    }

    // Whether the flood's process has ended; its report is then in `report`.
    bool finished()
    {
        if (m_pid <= 0)
            return true;
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) != m_pid)
            return false;
        m_pid = -1;
        if (::read(m_pipe, &report, sizeof report) != ssize_t(sizeof report))
            report.unfinished = m_rivals; // the process died without a word
        ::close(std::exchange(m_pipe, -1));
        return true;
    }

    FloodReport report;

private:
    static constexpr int kMaxWindow = 512;
    static constexpr int kAtTheDoor = 6; // a listen queue of 5 holds 6 on Linux
    static constexpr qint64 kTimeLimitMs = 20'000;

    enum class Phase { Free, Connecting, Waiting, Reading, Holding };
    struct Rival
    {
        Phase phase = Phase::Free;
        int fd = -1;
        int number = 0; // in the order started, from 0
        int length = 0;
        char received[128];
    };

    static qint64 nowMs()
    {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
    }

    // Runs in the child.
    FloodReport run()
    {
        FloodReport result;
        // The test may have lowered its own descriptor limit; the rivals are not held to it.
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);

        const qint64 begin = nowMs();
        const sockaddr_in to = detail::loopback(m_port);
        int done = 0;
        while (done < m_rivals && nowMs() - begin < kTimeLimitMs) {
            int atTheDoor = result.started - 1 - m_lastTaken;
            int open = 0;
            int holding = 0;
            for (const Rival& rival : m_slots) {
                open += rival.phase != Phase::Free;
                holding += rival.phase == Phase::Holding;
            }
            if (holding > 0 && (holding >= m_window - kAtTheDoor || holding == open)) {
                for (Rival& rival : m_slots) {
                    if (rival.phase == Phase::Holding) {
                        finish(rival, m_manner == RivalManner::TalkReadThenReset);
                        ++done;
                    }
                }
                open -= holding;
            }
            int nfds = 0;
            for (int i = 0; i < m_window; ++i) {
                Rival& rival = m_slots[size_t(i)];
                if (rival.phase == Phase::Free && result.started < m_rivals && atTheDoor < kAtTheDoor) {
                    rival.number = result.started++;
                    rival.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
                    rival.length = 0;
                    const int rc = ::connect(rival.fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
                    if (rc != 0 && errno != EINPROGRESS) {
                        failure(result, result.failedToConnect, errno, rival);
                        ::close(rival.fd);
                        ++done;
                        continue;
                    }
                    rival.phase = Phase::Connecting;
                    ++atTheDoor;
                    result.mostOpen = qMax(result.mostOpen, ++open);
                }
                if (rival.phase == Phase::Free || rival.phase == Phase::Holding)
                    continue;
                m_polls[size_t(nfds)] = {rival.fd, short(rival.phase == Phase::Connecting ? POLLOUT : POLLIN), 0};
                m_polled[size_t(nfds)] = i;
                ++nfds;
            }
            if (nfds == 0)
                continue;
            if (::poll(m_polls.data(), nfds_t(nfds), 50) <= 0)
                continue;
            for (int p = 0; p < nfds; ++p) {
                if (m_polls[size_t(p)].revents != 0 && serve(m_slots[size_t(m_polled[size_t(p)])], result))
                    ++done;
            }
        }
        for (Rival& rival : m_slots) {
            if (rival.phase != Phase::Free) {
                ::close(rival.fd);
                ++result.unfinished;
            }
        }
        result.unfinished += m_rivals - result.started;
        result.elapsedMs = nowMs() - begin;
        return result;
    }

    // Moves one rival on; returns whether it is done.
    bool serve(Rival& rival, FloodReport& result)
    {
        if (rival.phase == Phase::Connecting) {
            int error = 0;
            socklen_t length = sizeof error;
            ::getsockopt(rival.fd, SOL_SOCKET, SO_ERROR, &error, &length);
            if (error != 0) {
                failure(result, result.failedToConnect, error, rival);
                return finish(rival, false);
            }
            if (m_manner == RivalManner::ResetAtOnce && rival.number % 2 == 1) {
                ++result.resetAtOnce;
                return finish(rival, true);
            }
            if (m_manner == RivalManner::HangUpAtOnce)
                ::shutdown(rival.fd, SHUT_WR);
            if (m_manner == RivalManner::TalkReadThenReset) {
                static const char words[] = "let me in\r\n";
                ::send(rival.fd, words, sizeof words - 1, MSG_NOSIGNAL);
            }
            rival.phase = Phase::Waiting;
            return false;
        }
        m_lastTaken = qMax(m_lastTaken, rival.number); // the server has answered, ended or reset
        if (m_manner == RivalManner::HangUpAtOnce) {
            ++result.hungUp;
            return finish(rival, false);
        }
        char buffer[4096];
        const ssize_t n = ::recv(rival.fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            rival.phase = Phase::Reading;
            for (ssize_t i = 0; i < n; ++i) {
                if (size_t(rival.length) < sizeof rival.received)
                    rival.received[rival.length] = buffer[i];
                ++rival.length;
            }
            return false;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return false;
        if (n < 0) {
            failure(result, result.resetEarly, errno, rival);
            return finish(rival, false);
        }
        const bool whole = rival.length == m_refusal.size() &&
                           std::memcmp(rival.received, m_refusal.constData(), size_t(rival.length)) == 0;
        if (!whole) {
            failure(result, result.wrongText, 0, rival);
            return finish(rival, false);
        }
        ++result.refusedInFull;
        if (m_holdOn) {
            rival.phase = Phase::Holding;
            return false;
        }
        return finish(rival, m_manner == RivalManner::TalkReadThenReset);
    }

    // Counts a failure; the first one is kept in detail.
    static void failure(FloodReport& result, int& counter, int error, const Rival& rival)
    {
        if (result.wrongText + result.resetEarly + result.failedToConnect == 0) {
            result.firstErrno = error;
            result.firstLength = rival.length;
            std::memcpy(result.firstReceived, rival.received, sizeof result.firstReceived);
        }
        ++counter;
    }

    static bool finish(Rival& rival, bool reset)
    {
        if (reset) {
            const linger immediately{1, 0};
            ::setsockopt(rival.fd, SOL_SOCKET, SO_LINGER, &immediately, sizeof immediately);
        }
        ::close(rival.fd);
        rival.phase = Phase::Free;
        rival.fd = -1;
        return true;
    }

    quint16 m_port;
    int m_rivals;
    int m_window;
    RivalManner m_manner;
    bool m_holdOn;
    QByteArray m_refusal;
    pid_t m_pid = -1;
    int m_pipe = -1;
    int m_lastTaken = -1; // the last rival known to have been taken by the server
    std::array<Rival, kMaxWindow> m_slots{};
    std::array<pollfd, kMaxWindow> m_polls{};
    std::array<int, kMaxWindow> m_polled{};
};

} // namespace childpeers
