/*
 * Keeps the deadline with a thread of its own that sleeps for kDeadline, writes one line and
 * terminates the process. The first arm() records the tick count and starts that thread;
 * remaining() computes from the recorded time without asking the thread.
 */
#include "shell/shutdownwatchdog.h"

#include <atomic>
#include <windows.h>

namespace watchdog {
namespace {

std::atomic<bool> g_armed{false};
std::atomic<ULONGLONG> g_armedAtMs{0};

DWORD WINAPI watch(void*)
{
    Sleep(DWORD(kDeadline.count()));
    static_assert(kDeadline == std::chrono::seconds(3), "the line below says so");
    static constexpr char kLine[] = "vexlo-chat: the end did not finish within 3 s: ended by its watchdog\r\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), kLine, DWORD(sizeof kLine - 1), &written, nullptr);
    // Not ExitProcess: it runs every DLL's goodbye, which may wait for what hangs.
    TerminateProcess(GetCurrentProcess(), kExitStatus);
    return 0;
}

} // namespace

void arm() noexcept
{
    if (g_armed.exchange(true))
        return;
    g_armedAtMs = GetTickCount64();
    if (const HANDLE thread = CreateThread(nullptr, 0, &watch, nullptr, 0, nullptr))
        CloseHandle(thread);
}

std::chrono::milliseconds remaining() noexcept
{
    const ULONGLONG armedAt = g_armedAtMs;
    if (!g_armed || armedAt == 0)
        return kDeadline;
    // Made signed before the subtraction: in unsigned arithmetic, a call past the deadline would
    // give a huge number instead of a negative one.
    const long long left = kDeadline.count() - static_cast<long long>(GetTickCount64() - armedAt);
    return std::chrono::milliseconds(left > 0 ? left : 0);
}

} // namespace watchdog
