/*
 * Keeps the deadline with a one-shot real-time timer: its SIGALRM handler writes one line and
 * exits, so it needs no running event loop. The first arm() stores the time and starts the timer;
 * remaining() only computes from that stored time.
 */
#include "shell/shutdownwatchdog.h"

#include <atomic>
#include <csignal>
#include <ctime>
#include <sys/time.h>
#include <unistd.h>

namespace watchdog {
namespace {

std::atomic<bool> g_armed{false};
// When it was armed, on the monotonic clock, in milliseconds.
std::atomic<long long> g_armedAtMs{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<long long>::is_always_lock_free,
              "read and written in signal handlers");

long long nowMs() noexcept
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now); // async-signal-safe
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

extern "C" void onDeadline(int)
{
    static_assert(kDeadline == std::chrono::seconds(3), "the line below says so");
    static constexpr char kLine[] = "vexlo-chat: the end did not finish within 3 s: ended by its watchdog\n";
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, kLine, sizeof kLine - 1);
    ::_exit(kExitStatus); // async-signal-safe, unlike anything that would tidy up
}

} // namespace

void arm() noexcept
{
    // The exchange lets one caller through, even if a signal handler interrupts this function;
    // later calls must not restart the timer.
    if (g_armed.exchange(true))
        return;
    g_armedAtMs = nowMs();
    struct sigaction action
    {
    };
    action.sa_handler = &onDeadline;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGALRM, &action, nullptr);
    // it_interval stays zero, so the alarm comes once. The handler is installed first, as
    // SIGALRM's default action would end the process without the line.
    itimerval timer{};
    timer.it_value.tv_sec = kDeadline.count() / 1000;
    timer.it_value.tv_usec = (kDeadline.count() % 1000) * 1000;
    ::setitimer(ITIMER_REAL, &timer, nullptr);
}

std::chrono::milliseconds remaining() noexcept
{
    const long long armedAt = g_armedAtMs;
    if (!g_armed || armedAt == 0) // not yet, or a moment ago
        return kDeadline;
    // Armed at 10000 and asked at 11200, this gives 1800; from 13000 on, 0.
    const long long left = kDeadline.count() - (nowMs() - g_armedAtMs);
    return std::chrono::milliseconds(left > 0 ? left : 0);
}

} // namespace watchdog
