#include "shell/endsignals.h"

#include "shell/shutdownwatchdog.h"

#include <QSocketNotifier>
#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr std::array kEndSignals{SIGTERM, SIGHUP, SIGINT};

// The self-pipe: written by the handler, read by the event loop. Non-blocking at both ends: a handler
// never waits for a full pipe (the end has been asked for then anyway).
int g_pipe[2] = {-1, -1};
volatile std::sig_atomic_t g_received = 0;

extern "C" void onEndSignal(int signal)
{
    const int savedErrno = errno;
    // The end's deadline runs from now, even if the event loop is stuck and never reads
    // the pipe.
    watchdog::arm();
    g_received = 1;
    const auto byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
    errno = savedErrno;
}

} // namespace

void EndSignals::install()
{
    if (g_pipe[0] >= 0)
        return;
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        g_pipe[0] = g_pipe[1] = -1;
        return; // the signals keep their default action
    }
    struct sigaction action
    {
    };
    action.sa_handler = &onEndSignal;
    sigemptyset(&action.sa_mask);
    // The same signal again (a second Ctrl+C) ends the program at once, as the user wants.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    for (const int signal : kEndSignals)
        ::sigaction(signal, &action, nullptr);
}

bool EndSignals::anyReceived()
{
    return g_received != 0;
}

EndSignals::EndSignals(QObject* parent) : QObject(parent)
{
    if (g_pipe[0] < 0)
        return;
    auto* notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &EndSignals::readPipe);
}

EndSignals::~EndSignals() = default;

void EndSignals::readPipe()
{
    unsigned char byte = 0;
    while (::read(g_pipe[0], &byte, 1) == 1)
        emit received(byte);
}
