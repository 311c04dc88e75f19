#include "support/childpeers.h"

#include <csignal>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

// After the fork the child calls nothing but the system (no Qt, no allocation), since
// another thread of the test may have held a lock at the moment of the fork.
namespace childpeers {
namespace {

// Prepares a freshly forked child: it dies with its parent and after a minute anyhow,
// and holds none of the test's descriptors except `keep` (-1 for none), so that its
// death ends only its own connection.
void becomeChild(int keep)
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

[[noreturn]] void talkUntilKilled(floodsockets::Socket socket, const QByteArray& words, Reading reading)
{
    talk(socket, words, reading);
    for (;;)
        ::pause();
}

void killAndWait(pid_t& pid)
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
}

} // namespace

struct KillablePeer::Process
{
    pid_t pid = -1;
};

KillablePeer::KillablePeer() : m_process(std::make_unique<Process>()) {}

KillablePeer::KillablePeer(KillablePeer&& other) noexcept
    : m_process(std::move(other.m_process)), m_port(other.m_port)
{
}

KillablePeer::~KillablePeer()
{
    kill();
}

KillablePeer KillablePeer::client(quint16 port, const QByteArray& words, Reading reading)
{
    KillablePeer peer;
    peer.m_process->pid = ::fork();
    if (peer.m_process->pid == 0) {
        becomeChild(-1);
        const floodsockets::Socket socket = floodsockets::connectAndWait(port);
        if (socket == floodsockets::kNone)
            ::_exit(2);
        talkUntilKilled(socket, words, reading);
    }
    return peer;
}

KillablePeer KillablePeer::server(const QByteArray& words, Reading reading)
{
    KillablePeer peer;
    const floodsockets::Socket listener = floodsockets::listenOnLoopback(peer.m_port);
    if (listener == floodsockets::kNone)
        return peer;
    peer.m_process->pid = ::fork();
    if (peer.m_process->pid == 0) {
        becomeChild(int(listener));
        const floodsockets::Socket socket = floodsockets::acceptOne(listener);
        floodsockets::close(listener, false);
        if (socket == floodsockets::kNone)
            ::_exit(2);
        talkUntilKilled(socket, words, reading);
    }
    floodsockets::close(listener, false);
    return peer;
}

bool KillablePeer::isRunning() const
{
    return m_process && m_process->pid > 0;
}

void KillablePeer::kill()
{
    if (m_process)
        killAndWait(m_process->pid);
}

struct Flood::Run
{
    pid_t pid = -1;
    int pipe = -1;
};

Flood::Flood(quint16 port, int rivals, int window, RivalManner manner, bool holdOn, const QByteArray& refusal)
    : m_flood(port, rivals, window, manner, holdOn, refusal), m_run(std::make_unique<Run>())
{
}

Flood::~Flood()
{
    killAndWait(m_run->pid);
    if (m_run->pipe >= 0)
        ::close(m_run->pipe);
}

bool Flood::start()
{
    int ends[2];
    if (::pipe(ends) != 0)
        return false;
    m_run->pid = ::fork();
    if (m_run->pid < 0)
        return false;
    if (m_run->pid == 0) {
        ::close(ends[0]);
        becomeChild(ends[1]);
        // The test may have lowered its own descriptor limit; the rivals are not held to it.
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        const FloodReport result = m_flood.run();
        const ssize_t written = ::write(ends[1], &result, sizeof result);
        ::_exit(written == ssize_t(sizeof result) ? 0 : 3);
    }
    ::close(ends[1]);
    m_run->pipe = ends[0];
    return true;
}

bool Flood::finished()
{
    if (m_run->pid <= 0)
        return true;
    int status = 0;
    if (::waitpid(m_run->pid, &status, WNOHANG) != m_run->pid)
        return false;
    m_run->pid = -1;
    if (::read(m_run->pipe, &report, sizeof report) != ssize_t(sizeof report))
        report.unfinished = m_flood.rivals(); // the process died without a word
    ::close(std::exchange(m_run->pipe, -1));
    return true;
}

} // namespace childpeers
